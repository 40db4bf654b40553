/*
 * Checks the environment helpers by really changing HOME and TMPDIR and comparing what they then
 * return. The changes go through ScopedEnv, whose destructor restores the earlier value, so one
 * test's settings do not reach the next.
 */
#include "mcp_host/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane::mcp_host {
namespace {

// Sets or unsets one environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before setenv, which may invalidate the text getenv points to. Left empty when the
    // variable was unset, so the destructor unsets it again.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Not copied: the name must outlive this object, as string literals do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(InfoPath, FollowsHomeAsGiven) {
  const struct {
    const char* home;
    const char* tmpdir;
    const char* path;
  } rows[] = {
      {"/home/u", "/t", "/home/u/.config/korvane/socket-info.json"},
      {"", "/t", ".config/korvane/socket-info.json"},  // empty HOME: a relative path
      {nullptr, "/var/tmp/x/", "/var/tmp/x/.config/korvane/socket-info.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.home ? row.home : "(unset)");
    ScopedEnv home("HOME", row.home), tmp("TMPDIR", row.tmpdir);
    EXPECT_EQ(info_path().lexically_normal(), std::filesystem::path(row.path).lexically_normal());
    const auto env = pty_env();
    // Must stop the test here: indexing an empty list below would be undefined.
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0].first, "KORVANE_SOCKET_INFO");
    EXPECT_EQ(env[0].second, info_path().string());
  }
}

TEST(TmpDir, DropsTrailingSlashes) {
  {
    ScopedEnv tmp("TMPDIR", "/var/folders/ab/T/");
    EXPECT_EQ(tmp_dir(), "/var/folders/ab/T");
  }
  {
    // The only slash is removed, then the empty check ends the loop before back() is called again.
    ScopedEnv tmp("TMPDIR", "/");
    EXPECT_EQ(tmp_dir(), "");
  }
}

TEST(SessionEnv, PassesTheIdUnchanged) {
  const auto env = session_env("67E55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0],
            (std::pair<std::string, std::string>{"KORVANE_SESSION_ID", "67E55044-10b1-426f-9247-bb680e5fe0c8"}));
}

}  // namespace
}  // namespace korvane::mcp_host
