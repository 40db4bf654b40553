#pragma once
// What the benchmarks share: timing a step over several runs, and the process's own counters.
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

}  // namespace korvane::bench
