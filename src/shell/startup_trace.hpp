#pragma once
// Start-up timestamps for the benchmarks: when KORVANE_STARTUP_TRACE names a file, each mark is
// appended to it as "<name> <wall clock in microseconds>", the first line being the process's
// exec. Nothing is written without the variable. Any thread.
#include <string_view>

namespace korvane::shell {

/// Records `name` with the current wall-clock time (the page's performance.timeOrigin is on
/// the same clock, so the benchmark can line the shell's stages up with the page's).
void startup_mark(std::string_view name);

}  // namespace korvane::shell
