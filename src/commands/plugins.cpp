/*
 * Manages the plugins' workspace folders below the user's home: creating and filling them, storing
 * settings, listing, removing, and changing or reading single files in them. Operations that take
 * an id or a file name check it as text first, then build a path from the home folder. Before a
 * file is written, renamed or removed, contained() compares the path with the plugin root, both as
 * written and as the file system resolves it. The LastLink argument has to match what the
 * following system call does with a link in last place. No state is kept between calls.
 */
#include "commands/plugins.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "commands/posix.hpp"

namespace korvane::commands {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kEscapes = "path escapes plugins dir";

using Fd = UniqueFd;

// The two folders are siblings, so a path in master fails the containment test against root.
struct Home {
  std::string root;    // ~/korvane/plugins
  std::string master;  // ~/korvane/master
};

// Only builds the names; neither folder has to exist yet. An unknown home is the one failure,
// which callers pass on or turn into an empty or false answer.
Result<Home> find_home() {
  const stdfs::path home = fs::home_dir();
  if (home.empty()) return fail("no home dir");
  return Home{(home / "korvane" / "plugins").string(), (home / "korvane" / "master").string()};
}

// Metadata with links followed; whatever cannot be examined counts as missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An accepted id is exactly one name directly below the root. "." has to be refused because it
// would name the root itself, and an uninstall would then remove all plugins. ".." is refused
// anywhere, so "a..b" fails too.
bool valid_plugin_id(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id.find("..") == std::string_view::npos && id != ".";
}

// Subfolders are allowed. A leading "/" is not, because joining an absolute path to a folder drops
// the folder and leaves only the absolute path.
bool valid_relative_path(std::string_view rel) {
  return rel.find("..") == std::string_view::npos && !rel.starts_with('/');
}

// Despite the name, "sub/a.md" passes: only the empty name, "..", a leading "/" and backslashes
// are refused.
bool valid_file_name(std::string_view file) {
  return !file.empty() && file.find("..") == std::string_view::npos && !file.starts_with('/') &&
         file.find('\\') == std::string_view::npos;
}

// Components as whole names: repeated separators and "." components vanish (a "." at the very
// start of a relative path stays), a trailing "/" is ignored; the root is its own "/" component.
std::vector<std::string_view> components(std::string_view path) {
  // "/a//b/./c/" gives "/", "a", "b", "c". The parts are views into `path`, so its text has to
  // outlive the result.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t pos = 0;
  while (true) {
    const auto slash = path.find('/', pos);
    const std::string_view part =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && (part != "." || pos == 0)) out.push_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// Comparing whole names keeps "/h/plugins2" from counting as below "/h/plugins", which a plain
// prefix test would accept. ".." is compared as an ordinary name, so callers have to refuse or
// resolve it beforehand.
bool starts_with_components(std::string_view path, std::string_view root) {
  const auto p = components(path);
  const auto r = components(root);
  return p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
}

std::optional<stdfs::path> resolve(const std::string& text, LastLink last) {
  // With a trailing "/" the last name would be empty and the parent would be the link itself,
  // which would then be followed even for LastLink::Itself.
  std::string trimmed = text;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const stdfs::path path(trimmed);
  std::error_code ec;
  stdfs::path resolved;
  // A single name without a parent, and the root, have no separate last component to hold back, so
  // they are resolved whole. weakly_canonical also accepts paths whose end does not exist yet, as
  // files about to be created need.
  if (last == LastLink::Follow || !path.has_parent_path() || path == path.root_path()) {
    resolved = stdfs::weakly_canonical(path, ec);
  } else {
    // Only the parent is resolved and the last name put back, so a link is judged by where it
    // stands and not by where it points.
    resolved = stdfs::weakly_canonical(path.parent_path(), ec) / path.filename();
  }
  if (ec) return std::nullopt;
  return resolved;
}

// The written text test, then the same question asked of the path as the file system resolves
// it: a symbolic link inside the root must not carry a client's read, write or removal outside.
//
// A workspace entry (root/<plugin>) may itself be a symbolic link to a folder kept elsewhere (a
// user's own checkout): what lies below such an entry must then stay inside the entry's real
// folder. The entry itself is still the root's, so removing it removes the link only.
bool contained(const std::string& root, const std::string& path, LastLink last) {
  // This has to come first, since the component comparison below does not interpret "..".
  if (path.find("..") != std::string::npos) return false;
  if (!starts_with_components(path, root)) return false;
  auto real_root = resolve(root, LastLink::Follow);
  const auto real_path = resolve(path, last);
  if (!real_root || !real_path) return false;
  const auto below = components(path);
  const auto root_parts = components(root);
  // With the root /h/plugins (three components), /h/plugins/a has four. For Follow, 4 > 3 leads
  // into the entry's own rule; for Itself, 4 > 4 does not hold and the entry is judged as a name
  // in the root. /h/plugins/a/f has five and takes the entry's rule either way. The size test also
  // keeps the index into `below` in range.
  if (below.size() > root_parts.size() + (last == LastLink::Itself ? 1 : 0)) {
    stdfs::path entry = stdfs::path(root) / std::string(below[root_parts.size()]);
    std::error_code ec;
    if (stdfs::is_symlink(entry, ec)) {
      auto real_entry = resolve(entry.string(), LastLink::Follow);
      if (!real_entry) return false;
      // If entry a links to /srv/a, then a/f may resolve to /srv/a/f, but a further link from
      // there to /srv/b is refused.
      return starts_with_components(real_path->string(), real_entry->string());
    }
  }
  // Both sides are resolved here, so a home folder that itself lies behind a link still matches.
  return starts_with_components(real_path->string(), real_root->string());
}

// An absolute `name` would replace `dir` altogether, so names from outside have to pass one of the
// checks above first.
std::string join(const std::string& dir, std::string_view name) { return (stdfs::path(dir) / name).string(); }

// Folders that are already there are no error.
Result<void> create_parents(const std::string& target) {
  const stdfs::path parent = stdfs::path(target).parent_path();
  if (parent.empty()) return ok();
  std::error_code ec;
  stdfs::create_directories(parent, ec);
  if (ec) return fail("create_dir_all " + parent.string() + ": " + fs::os_error(ec.value()));
  return ok();
}

// Creates the file or replaces its whole content in place, as the plugin's own tools expect of
// their files (no temporary file, so a file watched by inode stays the same file).
Result<void> write_in_place(const std::string& path, std::string_view bytes) {
  // O_TRUNC empties an existing file at once, so the content has to be complete and checked before
  // this call. The open follows links, which is why callers test the path with LastLink::Follow.
  // The mode, less the umask, applies only to a file created here.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.fd < 0) return fail("write " + path + ": " + last_error());
  if (auto written = send_all(file.fd, bytes); !written) return fail("write " + path + ": " + written.error());
  return ok();
}

// Built at compile time and indexed by unsigned byte. Every byte outside the alphabet holds -1,
// "=" included, so padding in the middle of the text is reported as an invalid symbol.
constexpr std::array<signed char, 256> kSymbolValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return values;
}();

// Strict standard base64 (canonical "=" padding, zero bits after the last byte) that says what is
// wrong, so the user learns why a file could not be written.
Result<std::string> decode_base64(std::string_view text) {
  // All "=" at the end are split off here; whether their number is right is checked after the
  // symbols.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  const std::size_t padding = text.size() - end;
  std::string out;
  out.reserve(end / 4 * 3 + 3);
  // `acc` is never cleared: old bits drift out at the top and only the lowest `bits` count, at
  // most 12 at a time. For "TWE=" the values are 19, 22 and 4: after two symbols 1238 >> 4 gives
  // 77 ("M") with four bits left, and the third completes 97 ("a") with two zero bits left.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int value = kSymbolValues[byte];
    if (value < 0) return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(i) + ".");
    acc = (acc << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // One symbol left over carries six bits, too few for a byte, so no padding could make this
  // length valid.
  if (end % 4 == 1) return fail("Invalid input length: " + std::to_string(end));
  // Two symbols in the last group need "==", three need "=", a full group none.
  if (padding != (4 - end % 4) % 4) return fail("Invalid padding");
  // "TWF=" would decode to the same bytes as "TWE=" but leaves the bits 01 over, so it is refused
  // and each content has a single accepted spelling. Leftover bits imply at least one symbol, so
  // `end - 1` is valid.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[end - 1])) + ", offset " +
                std::to_string(end - 1) + ".");
  }
  return out;
}

}  // namespace

