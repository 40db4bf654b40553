#pragma once
// A headless Chromium with its DevTools port open, for the tests and the benchmark: started on
// a free port chosen by the browser (read back from its DevToolsActivePort file) with a fresh
// profile folder, and killed with its process group at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/proc.hpp"

extern char** environ;

namespace korvane::chrome::testing {

class HeadlessBrowser {
 public:
  /// The browser on PATH (chromium, then google-chrome), or nothing.
  static std::optional<std::string> find() {
    for (const char* name : {"chromium", "google-chrome"}) {
      if (auto p = proc::which(name)) return p;
    }
    return std::nullopt;
  }

  /// Starts `program`; port() is 0 when the browser did not open its port within `wait`.
  /// With `headless` false the browser opens a real window on DISPLAY, showing `url`.
  HeadlessBrowser(const std::string& program, const std::filesystem::path& base, int width = 1280, int height = 800,
                  bool headless = true, std::chrono::seconds wait = std::chrono::seconds(60),
                  const std::string& url = "about:blank") {
    std::string tmpl = (base / "korvane-chromium-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    profile_ = tmpl;
    std::vector<std::string> args = {program,
                                     headless ? "--headless=new" : "--ozone-platform=x11",
                                     "--remote-debugging-port=0",
                                     "--user-data-dir=" + profile_.string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-gpu",
                                     "--disable-extensions",
                                     "--disable-background-networking",
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &files, &attr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (pid_ == 0) return;
    // The browser writes its port as the first line of this file once it listens.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(profile_ / "DevToolsActivePort");
      std::string line;
      if (in && std::getline(in, line) && !line.empty() && in.peek() != EOF) {
        port_ = static_cast<std::uint16_t>(std::stoi(line));
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~HeadlessBrowser() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
  }
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path profile_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace korvane::chrome::testing
