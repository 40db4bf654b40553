#pragma once
// Test-only helpers: a temporary HOME and TMPDIR per test, environment variables set for one
// scope, and files of a given size without writing their bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_support/env.hpp"

namespace korvane::commands::testing {

namespace stdfs = std::filesystem;

using korvane::testing::ScopedEnv;

/// A fresh folder with home/ (as HOME) and tmp/ (as TMPDIR), removed after the test.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "korvane-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    stdfs::create_directories(home_);
    stdfs::create_directories(root_ / "tmp");
    home_env_.emplace("HOME", home_.string());
    tmp_env_.emplace("TMPDIR", (root_ / "tmp").string());
  }
  void TearDown() override {
    tmp_env_.reset();
    home_env_.reset();
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

 public:
  stdfs::path root_;
  stdfs::path home_;

 private:
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> tmp_env_;
};

inline void write_file(const stdfs::path& path, const std::string& content) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A sparse file of `size` zero bytes: size limits can be tested without writing megabytes.
inline void sparse_file(const stdfs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

inline void write_script(const stdfs::path& path, const std::string& body) {
  write_file(path, body);
  stdfs::permissions(path, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec);
}

}  // namespace korvane::commands::testing
