/*
 * Drives the commands by name through the full command table and compares the reply texts, so key
 * order, escaping and error wording are fixed along with the values. The tests write agent files
 * under a temporary home and then call rows with JSON arguments. Emitted events wait in the
 * application's queue, so the monitor and librarian tests attach a fake host and pump it before
 * they look at any. The refresh triggers are reached through free functions and not through the
 * fixture, so the refresh test empties them before it checks them.
 */
#include "app/agent_data_rows.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_data/codex_usage.hpp"
#include "agent_data/usage.hpp"
#include "app/call_test_support.hpp"
#include "app/test_host.hpp"
#include "commands/test_env.hpp"

namespace korvane::app {
namespace {

using namespace korvane::commands::testing;

class AgentDataRows : public TempHome {
 public:
  Reply call(const std::string& name, const std::string& args) {
    // Parses the argument text first, so a malformed literal throws in the test itself and never
    // reaches the row.
    return testing::call_row(table_, app_, Call{name, nlohmann::json::parse(args), Caller{}});
  }
  void transcript(const stdfs::path& rel, const std::string& body, std::int64_t mtime_s) {
    write_file(home_ / rel, body);
    // Runs after the write, which would otherwise leave the current time on the file. The sessions
    // reply reports this time in milliseconds: 1735700000 comes back as updated_ms 1735700000000.
    struct timespec ts[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ::utimensat(AT_FDCWD, (home_ / rel).c_str(), ts, 0);
  }
  const CommandTable table_{command_rows()};
  // Has no host at first, so events are dropped. A test that attaches a FakeHost must detach it
  // before it ends: the core keeps a raw pointer, and this member outlives the test's local host.
  AppHandle app_{std::make_shared<Runtime>(1, 2)};
};

TEST_F(AgentDataRows, RowsAndWhereTheyRun) {
  const std::pair<const char*, RunMode> rows[] = {{"history_sessions", RunMode::Pool},
                                                  {"history_previews", RunMode::Pool},
                                                  {"codex_usage_now", RunMode::Main},
                                                  {"refresh_usage", RunMode::Main}};
  for (const auto& [name, mode] : rows) {
    const CommandRow* row = table_.find(name);
    // Has to stop the test when the row is absent, because the next line dereferences the pointer.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->mode, mode) << name;
  }
}

TEST_F(AgentDataRows, HistoryAnswersThroughTheTable) {
  // Transcripts of both agents as they lie on disk.
  transcript(
      ".claude/projects/-work-app/5f1c.jsonl",
      "{\"type\":\"summary\",\"summary\":\"x\"}\n"
      "{\"cwd\":\"/work/app\",\"sessionId\":\"5f1c\",\"timestamp\":\"2025-01-01T09:00:00+09:00\",\"type\":\"user\","
      "\"message\":{\"role\":\"user\",\"content\":\"fix the build\"}}\n"
      "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"thinking\",\"thinking\":\"...\"},"
      "{\"type\":\"text\",\"text\":\"The build   passes\\nnow.\"}]}}\n",
      1735700000);
  // The body holds no session id, so the expected one can only come from the end of the file name,
  // after the start time. The first timestamp, 00:02:00Z, is 120 seconds after 1735689600 and
  // gives started_at 1735689720000.
  transcript(
      ".codex/sessions/2025/01/01/rollout-2025-01-01T00-02-00-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl",
      "{\"timestamp\":\"2025-01-01T00:02:00.000Z\",\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/work/app\"}}\n"
      "{\"timestamp\":\"2025-01-01T00:02:05Z\",\"type\":\"response_item\",\"payload\":{\"type\":\"message\","
      "\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"list files\"}]}}\n",
      1735700100);
  // The Codex session comes first, being the later one both in start and in update. The Claude
  // start of 09:00 at +09:00 is midnight UTC, hence 1735689600000. Its preview passes over the
  // thinking block and joins the run of spaces and the line break into single spaces.
  EXPECT_EQ(call("history_sessions", R"({"cwds":["/work/app"]})"),
            Reply(R"([{"cwd":"/work/app","agent":"codex","session_id":"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)"
                  R"("started_at":1735689720000,"updated_ms":1735700100000,"preview":"list files","label":"app"},)"
                  R"({"cwd":"/work/app","agent":"claude","session_id":"5f1c","started_at":1735689600000,)"
                  R"("updated_ms":1735700000000,"preview":"The build passes now.","label":"app"}])"));
  // A null limit must act like an absent one; the two replies are compared by length.
  EXPECT_EQ(call("history_sessions", R"({"cwds":["/work/app"],"limit":null})")->size(),
            call("history_sessions", R"({"cwds":["/work/app"]})")->size());
  // The start times need not be exact: the Claude request is 60 seconds after its session's start,
  // the Codex one 120 seconds before. The answer repeats the requested time, not the session's. A
  // request may also be an array in the order cwd, agent, started_at, and one that matches nothing
  // still gets an entry with nulls, so answers line up with requests.
  EXPECT_EQ(
      call("history_previews",
           R"({"reqs":[{"cwd":"/work/app","agent":"claude","started_at":1735689660000},)"
           R"(["/work/app","codex",1735689600000],{"cwd":"/else","agent":"claude","started_at":1}]})"),
      Reply(R"([{"cwd":"/work/app","started_at":1735689660000,"text":"The build passes now.","role":"assistant"},)"
            R"({"cwd":"/work/app","started_at":1735689600000,"text":"list files","role":"user"},)"
            R"({"cwd":"/else","started_at":1,"text":null,"role":null}])"));
  EXPECT_EQ(call("history_previews", R"({"reqs":[]})"), Reply("[]"));