// An empty string stands for an unknown home.
std::string plugin_root() {
  auto home = find_home();
  return home ? home->root : std::string();
}

// Without a home folder nothing counts as inside.
bool inside_plugin_root(const std::string& path, LastLink last) {
  auto home = find_home();
  return home && contained(home->root, path, last);
}

Result<std::string> master_workspace_path() {
  auto home = find_home();
  if (!home) return fail(home.error());
  std::error_code ec;
  // The folder has to exist before realpath, which fails on a missing path.
  stdfs::create_directories(home->master, ec);
  if (ec) return fail("create master dir " + home->master + ": " + fs::os_error(ec.value()));
  // realpath allocates its result with malloc when given no buffer, hence std::free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(home->master.c_str(), nullptr), &std::free);
  if (!real) return fail("canonicalize " + home->master + ": " + last_error());
  return text::lossy_utf8(real.get());
}

// Files are written one after another, so a failure leaves the earlier ones in place. Calling
// again is the way to recover: templates are written over and existing data is skipped.
Result<std::string> plugin_ensure_workspace(const std::string& plugin_id, const WorkspaceFiles& templates,
                                            const WorkspaceFiles& data) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto home = find_home();
  if (!home) return fail(home.error());
  const std::string workspace = join(home->root, plugin_id);
  std::error_code ec;
  stdfs::create_directories(workspace, ec);
  if (ec) return fail("create_dir_all " + workspace + ": " + fs::os_error(ec.value()));

  // Templates are brought up to date on every call; data files hold what the plugin and its user
  // stored, so they are only created when missing.
  const auto write_all = [&](const WorkspaceFiles& files, bool keep_existing) -> Result<void> {
    for (const auto& [rel, content] : files) {
      if (!valid_relative_path(rel)) return fail("invalid relative path: " + rel);
      const std::string target = join(workspace, rel);
      // Checked before the parents are created, so that a refused path leaves no folders outside
      // the root.
      if (!contained(home->root, target, LastLink::Follow)) return fail(std::string(kEscapes));
      if (auto made = create_parents(target); !made) return made;
      // Mere existence is enough to keep a data file, even an empty one.
      if (keep_existing && exists(target)) continue;
      if (auto written = write_in_place(target, content); !written) return written;
    }
    return ok();
  };
  // Templates go first, so a path named in both lists gets the template's content and the data
  // entry is then skipped.
  if (auto done = write_all(templates, false); !done) return fail(done.error());
  if (auto done = write_all(data, true); !done) return fail(done.error());
  return text::lossy_utf8(workspace);
}

