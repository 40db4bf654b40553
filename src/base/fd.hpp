#pragma once
// The one owner of a raw file descriptor.
#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace korvane {

/// Closes its descriptor when it goes; moves, never copies. `fd` is -1 when it holds none.
struct UniqueFd {
  int fd = -1;

  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  /// Closes the descriptor now; the result is close's (0 when there was none).
  int reset() {
    const int rc = fd >= 0 ? ::close(fd) : 0;
    fd = -1;
    return rc;
  }
  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(fd, -1); }
};

/// Writes all of `bytes` to a socket or file, going on after short writes and interruptions. A
/// peer that went away is an error ("Broken pipe (os error 32)"), never a SIGPIPE.
Result<void> send_all(int fd, std::string_view bytes);

/// Raises the soft limit of open descriptors to the hard limit, as servers do: the desktop's
/// usual soft limit of 1024 is soon reached by a few hundred idle peers. Returns the new soft
/// limit (the old one when it could not be raised).
std::uint64_t raise_open_file_limit();

}  // namespace korvane
