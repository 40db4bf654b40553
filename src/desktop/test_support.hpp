#pragma once
// Test-only helpers of the desktop tests: environment variables for one scope, a temporary
// folder as TMPDIR, fake OCR helpers, and an Xvfb server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/proc.hpp"
#include "test_support/env.hpp"
#include "test_support/line_child.hpp"

namespace korvane::desktop::testing {

namespace stdfs = std::filesystem;

using korvane::testing::ScopedEnv;

/// A fresh folder below TMPDIR (or /tmp), removed at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvane-desktop-XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

/// Writes an executable script.
inline std::string write_script(const stdfs::path& path, const std::string& body) {
  std::ofstream(path) << body;
  stdfs::permissions(path, stdfs::perms::owner_all);
  return path.string();
}

/// An Xvfb server on a free display, with RandR, kept alive across client disconnects, and
/// DISPLAY pointing at it for the scope. Skips the test when Xvfb is not installed; fails it
/// when Xvfb gives no display number within `start_limit`.
class Xvfb {
 public:
  explicit Xvfb(const std::string& geometry = "1920x1080x24",
                std::chrono::milliseconds start_limit = std::chrono::seconds(30)) {
    if (!proc::which("Xvfb")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "+extension", "RANDR",
               "-noreset", "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    std::string read;
    const auto line = korvane::testing::read_line(fds[0], read, deadline);
    ::close(fds[0]);
    if (!line && std::chrono::steady_clock::now() >= deadline) {
      failure_ = "Xvfb gave no display number within " + std::to_string(start_limit.count()) + " ms";
      return;
    }
    // An output that ended without its newline still names the display.
    const std::string number = line ? *line : read;
    if (number.empty()) return;
    display_ = ":" + number;
    env_.emplace("DISPLAY", display_);
  }
  ~Xvfb() {
    env_.reset();
    korvane::testing::end_child(pid_);
  }
  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  /// Why a server that is installed did not start in time; empty otherwise.
  const std::string& failure() const { return failure_; }

  /// Runs an X client program to its end; true on status 0.
  bool run(const std::vector<std::string>& argv) const {
    auto out = proc::run({.argv = argv, .timeout = std::chrono::seconds(30)});
    return out && out->success();
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
  std::optional<ScopedEnv> env_;
};

#define KORVANE_NEED_XVFB(x)                                     \
  do {                                                           \
    if (!(x).failure().empty()) GTEST_FAIL() << (x).failure();   \
    if (!(x).running()) GTEST_SKIP() << "Xvfb is not installed"; \
  } while (0)

}  // namespace korvane::desktop::testing