// The folder is closed to others before the contents are written into it. When the workspace entry
// is a link, chmod follows it and changes the mode of the real folder.
Result<std::string> plugin_write_settings(const std::string& plugin_id, const std::string& contents) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto home = find_home();
  if (!home) return fail(home.error());
  const std::string workspace = join(home->root, plugin_id);
  const std::string target = join(workspace, "settings.json");
  // This first check precedes create_directories, so a refused path creates nothing; the second
  // one, further down, looks at where a link in place of the file leads.
  if (!contained(home->root, target, LastLink::Itself)) return fail(std::string(kEscapes));
  std::error_code ec;
  stdfs::create_directories(workspace, ec);
  if (ec) return fail("create_dir_all " + workspace + ": " + fs::os_error(ec.value()));
  // Keys and tokens live here: the folder is the user's alone, and the file is never readable by
  // others, not even for the moment between creating and renaming it.
  if (::chmod(workspace.c_str(), 0700) != 0) return fail("chmod " + workspace + ": " + last_error());
  // A link kept in place of the file is followed only while it stays below the plugin root.
  if (!contained(home->root, target, LastLink::Follow)) return fail(std::string(kEscapes));
  if (auto written = fs::replace_user_file(target, contents, {.new_permissions = 0600, .force_permissions = true});
      !written)
    return fail("write " + target + ": " + written.error());
  return target;
}

// Creates nothing: a workspace that is not there is an error here, unlike in
// plugin_ensure_workspace.
Result<std::string> plugin_workspace_path(const std::string& plugin_id) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto home = find_home();
  if (!home) return fail(home.error());
  const std::string workspace = join(home->root, plugin_id);
  if (!exists(workspace)) return fail("workspace not installed: " + workspace);
  return text::lossy_utf8(workspace);
}

Result<std::vector<std::string>> plugin_list_installed() {
  auto home = find_home();
  if (!home) return fail(home.error());
  // Before the first install the root does not exist, which means an empty list and not a failure.
  if (!exists(home->root)) return std::vector<std::string>{};
  DirHandle dir(::opendir(home->root.c_str()));
  if (!dir) return fail("read_dir " + home->root + ": " + last_error());
  std::vector<std::string> ids;
  while (true) {
    // readdir returns null both at the end and on an error; only errno, cleared before the call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail("read entry: " + last_error());
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
    const std::string folder = join(home->root, name);
    struct stat st {};
    // stat follows links, so a workspace linked to a folder elsewhere is listed too.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Either file marks the folder as a plugin; other folders in the root are passed over. The ids
    // come in directory order, unsorted.
    if (exists(join(folder, "CLAUDE.md")) || exists(join(folder, "manifest.json"))) ids.push_back(name);
  }
  return ids;
}

