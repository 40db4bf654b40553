#pragma once
// What the benchmarks share: timing a step over several runs.
#include <algorithm>
#include <chrono>
#include <functional>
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

}  // namespace korvane::bench
