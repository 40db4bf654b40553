#include "agent_data/usage.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent_data/test_support.hpp"
#include "session/runtime.hpp"

namespace korvane::usage {
namespace {

using agent_data::testing::TempHome;
using namespace std::chrono_literals;

const std::string kFake = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/fake_agent_claude";

// 2025-10-06 14:00:00 in Tokyo.
constexpr std::int64_t kStart = 1759726800000;

class PickCwd : public TempHome {
 protected:
  EnvFn env(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  void project(std::string_view name, const std::string& body, std::int64_t mtime) {
    auto p = write_raw(stdfs::path(".claude/projects") / name / "t.jsonl", body);
    set_mtime(p, mtime);
    set_mtime(p.parent_path(), mtime);
  }
};

TEST_F(PickCwd, RulesInOrder) {
  const std::string h = home().string();
  const auto work = home() / "work", old = home() / "old";
  stdfs::create_directories(work);
  stdfs::create_directories(old);
  write_raw("file", "x");
  EXPECT_EQ(pick_cwd(env({{"KORVANE_USAGE_CWD", work.string()}, {"HOME", h}})), work.string());
  // A file or a missing folder is ignored; without projects HOME wins, without HOME "/tmp".
  EXPECT_EQ(pick_cwd(env({{"KORVANE_USAGE_CWD", h + "/file"}, {"HOME", h}})), h);
  EXPECT_EQ(pick_cwd(env({{"KORVANE_USAGE_CWD", h + "/gone"}})), "/tmp");
  // The newest project whose first "cwd" names an existing folder; a deleted one is passed over.
  project("-old", "{\"type\":\"x\"}\n{\"cwd\":\"" + old.string() + "\"}\n", 1000);
  project("-gone", "{\"cwd\":\"" + h + "/deleted\"}\n", 3000);
  EXPECT_EQ(pick_cwd(env({{"HOME", h}})), old.string());
  project("-work", "{\"cwd\":\"" + work.string() + "\",\"x\":1}\n{\"cwd\":\"/elsewhere\"}\n", 2000);
  EXPECT_EQ(pick_cwd(env({{"HOME", h}})), work.string());
}

TEST_F(PickCwd, TheFirstMarkerDecidesAndNothingAfterItIsRead) {
  const auto dir = home() / ".claude/projects/-p";
  struct Case {
    std::string body;
    std::optional<std::string> cwd;
  } cases[] = {
      {"{\"cwd\":\"/a\\\"b\"}\n", "/a\\"},  // taken literally, no unescaping
      {"{\"cwd\": \"/spaced\"}\n{\"cwd\":\"/b\"}\n", "/b"},
      {"{\"cwd\":\"/unterminated\n{\"cwd\":\"/b\"}\n", std::nullopt},
      {"{\"cwd\":\"/first\"}\r\n\xff\xfe not text after the answer", "/first"},
      {"\xff before any answer\n{\"cwd\":\"/late\"}\n", std::nullopt},
      {"{\"cwd\":\"/no-line-feed\"}", "/no-line-feed"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_raw(".claude/projects/-p/t.jsonl", c.body);
    EXPECT_EQ(cwd_from_project_dir(dir), c.cwd) << c.body;
  }
  EXPECT_EQ(cwd_from_project_dir(home() / "none"), std::nullopt);
}

// The monitor against the fake claude in its hidden terminal, on a pacer the test steps.
class ClaudeMonitor : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    log_path_ = home() / "fake.jsonl";
    // The hidden terminal gets the application's own environment, so the fake's log is set here.
    ::setenv("FAKE_AGENT_LOG", log_path_.c_str(), 1);
    pacer_ = std::make_shared<ManualPacer>(kStart);
    if (const char* h = std::getenv("HOME")) old_home_ = h;
  }
  void TearDown() override {
    runtime_.reset();
    for (int pid : fake_pids()) ::kill(pid, SIGKILL);
    ::unsetenv("FAKE_AGENT_LOG");
    ::unsetenv("FAKE_AGENT_USAGE_SKIP");
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    TempHome::TearDown();
  }

