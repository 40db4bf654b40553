#pragma once
// Test-only: a temporary home folder and transcript files written into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::agent_data::testing {

namespace stdfs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/agent-data-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    home_ = root_ / "home";
    stdfs::create_directories(home_);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }
  const stdfs::path& home() const { return home_; }

  /// Writes `lines`, each followed by a line feed, into home/rel.
  stdfs::path write_lines(const stdfs::path& rel, const std::vector<std::string>& lines) {
    std::string body;
    for (const auto& l : lines) body += l + "\n";
    return write_raw(rel, body);
  }
  stdfs::path write_raw(const stdfs::path& rel, const std::string& body) {
    const auto p = home_ / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
    return p;
  }
  /// Sets a file's modification time to `ms` since the epoch.
  static void set_mtime(const stdfs::path& p, std::int64_t ms) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
  }

 private:
  stdfs::path root_, home_;
};

}  // namespace korvane::agent_data::testing
