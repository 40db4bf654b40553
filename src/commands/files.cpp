/*
 * Paths are turned into listings, text, stats or data URLs, and each failure comes back as error
 * text in a Result. Content is bounded twice: the length from stat is checked first, then
 * read_bounded stops one byte past the limit so that the caller can judge the length it really
 * got. Data URLs take their MIME type from the path's extension text, never from the content. Text
 * writes check and rebuild the path, then leave the replacing to fs::replace_user_file, and PDF
 * pages go straight to desktop::pdf_render. No state is kept between calls.
 */
#include "commands/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/base64.hpp"
#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "commands/posix.hpp"
#include "desktop/pdf_render.hpp"

namespace korvane::commands {

namespace {

using Fd = UniqueFd;

// Reads from an open file up to its end, but never more than `limit + 1` bytes: a file that
// grows past its checked length between the check and the read must not blow the bound.
Result<std::string> read_bounded(int fd, std::uint64_t limit, std::uint64_t size_hint) {
  std::string out;
  // The hint is only an earlier stat's answer, so it is capped before memory is reserved; a wrong
  // one costs a reallocation at most.
  out.reserve(static_cast<std::size_t>(std::min(size_hint, limit)));
  char buf[65536];
  // With limit 10 and 10 bytes held, want is 1: that last read either meets the end or fetches the
  // eleventh byte, which proves the file too long.
  while (out.size() <= limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit + 1 - out.size()));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal that arrives before any data is no failure, so the same read is issued again.
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // An overlong result is still a success here; refusing it is the caller's part.
  return out;
}

// The extension as both data-URL commands see it: whatever follows the last "." anywhere in the
// path text (a "." in a folder name counts), or the whole text, lowercased.
std::string extension_of(const std::string& path) {
  // "photo.JPG" gives "jpg", "a.jpg.d/file" gives "d/file" and "/Data/NoDot" gives "/data/nodot".
  const auto dot = path.rfind('.');
  return text::unicode_lower(dot == std::string::npos ? std::string_view(path)
                                                      : std::string_view(path).substr(dot + 1));
}

// A path's components the way the interface's paths are meant: repeated "/" and "." components
// vanish, except a "." at the very start of a relative path.
struct SplitPath {
  bool absolute = false;
  std::vector<std::string> parts;
};

SplitPath split_components(std::string_view path) {
  SplitPath out;
  out.absolute = path.starts_with('/');
  std::size_t pos = 0;
  while (true) {
    const auto slash = path.find('/', pos);
    const std::string_view part =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // "./a//b/" gives ".", "a", "b", while "/./a" gives only "a", because the leading slash has
    // already moved pos to 1. A ".." is kept, so callers have to deal with it.
    if (!part.empty() && (part != "." || pos == 0)) out.parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// The last component when it is a plain name (not "." or ".."), as for a dropped file's name.
std::optional<std::string> file_name_of(const std::string& path) {
  const SplitPath split = split_components(path);
  if (split.parts.empty()) return std::nullopt;
  const std::string& last = split.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

Result<std::uint64_t> length_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

// The limit is not enforced here: callers check the stat length before the call and the returned
// length after it.
Result<std::string> read_whole(const std::string& path, std::uint64_t limit, std::uint64_t size_hint) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return fail(last_error());
  return read_bounded(file.fd, limit, size_hint);
}

struct DataUrlType {
  std::string_view extension;
  std::string_view mime;
};

// Only these extensions are accepted as dropped files. They must be lowercase, as extension_of
// lowercases before the lookup, and a MIME text starting with "audio/" also selects the larger
// size limit.
constexpr DataUrlType kDroppedTypes[] = {
    {"png", "image/png"},     {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
    {"svg", "image/svg+xml"}, {"webp", "image/webp"}, {"bmp", "image/bmp"},   {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},    {"wav", "audio/wav"},   {"m4a", "audio/mp4"},   {"aac", "audio/mp4"},
    {"ogg", "audio/ogg"},     {"oga", "audio/ogg"},   {"flac", "audio/flac"},
};

// An unknown extension falls back to PNG instead of failing, so "scan.tiff" is labelled image/png.
// The extension must arrive lowercased.
std::string_view image_mime(std::string_view extension) {
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "webp") return "image/webp";
  return "image/png";
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string url = "data:";
  url += mime;
  url += ";base64,";
  url += base64::encode(bytes);
  return url;
}

}  // namespace

nlohmann::ordered_json to_json(const DirEntry& entry) {
  nlohmann::ordered_json j;
  j["name"] = entry.name;
  j["is_dir"] = entry.is_dir;
  // The key is left out for a name that is valid UTF-8, so its presence alone tells the reader
  // that "name" is lossy.
  if (!entry.exact.empty()) j["exact"] = entry.exact;
  return j;
}

nlohmann::ordered_json to_json(const DroppedFile& file) {
  nlohmann::ordered_json j;
  j["name"] = file.name;
  j["mime"] = file.mime;
  j["size"] = file.size;
  j["data_url"] = file.data_url;
  return j;
}

Result<std::string> create_dir(const std::string& path) {
  std::error_code ec;
  // The error_code overload is used so that a failure can be returned as a Result instead of
  // thrown.
  std::filesystem::create_directories(path, ec);
  // create_directories reports an existing folder as "nothing created", not as an error; an
  // existing file of that name is an error.
  if (ec) return fail("create_dir: " + fs::os_error(ec.value()));
  // realpath allocates its buffer when given null, so it has to be released with free. It needs an
  // existing path, hence its place after the creation.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return fail("canonicalize: " + last_error());
  return text::lossy_utf8(real.get());
}

Result<std::vector<DirEntry>> read_dir(const std::string& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return fail("read_dir: " + last_error());
  std::vector<DirEntry> rows;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == ".DS_Store") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems give no type. The entry itself is then examined without following links,
    // so a link to a folder stays a non-folder; if that fails, the row is kept as a non-folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    rows.push_back(
        {text::lossy_utf8(name), is_dir, text::is_valid_utf8(name) ? std::string() : text::exact_form(name)});
  }
  // false sorts before true, so is_dir is negated to put folders first: "Docs" has the key (false,
  // false, "docs") and ".env" has (true, true, ".env").
  const auto key = [](const DirEntry& e) {
    return std::tuple(!e.is_dir, e.name.starts_with('.'), text::unicode_lower(e.name));
  };
  // Names that differ only in case have equal keys; the stable sort leaves them in the order
  // readdir gave.
  std::stable_sort(rows.begin(), rows.end(), [&](const DirEntry& a, const DirEntry& b) { return key(a) < key(b); });
  return rows;
}

