#pragma once
// Ending a child program a test started, within a bound: a polite SIGTERM first, then SIGKILL
// for one that ignores it, is stopped, or is too slow to go.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace korvane::testing {

/// Sends SIGTERM, waits up to `grace` for the child to end, then kills it with SIGKILL and
/// reaps it. True when it ended within the grace.
inline bool end_child(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3)) {
  if (pid <= 0) return true;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL ends a stopped child too; it is gone as soon as the kernel has taken it down.
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace korvane::testing