  // Both are refused while the arguments are decoded, and the message names the key at fault.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"cwds":["/a"],"limit":-1})",
       "invalid args `limit` for command `history_sessions`: invalid value: integer `-1`, expected u64"},
      {R"({"limit":3})",
       "invalid args `cwds` for command `history_sessions`: command history_sessions missing required key cwds"},
  };
  for (const auto& [args, error] : refusals) EXPECT_EQ(call("history_sessions", args), Reply(std::unexpected(error)));
  // Field names inside a request are snake_case only: startedAt does not count as started_at.
  EXPECT_EQ(call("history_previews", R"({"reqs":[{"cwd":"/a","agent":"claude","startedAt":1}]})"),
            Reply(std::unexpected("invalid args `reqs` for command `history_previews`: missing field `started_at`")));
  EXPECT_EQ(call("history_previews", R"({"reqs":[["/a","claude"]]})"),
            Reply(std::unexpected("invalid args `reqs` for command `history_previews`: invalid length 2, expected "
                                  "struct PreviewReq with 3 elements")));
}

TEST_F(AgentDataRows, CodexUsageNowAndRefresh) {
  // With no Codex logs in the temporary home the reply is still a success; the lack of data shows
  // in ok false and at 0.
  EXPECT_EQ(call("codex_usage_now", "{}"),
            Reply(R"({"summary":"利用状況なし","raw":"codex のセッションログに rate limit の記録がありません。\ncodex )"
                  R"(が一度 API を呼ぶと記録されます。","at":0,"ok":false})"));
  (void)usage::refresh_trigger().take();
  (void)codex_usage::refresh_trigger().take();
  // The two takes above emptied the triggers, so the true values below can only come from this
  // call. No monitor is started here, so each fire stays pending until it is taken.
  EXPECT_EQ(call("refresh_usage", "{}"), Reply("null"));
  EXPECT_TRUE(usage::refresh_trigger().take());
  EXPECT_TRUE(codex_usage::refresh_trigger().take());
}

