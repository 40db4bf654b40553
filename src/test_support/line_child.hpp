#pragma once
// A child program whose standard output a test reads line by line with a deadline; ended with
// SIGTERM (SIGKILL after a grace) when it goes out of scope.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child.hpp"

namespace korvane::testing {

/// The next line of `fd`'s output, what was read past it kept in `buf`; nothing once the output
/// has ended or when no whole line came before `deadline` (`buf` then holds what did come, and
/// the deadline has passed: the waits are rounded up to it).
inline std::optional<std::string> read_line(int fd, std::string& buf, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (auto nl = buf.find('\n'); nl != std::string::npos) {
      std::string l = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return l;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

class LineChild {
 public:
  explicit LineChild(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~LineChild() {
    end_child(pid_);
    if (fd_ >= 0) ::close(fd_);
  }
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  /// The next line, or nothing when none came before the deadline or the output ended.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return read_line(fd_, buf_, std::chrono::steady_clock::now() + limit);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

}  // namespace korvane::testing
