#include "base/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/fd.hpp"
#include "base/token.hpp"

namespace korvane::fs {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return {};
}

std::filesystem::path config_dir() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = home ? std::filesystem::path(home) : temp_dir();
  return base / ".config" / "korvane";
}

std::filesystem::path temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

namespace {

using Fd = UniqueFd;

std::filesystem::path hidden_temp_name(const std::filesystem::path& target) {
  // 12 random characters make a collision with another writer practically impossible; O_EXCL
  // still refuses one, and the caller retries with a new name.
  return target.parent_path() / ("." + target.filename().string() + "." + random_token().substr(0, 12) + ".tmp");
}

}  // namespace

Result<void> atomic_replace(const std::filesystem::path& target, std::string_view data, ReplaceOptions options) {
  std::filesystem::path tmp;
  Fd file;
  if (options.mode == ReplaceMode::HiddenSynced) {
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
      tmp = hidden_temp_name(target);
      file.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions);
      if (file.fd < 0 && errno != EEXIST) break;
    }
  } else {
    tmp = target;
    tmp += ".tmp";
    file.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.permissions);
  }
  if (file.fd < 0) return fail("create tmp: " + os_error(errno));

  const auto abandon = [&](std::string text) {
    ::unlink(tmp.c_str());
    return fail(std::move(text));
  };
  // The umask or an older file of the same name may have given other bits.
  if (::fchmod(file.fd, options.permissions) != 0) return abandon("create tmp: " + os_error(errno));

  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(file.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write tmp: " + os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (options.mode != ReplaceMode::FixedName && ::fsync(file.fd) != 0) return abandon("sync tmp: " + os_error(errno));
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return abandon("write tmp: " + os_error(errno));
  }
  file.fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon("rename: " + os_error(errno));
  return ok();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return fail(os_error(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace korvane::fs
