#pragma once
// Every callback from GLib runs its body through `guarded`: an exception must not unwind through
// C frames (that aborts the program), and nothing a page sends may end the process.
#include <cstdio>
#include <exception>

namespace korvane::shell {

/// Runs `body`; an exception is logged with `where` and goes no further.
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "[shell] %s: unknown error\n", where);
  }
}

}  // namespace korvane::shell