  void start(std::string program) {
    MonitorDeps deps;
    deps.pacer = pacer_;
    deps.trigger = &trigger_;
    deps.zone = agent_data::LocalZone::fixed(9 * 3600);
    deps.env = [program, h = home().string()](const char* name) -> std::optional<std::string> {
      const std::string n = name;
      if (n == "KORVANE_CLAUDE_BIN") return program;
      if (n == "HOME" || n == "KORVANE_USAGE_CWD") return h;
      return std::nullopt;
    };
    deps.emit = [s = sink_, pacer = pacer_](const UsageEvent& e) {
      std::lock_guard lock(s->mu);
      s->events.push_back(e);
      s->event_times.push_back(pacer->elapsed());
      s->cv.notify_all();
    };
    deps.log = [s = sink_, pacer = pacer_](std::string_view l) {
      std::lock_guard lock(s->mu);
      s->lines.emplace_back(l);
      if (l.starts_with("[usage] spawned")) s->spawn_times.push_back(pacer->elapsed());
      s->cv.notify_all();
    };
    deps.tap = [s = sink_](std::string_view bytes) {
      std::lock_guard lock(s->mu);
      s->screen.append(bytes);
      s->cv.notify_all();
    };
    deps.exit_tap = [s = sink_] {
      std::lock_guard lock(s->mu);
      ++s->exits;
      s->cv.notify_all();
    };
    runtime_ = std::make_unique<session::Runtime>(2, 1);
    spawn(*runtime_, deps);
  }

  template <class Pred>
  bool wait(Pred pred, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(); });
  }
  bool logged(std::string_view line, std::size_t times = 1) {
    return wait([&] { return std::count(lines_.begin(), lines_.end(), line) >= static_cast<long>(times); });
  }
  bool screen_has(std::string_view text) {
    return wait([&] { return screen_.find(text) != std::string::npos; });
  }
  std::size_t event_count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  UsageEvent event(std::size_t i) {
    std::lock_guard lock(mu_);
    return events_.at(i);
  }
  /// Steps the pacer whenever the monitor waits, until `done`.
  template <class Pred>
  bool step_until(Pred done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (done()) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      pacer_->step(50ms);
    }
  }
  std::vector<int> fake_pids() {
    std::vector<int> pids;
    std::ifstream f(log_path_);
    std::string line;
    while (std::getline(f, line)) {
      auto v = nlohmann::json::parse(line, nullptr, false);
      if (v.is_object() && v.value("event", "") == "start") pids.push_back(v.value("pid", 0));
    }
    return pids;
  }
  // One cycle up to the event: the start-up drain (for the first), ESC, its pause and drain,
  // then "/usage" and its drain, stepped only once the fake's panel has reached the screen.
  void read_panel(std::size_t event_number) {
    if (event_number == 1) {
      // Its start screen comes once it reads its terminal raw; typing earlier would be echoed.
      ASSERT_TRUE(screen_has("? for shortcuts"));
      ASSERT_TRUE(pacer_->step());
    }
    ASSERT_TRUE(logged("[usage] sending /usage", event_number));
    ASSERT_TRUE(pacer_->step());  // 250 ms pause
    ASSERT_TRUE(pacer_->step());  // 200 ms drain
    ASSERT_TRUE(wait([&] {
      std::size_t n = 0;
      for (std::size_t at = screen_.find("Esc to exit"); at != std::string::npos;
           at = screen_.find("Esc to exit", at + 1))
        ++n;
      return n >= event_number;
    })) << dump();
    ASSERT_TRUE(pacer_->step());  // 7 s drain
    ASSERT_TRUE(wait([&] { return events_.size() >= event_number; }));
  }

  std::string dump() {
    std::lock_guard lock(mu_);
    std::string out = "log:";
    for (auto& l : lines_) out += "\n  " + l;
    std::ifstream f(log_path_);
    std::string line;
    out += "\nfake:";
    while (std::getline(f, line)) out += "\n  " + line.substr(0, 80);
    return out + "\nelapsed " + std::to_string(pacer_->elapsed().count());
  }

  stdfs::path log_path_;
  std::optional<std::string> old_home_;
  std::shared_ptr<ManualPacer> pacer_;
  Wakeup trigger_;
  std::unique_ptr<session::Runtime> runtime_;
  // What the monitor reported. Shared with its callbacks: the terminal threads of a test's
  // programs may call them after the test has ended.
  struct Sink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<UsageEvent> events;
    int exits = 0;
    std::vector<std::chrono::milliseconds> event_times, spawn_times;  // pacer time of each
    std::vector<std::string> lines;
    std::string screen;
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::mutex& mu_ = sink_->mu;
  std::condition_variable& cv_ = sink_->cv;
  std::vector<UsageEvent>& events_ = sink_->events;
  int& exits_ = sink_->exits;
  std::vector<std::chrono::milliseconds>& event_times_ = sink_->event_times;
  std::vector<std::chrono::milliseconds>& spawn_times_ = sink_->spawn_times;
  std::vector<std::string>& lines_ = sink_->lines;
  std::string& screen_ = sink_->screen;
};

