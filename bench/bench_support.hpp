#pragma once
// What the benchmarks share: timing a step over several runs, the process's own counters, and
// child programs (an Xvfb of the benchmark's own among them).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace korvane::bench {

/// The median wall time of `runs` calls of `f`, in milliseconds.
inline double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

/// A counter of /proc/self/io ("rchar:", "read_bytes:", …); 0 when missing.
inline std::uint64_t proc_io(const char* key) {
  std::ifstream f("/proc/self/io");
  std::string k;
  std::uint64_t v;
  while (f >> k >> v)
    if (k == key) return v;
  return 0;
}

/// A KiB figure of /proc/self/status ("VmRSS:", "VmHWM:"); 0 when missing.
inline std::uint64_t vm_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

/// Resets the peak resident size (VmHWM) to the current one.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Starts a program from PATH, its standard output on `out_fd` when given.
inline pid_t spawn(const std::vector<std::string>& argv, int out_fd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out_fd >= 0) ::dup2(out_fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

/// An Xvfb of its own with one screen of `geometry`, set as DISPLAY; its pid, or -1.
inline pid_t start_xvfb(const std::string& geometry) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry, "-noreset",
                            "-nolisten", "tcp", "+extension", "RANDR"});
  ::close(fds[1]);
  std::string number;
  for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) {
    stop(xvfb);
    return -1;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return xvfb;
}

}  // namespace korvane::bench