// The start-up hook's two monitors report through the application handle, and refresh_usage
// wakes both.
TEST_F(AgentDataRows, MonitorsEmitThroughTheAppHandleAndRefreshWakesBoth) {
  // Points at a program that does not exist, so the Claude monitor reports a spawn error and no
  // real agent is run.
  ScopedEnv claude("KORVANE_CLAUDE_BIN", (home_ / "no-claude").string());
  // The timestamp is 1760000000 seconds after the epoch, which becomes `at` in milliseconds, and
  // the 300-minute window is shown as 5 hours.
  write_file(home_ / ".codex/sessions/2025/10/09/r.jsonl",
             "{\"timestamp\":\"2025-10-09T08:53:20Z\",\"payload\":{\"rate_limits\":{\"primary\":"
             "{\"used_percent\":12.0,\"window_minutes\":300}}}}\n");
  testing::FakeHost host;
  app_.attach_host(&host);
  StartupServices services;
  add_usage_monitors(services);
  // Calls the two stored services, which start the monitors on the runtime of app_.
  ASSERT_TRUE(setup_app(app_, services));
  const auto count = [&](std::string_view name) {
    return std::count_if(host.events_.begin(), host.events_.end(), [&](const Event& e) { return e.name == name; });
  };
  // Pumps the fake main loop until both counts are reached or 20 seconds have passed. The monitors
  // emit from runtime threads, but their events reach the host only through work posted to this
  // loop, so waiting without pumping would never see them.
  const auto pump_until = [&](long updated, long codex) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      host.pump();
      if (count("usage://updated") >= updated && count("usage://codex") >= codex) return true;
      std::this_thread::yield();
    }
    return false;
  };
  ASSERT_TRUE(pump_until(1, 1));
  // Looks at every event so far, since a monitor may have sent more than one by now.
  for (const auto& e : host.events_) {
    auto v = nlohmann::json::parse(e.payload_json);
    if (e.name == "usage://codex") {
      EXPECT_EQ(e.payload_json,
                R"({"summary":"5時間 12%","raw":"5時間 (300分ウィンドウ): 12.0% 使用","at":1760000000000,"ok":true})")
          << "keys in their order";
      EXPECT_EQ(v["summary"], "5時間 12%");
      EXPECT_EQ(v["at"], 1760000000000);
      EXPECT_EQ(v["ok"], true);
    } else {
      // rfind from position 0 tests for a prefix; the rest of the text is the system's own error
      // message and is left open.
      EXPECT_EQ(v["summary"].get<std::string>().rfind("利用状況取得エラー: spawn: ", 0), 0u) << e.payload_json;
      EXPECT_EQ(v["ok"], false);
    }
  }
  // Both monitors now wait (60 s, and the 8-second back-off): the refresh ends both waits.
  const auto updated = count("usage://updated"), codex = count("usage://codex");
  EXPECT_EQ(call("refresh_usage", "{}"), Reply("null"));
  ASSERT_TRUE(pump_until(updated + 1, codex + 1));
  app_.detach_host();
}

TEST_F(AgentDataRows, MemoryHubAnswersThroughTheTable) {
  write_file(home_ / ".claude/dev-memory/a.md", "---\nname: alpha\ndescription: [t] d\n---\n[[b]]\n");
  auto tree = call("memory_hub_scan", "{}");
  // Must stop here on an error, because the reply is dereferenced below.
  ASSERT_TRUE(tree) << tree.error();
  const auto v = nlohmann::json::parse(*tree);
  EXPECT_EQ(v["total"], 1);
  // The link is listed although no b.md exists. The braces build a one-element array, not a plain
  // string.
  EXPECT_EQ(v["global"]["entries"][0]["links"], nlohmann::json({"b"}));
  // Checked on the raw text, because parsing into nlohmann::json sorts the keys and would hide
  // their order.
  EXPECT_TRUE(tree->starts_with(R"J({"global":{"key":"global","label":"共有 (global)",)J")) << "keys in their order";
  const std::string mem = (home_ / ".claude/dev-memory/a.md").string();
  EXPECT_EQ(call("memory_hub_read", nlohmann::json({{"path", mem}}).dump()),
            Reply(nlohmann::json("---\nname: alpha\ndescription: [t] d\n---\n[[b]]\n").dump()));
  EXPECT_EQ(call("memory_hub_build", "{}"),
            Reply(nlohmann::json((home_ / ".claude/memory-hub/HUB.md").string()).dump()));
  // A tab that was never written reads as an empty text and not as an error, so this has to come
  // before the write.
  EXPECT_EQ(call("memory_hub_tab_read", R"({"id":"t_1"})"), Reply(R"("")"));
  EXPECT_EQ(call("memory_hub_tab_write", R"({"id":"t_1","html":"<p>"})"),
            Reply(nlohmann::json((home_ / ".claude/memory-hub/tabs/t_1.html").string()).dump()));
  EXPECT_EQ(call("memory_hub_tab_read", R"({"id":"t_1"})"), Reply(R"("<p>")"));
  EXPECT_EQ(call("memory_hub_tab_delete", R"({"id":"t_1"})"), Reply("null"));
  // The id becomes the file name, as t_1 became t_1.html above, so a dot is refused while the
  // underscore passes.
  EXPECT_EQ(call("memory_hub_tab_read", R"({"id":"a.b"})").error(), "タブidに使えない文字が含まれています");
  // The order matters from here on: the status is false in a fresh home and turns true only
  // through the apply between the two checks.
  EXPECT_EQ(call("memory_rules_status", "{}"), Reply("false"));
  EXPECT_EQ(call("memory_rules_apply", R"({"enable":true})"), Reply("true"));
  EXPECT_EQ(call("memory_rules_status", "{}"), Reply("true"));
  EXPECT_EQ(call("memory_rules_write", R"({"content":"r"})"), Reply("null"));
  EXPECT_EQ(call("memory_rules_read", "{}"), Reply(R"("r")"));
  EXPECT_EQ(call("memory_onboarded", "{}"), Reply("false"));
  EXPECT_EQ(call("memory_mark_onboarded", "{}"), Reply("null"));
  EXPECT_EQ(call("memory_onboarded", "{}"), Reply("true"));
  // The integer 1 is not taken as true; decoding refuses it before the rules are touched.
  EXPECT_EQ(call("memory_rules_apply", R"({"enable":1})").error(),
            "invalid args `enable` for command `memory_rules_apply`: invalid type: integer `1`, expected a boolean");
}

