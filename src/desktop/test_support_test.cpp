// The helpers the display tests start their children with: each wait on a child ends within a
// bound, whatever the child does, so that a stuck child fails its test instead of hanging it.
#include "desktop/test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "test_support/line_child.hpp"

namespace korvane::desktop {
namespace {

using namespace std::chrono_literals;
using korvane::testing::LineChild;
using testing::ScopedEnv;
using testing::TempDir;
using testing::Xvfb;
using Clock = std::chrono::steady_clock;

// Kills `pid` when the scope has not ended within `limit`: a wait without a bound then fails
// the test by its time instead of hanging it.
class Watchdog {
 public:
  Watchdog(pid_t pid, std::chrono::seconds limit)
      : thread_([this, pid, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) ::kill(pid, SIGKILL);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// The state letter of /proc/<pid>/stat ('T' for stopped).
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

bool becomes_stopped(pid_t pid) {
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(10ms))
    if (state_of(pid) == 'T') return true;
  return false;
}

// A child that ignored SIGTERM or was stopped once held its test in the destructor's wait.
TEST(LineChild, EndsAChildThatIgnoresSigtermOrIsStopped) {
  struct Case {
    const char* what;
    const char* script;
  };
  for (const Case& c : {Case{"ignores SIGTERM", "trap '' TERM; echo $$; while :; do sleep 1; done"},
                        Case{"stopped", "echo $$; kill -STOP $$"}}) {
    SCOPED_TRACE(c.what);
    std::optional<LineChild> child;
    child.emplace(std::vector<std::string>{"sh", "-c", c.script});
    const auto pid_line = child->line();
    ASSERT_TRUE(pid_line);
    const pid_t pid = std::stoi(*pid_line);
    if (std::string_view(c.what) == "stopped") ASSERT_TRUE(becomes_stopped(pid));
    Watchdog dog(pid, 20s);
    const auto start = Clock::now();
    child.reset();
    EXPECT_LT(Clock::now() - start, 10s);
  }
}

// Stand-ins for Xvfb on PATH: one that never gives its display number, one that gives it and
// then ignores SIGTERM.
class FakeXvfb : public ::testing::Test {
 protected:
  void use(const std::string& body) {
    testing::write_script(dir_.path() / "Xvfb", "#!/bin/sh\n" + body);
    path_.emplace("PATH", dir_.path().string() + ":" + std::getenv("PATH"));
  }
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

// The start once read the display number without a bound: a server that never wrote it hung
// the test.
TEST_F(FakeXvfb, AServerThatGivesNoDisplayFailsWithinTheStartLimit) {
  use("trap '' TERM; sleep 15\n");
  const auto display = [] {
    const char* d = std::getenv("DISPLAY");
    return std::string(d ? d : "(none)");
  };
  const std::string before = display();
  const auto start = Clock::now();
  {
    Xvfb x("640x480x24", 300ms);
    EXPECT_FALSE(x.running());
    EXPECT_EQ(x.failure(), "Xvfb gave no display number within 300 ms");
    EXPECT_EQ(display(), before);
  }
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(FakeXvfb, AServerThatIgnoresSigtermIsEndedAtTheScopesEnd) {
  // Its arguments begin "-displayfd N".
  use("eval \"echo 97 >&$2\"\ntrap '' TERM\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do sleep 1; done\n");
  const auto start = Clock::now();
  {
    Xvfb x;
    ASSERT_TRUE(x.running());
    EXPECT_EQ(x.display(), ":97");
    EXPECT_TRUE(x.failure().empty());
  }
  EXPECT_LT(Clock::now() - start, 10s);
}

}  // namespace
}  // namespace korvane::desktop
