/*
 * Checks build_event against real log files in a temporary home, and the monitor loop with a
 * hand-driven clock. The CodexUsage fixture writes logs with chosen modification times, since
 * those times decide which file is searched first; snapshot and window build the JSON lines. The
 * window tests look at labels and rounding, the file tests at which lines and files decide, and
 * the last test drives spawn through a blocked first reading, merged refreshes and one timed wait.
 */
#include "agent_data/codex_usage.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "agent_data/test_support.hpp"
#include "session/runtime.hpp"

namespace korvane::codex_usage {
namespace {

using agent_data::testing::TempHome;
using usage::UsageEvent;

// This is 2025-10-09T08:53:20Z, the same instant as snapshot's default timestamp, so the at field
// can be compared with it.
constexpr std::int64_t kNowS = 1'760'000'000;
constexpr std::int64_t kNow = kNowS * 1000;

std::string snapshot(std::string_view limits, std::string_view ts = "\"2025-10-09T08:53:20Z\"") {
  return "{\"timestamp\":" + std::string(ts) +
         ",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"rate_limits\":" + std::string(limits) + "}}";
}

// resets_in_s is relative to kNowS; without a value the member is left out and no remaining time
// is shown.
std::string window(double pct, std::int64_t minutes, std::optional<std::int64_t> resets_in_s) {
  std::string w = "{\"used_percent\":" + std::to_string(pct) + ",\"window_minutes\":" + std::to_string(minutes);
  if (resets_in_s) w += ",\"resets_at\":" + std::to_string(kNowS + *resets_in_s);
  return w + "}";
}

class CodexUsage : public TempHome {
 protected:
  stdfs::path log(std::string_view rel, const std::vector<std::string>& lines, std::int64_t mtime_ms) {
    // Write first, then set the time: writing would change it again.
    auto p = write_lines(stdfs::path(".codex/sessions") / rel, lines);
    set_mtime(p, mtime_ms);
    return p;
  }
};

TEST_F(CodexUsage, TheNewestSnapshotBecomesTheSummary) {
  log("2025/10/09/rollout-a.jsonl",
      {"{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/w\"}}",
       snapshot("{\"primary\":" + window(12.0, 300, 2 * 3600 + 30 * 60 + 20) +
                ",\"secondary\":" + window(35.5, 10080, 3 * 86400 + 4 * 3600 + 20) + "}"),
       "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\"}}"},
      kNow);
  const UsageEvent e = build_event(home(), kNow);
  // The spare 20 seconds drop out of both remaining times, and 35.5 rounds up to 36.
  EXPECT_EQ(e.summary, "5時間 12% あと 2時間30分 · 週 36% あと 3日4時間");
  EXPECT_EQ(e.raw, "5時間 (300分ウィンドウ): 12.0% 使用\n週 (10080分ウィンドウ): 35.5% 使用");
  EXPECT_EQ(e.at, 1760000000000);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(usage::to_json(e).substr(0, 12), "{\"summary\":\"");
}

TEST_F(CodexUsage, WindowsLabelsAndPercents) {
  // 12.5 shows 13 in the summary because halves round away from zero, while 0.25 prints as 0.2 in
  // the raw text. The last case has no window length and so gives no usage.
  struct Case {
    std::string primary;
    std::string summary, raw;
  } cases[] = {
      {window(150, 1440, std::nullopt), "1日 100%", "1日 (1440分ウィンドウ): 150.0% 使用"},
      {window(99.5, 60, -100), "1時間 100% あと 0分", "1時間 (60分ウィンドウ): 99.5% 使用"},
      {window(12.5, 90, std::nullopt), "90分 13%", "90分 (90分ウィンドウ): 12.5% 使用"},
      {window(0.4, 299, std::nullopt), "299分 0%", "299分 (299分ウィンドウ): 0.4% 使用"},
      {window(0.25, 0, std::nullopt), "0日 0%", "0日 (0分ウィンドウ): 0.2% 使用"},
      {"{\"used_percent\":7,\"window_minutes\":60}", "1時間 7%", "1時間 (60分ウィンドウ): 7.0% 使用"},
      {"{\"used_percent\":10}", "利用状況なし", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // Each file is a second newer than the one before, so the current case is searched first.
    log("d/case" + std::to_string(n) + ".jsonl", {snapshot("{\"primary\":" + c.primary + "}")}, kNow + 1000 * n);
    const UsageEvent e = build_event(home(), kNow);
    EXPECT_EQ(e.summary, c.summary) << c.primary;
    EXPECT_EQ(e.raw, c.raw) << c.primary;
    EXPECT_TRUE(e.ok);
  }
}

TEST_F(CodexUsage, FilesAndLinesThatGiveNothing) {
  const UsageEvent none = build_event(home(), kNow);
  EXPECT_EQ(
      none,
      (UsageEvent{"利用状況なし",
                  "codex のセッションログに rate limit の記録がありません。\ncodex が一度 API を呼ぶと記録されます。",
                  0, false}));
  const std::string good = snapshot("{\"primary\":" + window(20, 300, std::nullopt) + "}");
  log("2025/10/01/old.jsonl", {good}, kNow - 100000);
  // Newer files that decide nothing, or give up at their last mention of rate_limits.
  log("2025/10/02/null.jsonl", {good, snapshot("null")}, kNow - 5000);
  log("2025/10/02/mention.jsonl", {good, "{\"payload\":{\"text\":\"what are rate_limits?\"}}"}, kNow - 4000);
  log("2025/10/02/bad-utf8.jsonl", {good, "\xff"}, kNow - 3000);
  // The 77 stands because none of the later lines decides: both windows null, a percentage of the
  // wrong type, and text that is not JSON.
  log("2025/10/02/both-null.jsonl",
      {snapshot("{\"primary\":" + window(77, 300, std::nullopt) + "}"),
       snapshot("{\"primary\":null,\"secondary\":null}"), snapshot("{\"primary\":{\"used_percent\":\"high\"}}"),
       "{\"rate_limits\": 1} trailing"},
      kNow - 2000);
  EXPECT_EQ(build_event(home(), kNow).summary, "5時間 77%");
  // With that file gone, the three remaining newer ones give nothing and the search falls back to
  // old.jsonl.
  stdfs::remove(home() / ".codex/sessions/2025/10/02/both-null.jsonl");
  EXPECT_EQ(build_event(home(), kNow).summary, "5時間 20%");
  // No timestamp: at 0, still a reading.
  log("2025/10/03/no-ts.jsonl", {"{\"payload\":{\"rate_limits\":{\"primary\":" + window(5, 300, std::nullopt) + "}}}"},
      kNow);
  EXPECT_EQ(build_event(home(), kNow), (UsageEvent{"5時間 5%", "5時間 (300分ウィンドウ): 5.0% 使用", 0, true}));
}

TEST_F(CodexUsage, OnlyEightFilesAndFourLevelsAreSearched) {
  // Folder d lies at depth 4 and is still walked; e at depth 5 is not, so its newer file changes
  // nothing.
  log("a/b/c/d/deep.jsonl", {snapshot("{\"primary\":" + window(40, 300, std::nullopt) + "}")}, kNow);
  EXPECT_TRUE(build_event(home(), kNow).ok);
  log("a/b/c/d/e/deeper.jsonl", {snapshot("{\"primary\":" + window(50, 300, std::nullopt) + "}")}, kNow + 1000);
  EXPECT_EQ(build_event(home(), kNow).summary, "5時間 40%");
  // Eight newer files without a snapshot use up the search, leaving deep.jsonl ninth and unread.
  for (int i = 0; i < 8; ++i) log("new/" + std::to_string(i) + ".jsonl", {"{}"}, kNow + 10000 + i);
  EXPECT_FALSE(build_event(home(), kNow).ok);
}

// The monitor against fixture logs: a reading at once, one per refresh, one per 60 s.
TEST_F(CodexUsage, MonitorReadsAtOnceOnRefreshAndEveryMinute) {
  log("2025/10/09/r.jsonl", {snapshot("{\"primary\":" + window(12, 300, std::nullopt) + "}")}, kNow);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<UsageEvent> events;
  std::vector<std::string> lines;
  auto pacer = std::make_shared<usage::ManualPacer>();
  usage::Wakeup trigger;
  bool reading = false, release = false;
  int reads = 0;
  {
    // Declared after the mutex, the events and the trigger, so it is destroyed before the objects
    // its task refers to.
    session::Runtime runtime(2, 1);
    MonitorDeps deps;
    deps.pacer = pacer;
    deps.trigger = &trigger;
    // The first reading holds until the test has fired its refreshes: they all fall into it.
    deps.read = [&, this] {
      std::unique_lock lock(mu);
      if (++reads == 1) {
        reading = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      }
      // The log files are read without holding the mutex the test thread waits on.
      lock.unlock();
      return build_event(home(), kNow);
    };
    deps.emit = [&](const UsageEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
      cv.notify_all();
    };
    deps.log = [&](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
    spawn(runtime, deps);
    const auto wait_events = [&](std::size_t n) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= n; });
    };
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return reading; }));
    }
    // Three refreshes during a reading give one more reading, at once.
    trigger.fire();
    trigger.fire();
    trigger.fire();
    {
      std::lock_guard lock(mu);
      release = true;
      cv.notify_all();
    }
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(events[0].summary, "5時間 12%");
    ASSERT_TRUE(wait_events(2));
    // Lets the pending wait run out without real time passing; the elapsed 60 s show that the
    // refresh used none.
    ASSERT_TRUE(pacer->step());
    ASSERT_TRUE(wait_events(3));
    EXPECT_EQ(pacer->elapsed(), std::chrono::seconds(60));
    std::lock_guard lock(mu);
    // Exactly three: the first reading, one for the three merged refreshes and one for the timer.
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(lines, (std::vector<std::string>{"[codex-usage] 5時間 12%", "[codex-usage] manual refresh requested",
                                               "[codex-usage] 5時間 12%", "[codex-usage] 5時間 12%"}));
  }
}

}  // namespace
}  // namespace korvane::codex_usage