TEST_F(ClaudeMonitor, ReadsTheUsagePanelOfTheFakeAndRefreshesOnRequest) {
  start(kFake);
  ASSERT_TRUE(logged("[usage] spawned hidden claude, waiting for startup…"));
  ASSERT_TRUE(screen_has("Welcome to Claude Code"));
  read_panel(1);
  const UsageEvent first = event(0);
  EXPECT_TRUE(first.ok);
  // 15.45 s after 14:00: 2 h 59 min to 17:00, 3 days 2 hours to 9 October 17:00.
  EXPECT_EQ(first.summary, "セッション 17% あと 2時間59分 · 週 31% あと 3日2時間");
  EXPECT_EQ(first.at, kStart + 22450);
  EXPECT_NE(first.raw.find("Current session\n████████▌"), std::string::npos) << first.raw;
  ASSERT_TRUE(logged("[usage] summary: セッション 17% あと 2時間59分 · 週 31% あと 3日2時間"));

  // A refresh ends the 60-second wait at once.
  trigger_.fire();
  ASSERT_TRUE(logged("[usage] manual refresh requested"));
  read_panel(2);
  EXPECT_TRUE(event(1).ok);
  EXPECT_EQ(fake_pids().size(), 1u);
}

TEST_F(ClaudeMonitor, AnEmptyPanelIsAskedForOnceMore) {
  ::setenv("FAKE_AGENT_USAGE_SKIP", "1", 1);
  start(kFake);
  ASSERT_TRUE(logged("[usage] spawned hidden claude, waiting for startup…"));
  ASSERT_TRUE(screen_has("? for shortcuts"));
  ASSERT_TRUE(pacer_->step());
  ASSERT_TRUE(pacer_->step());
  ASSERT_TRUE(pacer_->step());
  ASSERT_TRUE(pacer_->step());  // the 7 s drain: the fake drew nothing
  ASSERT_TRUE(logged("[usage] empty result, retrying once"));
  ASSERT_TRUE(pacer_->step());  // 2 s pause
  ASSERT_TRUE(screen_has("Esc to exit"));
  ASSERT_TRUE(pacer_->step());
  ASSERT_TRUE(wait([&] { return !events_.empty(); }));
  EXPECT_TRUE(event(0).ok);
  EXPECT_EQ(event(0).summary.substr(0, 19), "セッション 17%");
  EXPECT_EQ(pacer_->elapsed(), 15000ms + 250ms + 200ms + 7000ms + 2000ms + 7000ms);
}

