/*
 * Checks the merge on plain strings, then the query and the start-up calls against small scripts
 * that stand in for the login shell. The LoginShell fixture writes each script into a temporary
 * home, and its path goes to query_login_path directly or through SHELL. The tests that go through
 * start() and finish() set the process's own environment and capture stderr, since the result
 * shows only there.
 */
#include "agents/shell_path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "test_support/fixtures.hpp"

namespace korvane::shell_path {
namespace {

using korvane::testing::ScopedEnv;
using korvane::testing::slurp;
using korvane::testing::spit;
using korvane::testing::TempHome;

// The fixed folders with "/h" as home. Rows append it whole only where none of these folders came
// earlier in the list.
const std::string kFixed =
    "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/h/.claude/local:/h/.npm-global/bin:"
    "/h/.volta/bin:/h/.bun/bin:/h/.local/bin";

TEST(MergePath, LoginShellFirstThenProcessThenFixedFolders) {
  struct Row {
    const char* name;
    std::optional<std::string> login, current;
    std::string home, expected;
  } rows[] = {
      {"nothing but the fixed folders", std::nullopt, std::nullopt, "/h", kFixed},
      {"A:B then B:C", "/a:/b", "/b:/c", "/h", "/a:/b:/c:" + kFixed},
      {"fixed folders already present keep their place", "/usr/bin:/x", "/bin", "/h",
       "/usr/bin:/x:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin:/h/.claude/local:/h/.npm-global/bin:"
       "/h/.volta/bin:/h/.bun/bin:/h/.local/bin"},
      {"trailing slash is another entry", "/a/", "/a", "/h", "/a/:/a:" + kFixed},
      {"empty pieces skipped", ":/a::/b:", std::nullopt, "/h", "/a:/b:" + kFixed},
      {"$HOME only at the start", "$HOME/bin:/x/$HOME", std::nullopt, "/h", "/h/bin:/x/$HOME:" + kFixed},
      {"no home", std::nullopt, std::nullopt, "",
       "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/.claude/local:/.npm-global/bin:/.volta/bin:"
       "/.bun/bin:/.local/bin"},
  };
  // In the third row the two lists already bring /usr/bin and /bin, so only the nine other fixed
  // folders follow.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(merge_path(row.login, row.current, row.home), row.expected);
  }
}

class LoginShell : public ::testing::Test {
 protected:
  std::string shell(const std::string& name, const std::string& body) {
    const auto p = home_.path() / name;
    spit(p, body);
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  TempHome home_;
};

TEST_F(LoginShell, OnlyAZeroExitWithOutputCounts) {
  struct Row {
    const char* name;
    std::string body;
    std::optional<std::string> expected;
  } rows[] = {
      {"prints its PATH", "#!/bin/sh\nprintf '  /l/a:/l/b \\n'\n", "/l/a:/l/b"},
      {"sees its arguments and no PATH",
       "#!/usr/bin/python3\nimport os, sys\nprint(('no-path' if 'PATH' not in os.environ else 'path') + ':' + "
       "'|'.join(sys.argv[1:]))\n",
       "no-path:-l|-c|echo $PATH"},
      {"several lines are one list", "#!/bin/sh\nprintf '/a\\n/b\\n'\n", "/a\n/b"},
      {"exit 1", "#!/bin/sh\necho /a\nexit 1\n", std::nullopt},
      {"prints nothing", "#!/bin/sh\n", std::nullopt},
  };
  for (const auto& row : rows) {
    // Trimming touches the ends only: the first row loses its outer spaces, while the newline
    // between /a and /b stays. The Python row prints its arguments unexpanded, which shows that
    // -l, -c and the command arrive as three separate ones.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(query_login_path(shell("sh-" + std::to_string(&row - rows), row.body)), row.expected);
  }
  EXPECT_EQ(query_login_path((home_.path() / "missing-shell").string()), std::nullopt);
}

// A profile that never finishes must not hold up start-up: the shell and what it started are
// ended after the limit.
TEST_F(LoginShell, AHangingShellIsEndedAfterTheLimit) {
  const auto pidfile = home_.path() / "child.pid";
  // The wait keeps the shell itself alive, and the background sleep holds the output pipe open
  // too, so the query meets its deadline while reading.
  const std::string sh = shell("hang", "#!/bin/sh\nsleep 60 &\necho $! > " + pidfile.string() + "\nwait\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(query_login_path(sh, std::chrono::milliseconds(400)), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 50 ms of slack, as the query rounds the time left down to whole
  // milliseconds; the upper one is far below the 60 second sleep.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  // A missing pid file becomes 0 and stops the test at the assertion, before any /proc lookup.
  const auto pid = std::stoi(slurp(pidfile).value_or("0"));
  ASSERT_GT(pid, 0);
  // The background child was in the shell's group and got the same end.
  // (A zombie waiting for its new parent to reap it counts as ended.)
  auto alive = [&] {
    // In this file the state letter follows the program name's closing parenthesis; no file at all
    // means the process is gone.
    const auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    return stat && stat->find(") Z") == std::string::npos;
  };
  // The query reaps only the shell, not this grandchild, so its end gets up to 100 times 10 ms to
  // show.
  for (int i = 0; i < 100 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive());
}

TEST_F(LoginShell, InitSetsAndLogsTheMergedPath) {
  ScopedEnv sh("SHELL", shell("login", "#!/bin/sh\necho /from/login:/usr/bin\n"));
  ScopedEnv path("PATH", "/usr/bin:/from/process");
  ScopedEnv home("HOME", "/h");
  ::testing::internal::CaptureStderr();
  init();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // /usr/bin occurs in all three sources and keeps its place from the login shell, second;
  // /from/process follows, then the fixed folders without /usr/bin.
  const std::string expected =
      "/from/login:/usr/bin:/from/process:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:"
      "/sbin:/h/.claude/local:/h/.npm-global/bin:/h/.volta/bin:/h/.bun/bin:/h/.local/bin";
  EXPECT_EQ(std::string(::getenv("PATH")), expected);
  EXPECT_EQ(log, "[shell_path] PATH set to: " + expected + "\n");
}

// Start-up used to wait for the login shell before building the window: a profile that takes a
// second held the window back by as much. start() must return while the shell still runs, and
// finish() must still bring its PATH in.
TEST_F(LoginShell, StartReturnsWhileTheShellRunsAndFinishMergesItsPath) {
  // The shell loops until this file exists, which fixes the order of events without relying on
  // timing.
  const auto cue = home_.path() / "cue";
  ScopedEnv sh("SHELL", shell("slow", "#!/bin/sh\nwhile [ ! -e " + cue.string() +
                                          " ]; do sleep 0.01; done\necho /from/login\n"));
  ScopedEnv path("PATH", "/usr/bin:/from/process");
  ScopedEnv home("HOME", "/h");
  PathMerge merge;
  merge.start();
  // The shell is waiting for the cue, which only comes once start() has returned.
  EXPECT_EQ(std::string(::getenv("PATH")), "/usr/bin:/from/process");
  spit(cue, "");
  ::testing::internal::CaptureStderr();
  merge.finish();
  // Returns at the finished flag; a second merge would add a second log line.
  merge.finish();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string expected =
      "/from/login:/usr/bin:/from/process:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:"
      "/sbin:/h/.claude/local:/h/.npm-global/bin:/h/.volta/bin:/h/.bun/bin:/h/.local/bin";
  EXPECT_EQ(std::string(::getenv("PATH")), expected);
  EXPECT_EQ(log, "[shell_path] PATH set to: " + expected + "\n") << "merged once";
}

}  // namespace
}  // namespace korvane::shell_path
