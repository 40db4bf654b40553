#include "shell/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace korvane::shell {

namespace {

long long wall_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The kernel records when the process was made (in clock ticks since boot); the exec follows it
// at once. Converted to the wall clock through the boot-time clock, to the tick (10 ms here).
long long exec_wall_us() {
  std::ifstream in("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  const char* p = all.c_str() + close + 2;
  // Field 22 is the start time; after ')' come fields 3, 4, ...
  for (int field = 3; field < 22 && *p; ++field) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  const long long ticks = std::strtoll(p, nullptr, 10);
  const long hz = sysconf(_SC_CLK_TCK);
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const long long since_boot_us = static_cast<long long>(boot.tv_sec) * 1'000'000 + boot.tv_nsec / 1000;
  return wall_us() - (since_boot_us - ticks * 1'000'000 / hz);
}

struct Trace {
  std::mutex lock;
  std::FILE* out = nullptr;  // guarded by lock
  Trace() {
    const char* path = std::getenv("KORVANE_STARTUP_TRACE");
    if (!path || !*path) return;
    out = std::fopen(path, "a");
    if (out) std::fprintf(out, "exec %lld\n", exec_wall_us());
  }
};

Trace& trace() {
  static Trace t;
  return t;
}

}  // namespace

void startup_mark(std::string_view name) {
  Trace& t = trace();
  if (!t.out) return;
  const long long now = wall_us();
  std::lock_guard hold(t.lock);
  std::fprintf(t.out, "%.*s %lld\n", static_cast<int>(name.size()), name.data(), now);
  std::fflush(t.out);
}

}  // namespace korvane::shell