Result<void> plugin_uninstall(const std::string& plugin_id) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto home = find_home();
  if (!home) return fail(home.error());
  const std::string workspace = join(home->root, plugin_id);
  // A workspace that is already gone counts as removed, so the call can be repeated.
  if (!exists(workspace)) return ok();
  // The entry is judged by its own place in the root, matching the removal below, which does not
  // follow it.
  if (!contained(home->root, workspace, LastLink::Itself)) return fail(std::string(kEscapes));
  // remove_all takes a symbolic link away as a link; the folder it points to stays.
  std::error_code ec;
  stdfs::remove_all(workspace, ec);
  if (ec) return fail("remove_dir_all " + workspace + ": " + fs::os_error(ec.value()));
  return ok();
}

Result<void> plugin_delete_file(const std::string& plugin_id, const std::string& file) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  if (!valid_file_name(file)) return fail("invalid file: " + file);
  auto home = find_home();
  if (!home) return fail(home.error());
  const std::string target = join(join(home->root, plugin_id), file);
  // unlink removes the name and not what a link points to, so the last link is not followed here
  // either. Testing this before existence reports an outside path as escaping, whether or not
  // there is a file.
  if (!contained(home->root, target, LastLink::Itself)) return fail(std::string(kEscapes));
  if (!exists(target)) return ok();
  if (::unlink(target.c_str()) != 0) return fail("remove_file " + target + ": " + last_error());
  return ok();
}

// Takes whole paths instead of an id, and the root is the only bound, so a file may move from one
// plugin to another. The target's folder has to exist already.
Result<void> plugin_rename_file(const std::string& from, const std::string& to) {
  auto home = find_home();
  if (!home) return fail(home.error());
  if (!contained(home->root, from, LastLink::Itself) || !contained(home->root, to, LastLink::Itself))
    return fail(std::string(kEscapes));
  // rename would silently replace an existing file, so a taken name is refused first.
  if (exists(to)) return fail("同名のファイルが既にあります");
  if (::rename(from.c_str(), to.c_str()) != 0) return fail("rename: " + last_error());
  return ok();
}

// The payload is decoded completely before any folder or file is touched, because write_in_place
// empties the old file on opening it. Bad input therefore leaves the old content as it was.
Result<void> write_plugin_file_b64(const std::string& path, const std::string& data) {
  auto home = find_home();
  if (!home) return fail(home.error());
  if (!contained(home->root, path, LastLink::Follow)) return fail(std::string(kEscapes));
  std::string_view payload = data;
  if (payload.starts_with("data:")) {
    // Everything up to the first comma is dropped without looking at the media type or encoding:
    // "data:image/png;base64,TWE=" leaves "TWE=".
    const auto comma = payload.find(',');
    if (comma == std::string_view::npos) return fail("invalid data URL");
    payload.remove_prefix(comma + 1);
  }
  // Only white space around the payload is forgiven; a line break inside it fails as symbol 10.
  auto bytes = decode_base64(text::trim(payload));
  if (!bytes) return fail("base64 decode: " + bytes.error());
  if (auto made = create_parents(path); !made) return made;
  return write_in_place(path, *bytes);
}

Result<std::vector<std::string>> read_dir_files(const std::string& dir) {
  auto home = find_home();
  if (!home) return fail(home.error());
  // Listing goes through a link in last place, so its target is what has to lie inside.
  if (!contained(home->root, dir, LastLink::Follow)) return fail(std::string(kEscapes));
  if (!exists(dir)) return std::vector<std::string>{};
  DirHandle listing(::opendir(dir.c_str()));
  if (!listing) return fail("read_dir: " + last_error());
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return fail("entry: " + last_error());
      break;
    }
    // The entry's type usually saves a stat. File systems that do not supply it report DT_UNKNOWN,
    // and the fallback does not follow links, so a link is left out either way.
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    std::string name = text::lossy_utf8(entry->d_name);
    if (name.starts_with('.')) continue;
    names.push_back(std::move(name));
  }
  // Directory order is unspecified, so names are sorted by bytes for a stable result: "10.md"
  // comes before "9.md".
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& name : names) paths.push_back(text::lossy_utf8(join(dir, name)));
  return paths;
}

}  // namespace korvane::commands