TEST_F(AgentDataRows, LibrarianRunsOnThePoolAndSendsProgress) {
  // A fixture program plays the agent, so the answers and session ids below are fixed.
  ScopedEnv bin("KORVANE_CLAUDE_BIN", std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/fake_agent_claude");
  ScopedEnv log("FAKE_AGENT_LOG", (root_ / "fake.jsonl").string());
  stdfs::create_directories(home_ / ".claude");
  for (const char* name : {"memory_ask", "memory_generate_initial"}) EXPECT_EQ(table_.find(name)->mode, RunMode::Pool);
  EXPECT_EQ(
      call("memory_ask", R"({"question":"q"})"),
      Reply(R"({"answer":"司書の回答: q","session_id":"fake-librarian-1","is_error":false,"needs_session":false})"));
  // The given session comes back unchanged, and an answer that asks for a spawn is reduced to its
  // text, with needs_session set.
  EXPECT_EQ(call("memory_ask", R"({"question":"/spawn x","sessionId":"s2"})"),
            Reply(R"({"answer":"x","session_id":"s2","is_error":false,"needs_session":true})"));
  // A null sessionId starts a session just as an absent one does.
  EXPECT_EQ(call("memory_ask", R"({"question":"q","sessionId":null})")->find("fake-librarian-1") != std::string::npos,
            true);
  EXPECT_EQ(call("memory_ask", R"({"sessionId":"s"})").error(),
            "invalid args `question` for command `memory_ask`: command memory_ask missing required key question");

  testing::FakeHost host;
  app_.attach_host(&host);
  EXPECT_EQ(
      call("memory_generate_initial", "{}"),
      Reply(
          R"({"answer":"- **fake-first-run**","session_id":"fake-librarian-1","is_error":false,"needs_session":false})"));
  // The call returned only after the run had ended, so all its progress events are queued by now,
  // and one drain takes the whole queue.
  host.pump();
  std::vector<int> phases;
  for (const auto& e : host.events_) {
    if (e.name != "memory://progress") continue;
    phases.push_back(nlohmann::json::parse(e.payload_json)["phase"].get<int>());
  }
  // Phases may repeat but never go back, and they arrive in the order in which they were emitted.
  EXPECT_EQ(phases, (std::vector<int>{1, 1, 2, 3, 4, 4}));
  app_.detach_host();
  EXPECT_TRUE(stdfs::exists(home_ / ".claude/dev-memory/fake-first-run.md"));
}

}  // namespace
}  // namespace korvane::app