TEST_F(ClaudeMonitor, AFakeThatDiesIsNoticedReportedAndStartedAgain) {
  start(kFake);
  ASSERT_TRUE(logged("[usage] spawned hidden claude, waiting for startup…"));
  read_panel(1);
  ASSERT_TRUE(event(0).ok);
  // The program dies while the monitor waits between cycles; its last screen must not be read.
  ASSERT_EQ(fake_pids().size(), 1u);
  const int pid = fake_pids()[0];
  ::kill(pid, SIGKILL);
  // Virtual seconds pass in an instant: the terminal's waiter must have seen the death before
  // the monitor is let through a drain.
  ASSERT_TRUE(wait([&] { return exits_ == 1; }));
  trigger_.fire();
  ASSERT_TRUE(step_until([&] { return events_.size() >= 2; }));
  const UsageEvent failed = event(1);
  EXPECT_FALSE(failed.ok) << dump();
  EXPECT_EQ(failed.raw, "");
  EXPECT_EQ(failed.summary.rfind("利用状況取得エラー: ", 0), 0u) << failed.summary;
  // Back-off: the new program starts 8 seconds after the report, not before.
  ASSERT_TRUE(step_until([&] { return spawn_times_.size() >= 2; }));
  EXPECT_EQ(spawn_times_[1] - event_times_[1], 8000ms);
  // The fake writes its own log: poll it.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       fake_pids().size() < 2 && std::chrono::steady_clock::now() < until;)
    wait([] { return false; }, 0s), std::this_thread::yield();
  EXPECT_EQ(fake_pids().size(), 2u);
}

TEST_F(ClaudeMonitor, AProgramThatCannotStartIsReportedEveryBackoff) {
  start((home() / "no-such-claude").string());
  ASSERT_TRUE(wait([&] { return !events_.empty(); }));
  EXPECT_EQ(event(0).summary.rfind("利用状況取得エラー: spawn: ", 0), 0u) << event(0).summary;
  EXPECT_FALSE(event(0).ok);
  ASSERT_TRUE(pacer_->step());
  ASSERT_TRUE(wait([&] { return events_.size() == 2; }));
  EXPECT_EQ(pacer_->elapsed(), 8000ms);
  // A refresh during the back-off restarts at once.
  trigger_.fire();
  ASSERT_TRUE(logged("[usage] manual refresh during backoff → restart"));
  ASSERT_TRUE(wait([&] { return events_.size() == 3; }));
  EXPECT_EQ(pacer_->elapsed(), 8000ms);
}

// The real claude program, offline: its start screen, then "Unable to connect to Anthropic
// services". That is a failed reading, followed by the back-off.
TEST_F(ClaudeMonitor, TheRealClaudeOfflineIsAFailedReading) {
  const std::string real = std::string(KORVANE_SOURCE_DIR) + "/tests/npm/node_modules/.bin/claude";
  if (!stdfs::exists(real)) GTEST_SKIP() << "run scripts/setup for the real claude program";
  ::setenv("HOME", home().c_str(), 1);
  start(real);
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (event_count() == 0 && std::chrono::steady_clock::now() < until) {
    // Only step once the program has said it cannot connect: the monitor reads until then.
    bool offline;
    {
      std::lock_guard lock(mu_);
      offline = screen_.find("Unable") != std::string::npos;
    }
    if (offline) pacer_->step(50ms);
    else wait([&] { return !events_.empty() || screen_.find("Unable") != std::string::npos; }, 1s);
  }
  ASSERT_GE(event_count(), 1u) << screen_;
  const UsageEvent e = event(0);
  EXPECT_FALSE(e.ok);
  EXPECT_TRUE(e.summary == "利用状況取得エラー: PTY closed" ||
              e.summary == "利用状況取得エラー: Unable to connect to Anthropic services")
      << e.summary;
  // Not a fast loop: the next program starts after the 8-second back-off.
  ASSERT_TRUE(step_until([&] { return spawn_times_.size() >= 2; }));
  EXPECT_EQ(spawn_times_[1] - event_times_[0], 8000ms);
}

}  // namespace
}  // namespace korvane::usage
