/*
 * Writes whole buffers to a socket or file, and lifts the process's soft descriptor limit as far
 * as its hard limit allows.
 */
#include "base/fd.hpp"

#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/fs.hpp"

namespace korvane {

Result<void> send_all(int fd, std::string_view bytes) {
  bool socket = true;
  while (!bytes.empty()) {
    const ssize_t n =
        socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The descriptor's kind is found by trying: send() on a file fails before writing anything,
      // so the same bytes go again through write().
      if (errno == ENOTSOCK && socket) {
        socket = false;
        continue;
      }
      return fail(fs::os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

std::uint64_t raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    const rlim_t old = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return old;
  }
  return lim.rlim_cur;
}

}  // namespace korvane
