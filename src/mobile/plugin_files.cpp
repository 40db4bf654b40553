#include "mobile/plugin_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace korvane::mobile {

namespace {

Result<std::string> real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return fail(fs::os_error(errno));
  return std::string(buf);
}

// Both sides are resolved absolute paths, so comparing whole components is a prefix test that
// stops at a separator: "/h/plugins-x" is not below "/h/plugins".
bool is_within(std::string_view path, std::string_view root) {
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

struct Split {
  std::string parent;
  std::string name;
};

// The parent and the last name of a path the way a client means it: empty and "." components
// vanish (a leading "." of a relative path stays), ".." stays, and the last one must be a name.
std::optional<Split> split_path(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    const bool leading_dot = part == "." && parts.empty() && !absolute && pos == 0;
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    pos = end + 1;
  }
  if (parts.empty() || parts.back() == ".." || parts.back() == ".") return std::nullopt;
  Split out;
  if (absolute) out.parent = "/";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!out.parent.empty() && out.parent.back() != '/') out.parent += '/';
    out.parent += parts[i];
  }
  out.name = std::string(parts.back());
  return out;
}

using Fd = UniqueFd;

}  // namespace

Result<std::filesystem::path> scoped_plugin_path(std::string_view client_path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fail("HOME unset");
  auto root = real_path((std::filesystem::path(home) / "korvane" / "plugins").string());
  if (!root) return fail("plugins root: " + root.error());

  const auto split = split_path(client_path);
  if (!split) return fail("invalid path");
  // An empty parent (a bare relative name) cannot be resolved, like any other missing folder.
  auto parent = split->parent.empty() ? Result<std::string>(fail(fs::os_error(ENOENT))) : real_path(split->parent);
  if (!parent) return fail("canonicalize: " + parent.error());
  if (!is_within(*parent, *root)) return fail("path outside plugins root");

  std::string target = *parent;
  if (target.back() != '/') target += '/';
  target += split->name;

  // A symbolic link as the last component would let a read or a write through it reach any file
  // of the user; it is followed here and has to land below the root too. One that cannot be
  // resolved (dangling, a loop) cannot be shown to stay inside and is refused.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    auto resolved = real_path(target);
    if (!resolved || !is_within(*resolved, *root) || *resolved == *root) return fail("path outside plugins root");
    return std::filesystem::path(*resolved);
  }
  return std::filesystem::path(target);
}

Result<std::string> read_plugin_text(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("stat: " + fs::os_error(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kPluginFileLimit) return fail("file too large");
  if (S_ISDIR(st.st_mode)) return fail("read: " + fs::os_error(EISDIR));
  // A FIFO or a device would block the reader for as long as its other end pleases.
  if (!S_ISREG(st.st_mode)) return fail("read: not a regular file");
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) return fail("read: " + fs::os_error(errno));
  // The path may have been swapped between the two looks.
  if (::fstat(file.fd, &st) != 0) return fail("read: " + fs::os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("read: not a regular file");
  // A file that grows after the size check is still read no further than one byte past the
  // limit, which is enough to refuse it.
  std::string bytes;
  bytes.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kPluginFileLimit) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kPluginFileLimit) break;
      bytes.resize(std::min(bytes.size() * 2, kPluginFileLimit + 1));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read: " + fs::os_error(errno));
    }
    if (n == 0) break;  // end of file
    got += static_cast<std::size_t>(n);
  }
  if (got > kPluginFileLimit) return fail("file too large");
  bytes.resize(got);
  if (!text::is_valid_utf8(bytes)) return fail("read: stream did not contain valid UTF-8");
  return bytes;
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  if (bytes.size() > kPluginFileLimit)
    return fail("refusing to write > 4 MiB (" + std::to_string(bytes.size()) + " bytes)");
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return fail("no parent");
  if (!path.has_filename()) return fail("no file name");

  return fs::replace_user_file(path, bytes);
}

}  // namespace korvane::mobile