namespace {

Result<std::string> read_opened_text(const Fd& file) {
  struct stat st {};
  // The length is taken from the descriptor, not the path, so it belongs to the file being read
  // even if another one takes over the name meanwhile.
  if (::fstat(file.fd, &st) != 0) return fail("metadata: " + last_error());
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > kTextFileLimit) return fail("file too large: " + std::to_string(length) + " bytes");
  auto bytes = read_bounded(file.fd, kTextFileLimit, length);
  if (!bytes) return fail("read: " + bytes.error());
  // Reached when the file grew after fstat. The count in the message is then 4194305, where
  // reading stopped, and not the file's full size.
  if (bytes->size() > kTextFileLimit) return fail("file too large: " + std::to_string(bytes->size()) + " bytes");
  if (!text::is_valid_utf8(*bytes)) return fail("read: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return fail("open: " + last_error());
  return read_opened_text(file);
}

Result<std::optional<std::string>> read_text_file_if_present(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only ENOENT counts as absence, and errno has to be looked at before another call can change
  // it. A plain file used as a folder on the way gives ENOTDIR and stays an error.
  if (file.fd < 0 && errno == ENOENT) return std::nullopt;
  if (file.fd < 0) return fail("open: " + last_error());
  auto text = read_opened_text(file);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

nlohmann::ordered_json to_json(const FileStat& stat) {
  nlohmann::ordered_json out;
  out["size"] = stat.size;
  out["modified_ns"] = stat.modified_ns;
  out["changed_ns"] = stat.changed_ns;
  out["file_id"] = stat.file_id;
  out["recent"] = stat.recent;
  return out;
}

Result<FileStat> stat_file(const std::string& path, std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("metadata: " + last_error());
  const auto since_epoch = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto modified = since_epoch(st.st_mtim);
  const auto changed = since_epoch(st.st_ctim);
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Present-day nanosecond counts have 19 digits, beyond the 2^53 up to which a double holds every
  // integer, hence the text form.
  out.modified_ns = std::to_string(modified.count());
  out.changed_ns = std::to_string(changed.count());
  out.file_id = std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" +
                std::to_string(static_cast<std::uint64_t>(st.st_ino));
  // Either time being fresh is enough. The ages are signed, so a time ahead of now gives a
  // negative age and counts as recent; an age of exactly 2 s does not.
  out.recent = now.time_since_epoch() - modified < kRecentWindow || now.time_since_epoch() - changed < kRecentWindow;
  return out;
}

Result<void> write_text_file(const std::string& path, const std::string& contents) {
  if (contents.size() > kTextFileLimit) {
    return fail("refusing to write a file > 4 MiB (" + std::to_string(contents.size()) + " bytes)");
  }
  SplitPath split = split_components(path);
  if (split.parts.empty()) return fail("invalid path (no parent): " + path);
  // This must be a copy, since pop_back destroys the component it comes from.
  const std::string name = split.parts.back();
  if (name == "." || name == "..") return fail("invalid path (no file name): " + path);
  split.parts.pop_back();
  // "/a//b/f" gives the parent "/a/b" and the target "/a/b/f". A bare "f" leaves the parent empty
  // and stays relative, and "/f" keeps "/" as its prefix without doubling the slash.
  std::string parent = split.absolute ? "/" : "";
  for (const auto& part : split.parts) {
    if (!parent.empty() && parent.back() != '/') parent += '/';
    parent += part;
  }
  const std::string prefix = parent.empty() ? "" : (parent.back() == '/' ? parent : parent + "/");
  const std::string target = prefix + name;

  // The user's file keeps what they built around it: a link stays a link, the permissions stay.
  return fs::replace_user_file(target, contents);
}

Result<std::string> read_image_data_url(const std::string& path) {
  const auto length = length_of(path);
  if (!length) return fail("read " + path + ": " + length.error());
  if (*length > kImageDataUrlLimit) return fail("画像が大きすぎます (2MB以下にしてください)");
  auto bytes = read_whole(path, kImageDataUrlLimit, *length);
  if (!bytes) return fail("read " + path + ": " + bytes.error());
  if (bytes->size() > kImageDataUrlLimit) return fail("画像が大きすぎます (2MB以下にしてください)");
  return data_url(image_mime(extension_of(path)), *bytes);
}

Result<DroppedFile> read_file_data_url_sync(const std::string& path) {
  const std::string extension = extension_of(path);
  const auto type = std::find_if(std::begin(kDroppedTypes), std::end(kDroppedTypes),
                                 [&](const DataUrlType& t) { return t.extension == extension; });
  // The type is settled before the disk is touched, so an unsupported name gets this error even
  // when no such file exists.
  if (type == std::end(kDroppedTypes)) return fail("対応していない形式です: ." + extension + " (画像/PDF/音声のみ)");
  const std::uint64_t limit = type->mime.starts_with("audio/") ? kAudioDataUrlLimit : kOtherDataUrlLimit;
  const std::string too_large =
      "ファイルが大きすぎます (" + std::to_string(limit / 1'000'000) + "MB以下にしてください)";

  const auto length = length_of(path);
  if (!length) return fail("read " + path + ": " + length.error());
  if (*length > limit) return fail(too_large);
  auto bytes = read_whole(path, limit, *length);
  if (!bytes) return fail("read " + path + ": " + bytes.error());
  if (bytes->size() > limit) return fail(too_large);

  DroppedFile out;
  out.name = text::lossy_utf8(file_name_of(path).value_or(path));
  out.mime = type->mime;
  // The bytes really read are counted, as the file may have changed since its length was taken.
  out.size = bytes->size();
  out.data_url = data_url(type->mime, *bytes);
  return out;
}

Result<std::vector<std::string>> read_pdf_pages(const std::string& path, std::optional<std::uint64_t> max_pages) {
  // Only an absent count becomes the default; a given 0 is passed on as 0.
  return desktop::pdf_render::render(path, max_pages.value_or(kDefaultPdfPages));
}

}  // namespace korvane::commands
