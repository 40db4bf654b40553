#pragma once
// Helpers shared by the session tests: a temporary HOME, files, and the fake agent programs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace korvane::testing {

/// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// A fresh folder made HOME for the test's lifetime. `base` is where it is made (the system
/// temporary folder unless given).
class TempHome {
 public:
  explicit TempHome(std::filesystem::path base = std::filesystem::temp_directory_path()) {
    std::filesystem::create_directories(base);
    std::string tmpl = (base / "korvane-home-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    home_.emplace("HOME", path_.string());
  }
  ~TempHome() {
    home_.reset();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<ScopedEnv> home_;
};

inline std::optional<std::string> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::filesystem::path source_dir() {
  const char* d = std::getenv("KORVANE_SOURCE_DIR");
  return d ? std::filesystem::path(d) : std::filesystem::path(KORVANE_SOURCE_DIR);
}

/// The fake agent of the given name: "fake_agent_claude" or "fake_agent_codex".
inline std::string fake_agent(const std::string& name) { return (source_dir() / "tests/fixtures" / name).string(); }

}  // namespace korvane::testing
