/*
 * Checks the librarian at two levels. The first tests call the parsing, shortening and progress
 * functions directly with fixed inputs. The fixture tests run a fake program as a real child,
 * steer it through environment variables, and read its start log to verify arguments, folder,
 * standard input and process group. Generation tests also collect the progress events in a sink
 * shared with the reader thread. A last test uses the real program when it is installed and is
 * skipped otherwise.
 */
#include "agent_data/librarian.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "agent_data/test_support.hpp"

namespace korvane::librarian {
namespace {

using agent_data::testing::TempHome;
using namespace std::chrono_literals;

const std::string kFake = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/fake_agent_claude";

TEST(Librarian, MarkerRuleAndDefaults) {
  struct Case {
    nlohmann::json out;
    AskResp want;
  };
  // The third case pins what is stripped around the marker: blanks and line breaks go, but a tab
  // ends the stripping and stays. The last two show that values of the wrong type, or an array in
  // place of an object, give defaults instead of an exception.
  const std::vector<Case> cases = {
      {{{"result", "@@SPAWN@@\nfix the build."}, {"session_id", "s"}, {"is_error", false}},
       {"fix the build.", "s", false, true}},
      {{{"result", "@@SPAWN@@"}}, {"", "", false, true}},
      {{{"result", " \n @@SPAWN@@ \r\n\tx"}}, {"\tx", "", false, true}},
      {{{"result", "  plain"}, {"is_error", true}}, {"  plain", "", true, false}},
      {{{"result", 5}, {"session_id", nullptr}, {"is_error", "yes"}}, {"", "", false, false}},
      {nlohmann::json::array({1}), {"", "", false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_answer(c.out), c.want) << c.out.dump();
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(to_json(AskResp{"a", "", false, true}).dump(),
            R"({"answer":"a","session_id":"","is_error":false,"needs_session":true})");
}

TEST(Librarian, StderrNoteKeepsWholeCharacters) {
  EXPECT_EQ(stderr_note(" \n "), "");
  EXPECT_EQ(stderr_note("  oops \n"), "\n[stderr] oops");
  const std::string tail(499, 'b');
  // 2,000 bytes whose 500th byte from the end is inside a three-byte character.
  const std::string err = std::string(1498, 'a') + "あ" + tail;
  ASSERT_EQ(err.size(), 2000u);
  // The cut at offset 1500 hits the last byte of the character at 1498 to 1500, so the whole
  // character is dropped and 499 bytes remain instead of 500.
  EXPECT_EQ(stderr_note(err), "\n[stderr] " + tail);
  // With single-byte characters nothing needs skipping, and exactly 500 bytes are kept.
  EXPECT_EQ(stderr_note(std::string(1500, 'a') + std::string(500, 'c')), "\n[stderr] " + std::string(500, 'c'));
}

TEST(Librarian, ShortTargetsAndMemoryNames) {
  EXPECT_EQ(short_target(""), "");
  EXPECT_EQ(short_target("/Users/a/.claude/dev-memory/foo.md"), "dev-memory/foo.md");
  EXPECT_EQ(short_target("/foo.md"), "/foo.md");
  EXPECT_EQ(short_target("foo.md"), "foo.md");
  EXPECT_EQ(short_target("a//b/"), "a/b");
  // 30 + 1 + 17 makes the 48 characters allowed; the remaining 12 are replaced by the ellipsis.
  EXPECT_EQ(short_target("/x/" + std::string(30, 'd') + "/" + std::string(29, 'f')),
            std::string(30, 'd') + "/" + std::string(17, 'f') + "…");
  // Four kanji and the slash count as 5 characters, leaving room for 43 more. A limit in bytes
  // would cut earlier, since each kanji takes three.
  EXPECT_EQ(short_target("/x/記憶記憶/" + std::string(60, 'z')), "記憶記憶/" + std::string(43, 'z') + "…");
  EXPECT_EQ(memory_name("/a/b/note.md"), "note");
  EXPECT_EQ(memory_name("/a/b.c/x.tar.gz"), "x.tar");
  EXPECT_EQ(memory_name("/a/.hidden"), ".hidden");
  // No dot at all: the whole file name is the memory name.
  EXPECT_EQ(memory_name("/a/plain"), "plain");
  EXPECT_EQ(memory_name("/"), "/");
}

TEST(Librarian, ProgressFollowsTheToolsUsed) {
  auto shared = std::make_shared<SharedRun>();
  ProgressState s(shared, std::chrono::steady_clock::now());
  std::vector<MemoryProgress> sent;
  // Called synchronously by emit on this thread, so the vector needs no lock.
  const EmitProgress send = [&](const MemoryProgress& p) -> Result<void> {
    sent.push_back(p);
    return {};
  };
  const auto tool = [](std::string name, nlohmann::json input) {
    return nlohmann::json{{"type", "tool_use"}, {"name", name}, {"input", input}};
  };
  struct Step {
    nlohmann::json block;
    int phase;
    std::string detail;
  };
  // The steps run in order on one ProgressState, so each expectation depends on those before it.
  // The read in the project's memory folder is level 1 by itself, yet the phase stays 2. The null
  // "file_path" hides the "path" beside it, hence the bare "Grep ". The first text leaves phase 1
  // alone because nothing has been written; blank text has no effect even after a write.
  const std::vector<Step> steps = {
      {{{"type", "text"}, {"text", "thinking"}}, 1, "司書を起動しました"},
      {tool("Glob", {{"pattern", "*.md"}}), 1, "Glob *.md"},
      {tool("Read", {{"file_path", "/h/.claude/projects/p/x.jsonl"}}), 2, "Read p/x.jsonl"},
      {tool("Read", {{"file_path", "/h/.claude/projects/p/memory/m.md"}}), 2, "Read memory/m.md"},
      {tool("Grep", {{"file_path", nullptr}, {"path", "/h/.claude/dev-memory"}}), 2, "Grep "},
      {tool("Bash", {{"command", "ls"}}), 2, "Bash "},
      {tool("Write", {{"path", 3}}), 3, " を書き込み"},
      {tool("Edit", {{"file_path", "/h/.claude/dev-memory/a.md"}}), 3, "dev-memory/a.md を書き込み"},
      {tool("Edit", {{"file_path", "/h/.claude/dev-memory/a.md"}}), 3, "dev-memory/a.md を書き込み"},
      {tool("Write", {{"file_path", "/h/.claude/dev-memory/b.md"}}), 3, "dev-memory/b.md を書き込み"},
      {tool("Read", {{"file_path", "/h/.claude/dev-memory"}}), 3, "Read .claude/dev-memory"},
      {{{"type", "text"}, {"text", "  "}}, 3, "Read .claude/dev-memory"},
      {{{"type", "text"}, {"text", "done"}}, 4, "作成した記憶をまとめています"},
  };
  for (const auto& step : steps) {
    s.observe_block(step.block);
    s.emit(send);
    EXPECT_EQ(s.phase(), step.phase) << step.block.dump();
    EXPECT_EQ(s.detail(), step.detail) << step.block.dump();
  }
  // a.md was edited twice but is listed once, and the Write whose path is a number raised the
  // phase without adding an entry.
  EXPECT_EQ(shared->created, (std::vector<std::string>{"/h/.claude/dev-memory/a.md", "/h/.claude/dev-memory/b.md"}));
  EXPECT_EQ(sent.back().created, 2u);
  EXPECT_EQ(sent.back().phase_label, "まとめています");
  // Index 2 is the read of the project's log file, the first step to reach phase 2.
  EXPECT_EQ(sent[2].phase_label, "プロジェクトの状況を把握中");
  // The empty id must not take the slot, and the second real id must not replace the first.
  s.record_session("");
  s.record_session("first");
  s.record_session("second");
  EXPECT_EQ(shared->session_id, "first");
}

// Points the librarian at the fake program inside a temporary home. The environment belongs to the
// whole process, so each test's settings must be undone before the next one runs.
class LibrarianRun : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // The child is started in this folder, so it has to exist before any run.
    std::filesystem::create_directories(home() / ".claude");
    log_ = home() / "fake.jsonl";
    ::setenv("KORVANE_CLAUDE_BIN", kFake.c_str(), 1);
    ::setenv("FAKE_AGENT_LOG", log_.c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    // Includes variables that only single tests set, so those tests need no cleanup of their own,
    // even when an assertion ends them early.
    for (const char* name :
         {"KORVANE_CLAUDE_BIN", "FAKE_AGENT_LOG", "FAKE_AGENT_PRINT_OUT", "FAKE_AGENT_PRINT_ERR",
          "FAKE_AGENT_PRINT_SLEEP", "FAKE_AGENT_PRINT_CHILD", "FAKE_AGENT_PRINT_CODE", "FAKE_AGENT_PRINT_STREAM"}) {
      ::unsetenv(name);
    }
    TempHome::TearDown();
  }
  // The log holds one JSON line per start of the fake program and the last line is the most recent
  // run. An empty log would make the parse throw.
  nlohmann::json last_start() {
    std::ifstream in(log_);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return nlohmann::json::parse(last);
  }
  // Writes the scripted events to a file and returns its path, the value that
  // FAKE_AGENT_PRINT_STREAM takes.
  std::filesystem::path stream(const std::vector<std::string>& lines) { return write_lines("stream.jsonl", lines); }
  std::filesystem::path log_;
};

TEST_F(LibrarianRun, AsksInTheClaudeFolderAndResumes) {
  auto first = ask_blocking(home(), "MCPの話は?", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (AskResp{"司書の回答: MCPの話は?", "fake-librarian-1", false, false}));
  auto start = last_start();
  EXPECT_EQ(start["cwd"], (home() / ".claude").string());
  EXPECT_EQ(start["stdin"], "/dev/null");
  // A pid equal to the group id means the child leads its own group, which killing by negative pid
  // relies on.
  EXPECT_EQ(start["pid"], start["pgid"]);
  const auto argv = start["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(argv, ask_args(home(), "MCPの話は?", std::nullopt));
  // The logged arguments leave out the program name, so index 5 is the value after
  // --append-system-prompt.
  ASSERT_EQ(argv.size(), 15u);
  EXPECT_EQ(argv[5], ask_system_prompt());
  EXPECT_TRUE(ask_system_prompt().find("【作業セッションの判定】") != std::string::npos);

  // An empty session id must not add --resume, and an empty question must still be passed as an
  // argument, or those after it would shift.
  auto empty = ask_blocking(home(), "", std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(last_start()["argv"].size(), 15u);
  EXPECT_EQ(last_start()["argv"][1], "");

  // Covers both the marker and resuming: the reply comes back without the marker, with
  // needs_session set and the resumed id kept. --resume and its value follow the --add-dir pair,
  // at 15 and 16.
  auto next = ask_blocking(home(), "/spawn ビルドを直すセッションを用意します。", std::string("s-9"));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (AskResp{"ビルドを直すセッションを用意します。", "s-9", false, true}));
  const auto resumed = last_start()["argv"].get<std::vector<std::string>>();
  ASSERT_EQ(resumed.size(), 17u);
  EXPECT_EQ(resumed[13], "--add-dir");
  EXPECT_EQ(resumed[15], "--resume");
  EXPECT_EQ(resumed[16], "s-9");
}

TEST_F(LibrarianRun, OutputThatIsNotOneJsonValue) {
  ::setenv("FAKE_AGENT_PRINT_OUT", "  not json\n", 1);
  ::setenv("FAKE_AGENT_PRINT_ERR", std::string(1500, 'e').append(500, 'E').c_str(), 1);
  auto r = ask_blocking(home(), "q", std::nullopt);
  ASSERT_FALSE(r);
  // Column 2 counts from the trimmed text, while the output quoted at the end still has its
  // leading blanks and newline. Of the 2,000 bytes of standard error only the last 500 appear.
  EXPECT_EQ(r.error(), "claude 出力の解析失敗: expected ident at line 1 column 2\n[stderr] " + std::string(500, 'E') +
                           "\n  not json\n");
  ::setenv("FAKE_AGENT_PRINT_OUT", "", 1);
  ::unsetenv("FAKE_AGENT_PRINT_ERR");
  // Without standard error there is no note, and empty output leaves just the separating newline
  // at the end.
  EXPECT_EQ(ask_blocking(home(), "q", std::nullopt).error(),
            "claude 出力の解析失敗: EOF while parsing a value at line 1 column 0\n");
}

TEST_F(LibrarianRun, FailedExitWithValidJsonIsAnAnswer) {
  ::setenv("FAKE_AGENT_PRINT_OUT", R"({"result":"x","is_error":true})", 1);
  ::setenv("FAKE_AGENT_PRINT_CODE", "3", 1);
  // Exit code 3 plays no part; the failure shows only through is_error.
  EXPECT_EQ(ask_blocking(home(), "q", std::nullopt).value(), (AskResp{"x", "", true, false}));
}

TEST_F(LibrarianRun, TimeLimitKillsTheWholeGroup) {
  ::setenv("FAKE_AGENT_PRINT_SLEEP", "60", 1);
  ::setenv("FAKE_AGENT_PRINT_CHILD", "1", 1);
  const auto t0 = std::chrono::steady_clock::now();
  // The limit leaves the fake program time to start and log itself on a loaded machine; its
  // 60 s sleep still decides the outcome.
  auto r = ask_blocking(home(), "q", std::nullopt, {3s, 20ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "応答がありませんでした (タイムアウト)");
  // Well below the 60 s sleep, so the call cannot have waited for the program to finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  const int pgid = last_start()["pgid"].get<int>();
  // Killed members linger as zombies until their new parent reaps them.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::kill(-pgid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Signal 0 delivers nothing and only tests for existence; it fails once the group has no
  // members.
  EXPECT_NE(::kill(-pgid, 0), 0) << "a member of the run's group is still alive";

  ::setenv("FAKE_AGENT_PRINT_ERR", "still thinking\n", 1);
  // What was written before the kill still reaches the message, because the readers are joined on
  // a time-out too.
  EXPECT_EQ(ask_blocking(home(), "q", std::nullopt, {3s, 20ms}).error(),
            "応答がありませんでした (タイムアウト)\n[stderr] still thinking");
}

// A process left behind in the group would keep the pipes open and the readers waiting. The answer
// comes quickly only because poll_child kills the group once the child has exited.
TEST_F(LibrarianRun, LeftoverChildDoesNotHoldTheAnswer) {
  ::setenv("FAKE_AGENT_PRINT_CHILD", "1", 1);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ask_blocking(home(), "q", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

TEST_F(LibrarianRun, StartFailures) {
  ::setenv("KORVANE_CLAUDE_BIN", "", 1);
  EXPECT_TRUE(ask_blocking(home(), "q", std::nullopt).error().starts_with("claude 起動失敗: No such file"));
  // The null callback is allowed, and the start fails before any progress is sent.
  EXPECT_TRUE(generate_initial_blocking(home(), nullptr).error().starts_with("claude 起動失敗: "));
  ::setenv("KORVANE_CLAUDE_BIN", (home() / "missing").c_str(), 1);
  EXPECT_TRUE(ask_blocking(home(), "q", std::nullopt).error().starts_with("claude 起動失敗: "));
  // The program is still set to a missing path here, so this message also shows that the home is
  // checked before the start.
  EXPECT_EQ(ask_blocking(std::filesystem::path(), "q", std::nullopt).error(), "no home dir");
  EXPECT_EQ(generate_initial_blocking(std::filesystem::path(), nullptr).error(), "no home dir");
}

// Adds a sink for progress events, which the stream reader fills from its own thread while the
// test reads them from this one.
class GenerateRun : public LibrarianRun {
 protected:
  struct Sink {
    std::mutex mu;
    std::vector<nlohmann::ordered_json> events;
  };
  // The sink is shared: after a time-out the stream reader may still send while it winds down.
  Result<AskResp> run(Limits limits = {kGenerateTimeout, 20ms}) {
    // Each run gets a fresh sink, so late events of an earlier timed-out run go to the old one,
    // which its callback keeps alive.
    sink_ = std::make_shared<Sink>();
    return generate_initial_blocking(
        home(),
        [sink = sink_](const MemoryProgress& p) -> Result<void> {
          std::lock_guard lock(sink->mu);
          sink->events.push_back(to_json(p));
          return {};
        },
        limits);
  }
  // Returns a copy made under the lock, so callers can go through it while a detached reader is
  // still adding events.
  std::vector<nlohmann::ordered_json> events() {
    std::lock_guard lock(sink_->mu);
    return sink_->events;
  }
  std::vector<std::pair<int, std::string>> phases() {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& e : events()) out.emplace_back(e["phase"].get<int>(), e["detail"].get<std::string>());
    return out;
  }
  std::shared_ptr<Sink> sink_;
};

TEST_F(GenerateRun, FollowsTheStreamToTheResult) {
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (AskResp{"- **fake-first-run**", "fake-librarian-1", false, false}));
  const std::string dev = (home() / ".claude/dev-memory").string();
  // The first entry is sent before any output is read. The last two share phase 4: one comes from
  // the closing text, the other from the result event.
  EXPECT_EQ(phases(), (std::vector<std::pair<int, std::string>>{{1, "司書を起動しました"},
                                                                {1, "Grep .claude/dev-memory"},
                                                                {2, "Glob .claude/projects"},
                                                                {3, "dev-memory/fake-first-run.md を書き込み"},
                                                                {4, "作成した記憶をまとめています"},
                                                                {4, "完了"}}));
  EXPECT_EQ(events().back()["created"], 1);
  EXPECT_EQ(events().back()["phase_label"], "まとめています");
  std::vector<std::string> keys;
  const auto first = events()[0];
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // Fixes the key order as well as the names.
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "phase_label", "detail", "created", "elapsed_ms"}));
  const auto argv = last_start()["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(argv, generate_args(home()));
  // One place further than in a question run, because --verbose comes before it.
  EXPECT_EQ(argv[6], std::string(librarian_prompt()));
  EXPECT_EQ(last_start()["stdin"], "/dev/null");
}

TEST_F(GenerateRun, SystemAndResultOnlySendTwoEvents) {
  ::setenv("FAKE_AGENT_PRINT_STREAM",
           stream({R"({"type":"system","session_id":"sys-1"})", "garbage", R"({"type":"other"})",
                   R"({"type":"result","result":"ok"})"})
               .c_str(),
           1);
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (AskResp{"ok", "sys-1", false, false}));
  // Neither the system event, the unparsable line nor the unknown type sends progress; only the
  // start and the result do. The phase therefore jumps from 1 to 4.
  EXPECT_EQ(phases(), (std::vector<std::pair<int, std::string>>{{1, "司書を起動しました"}, {4, "完了"}}));
  EXPECT_EQ(events()[0]["created"], 0);
}

TEST_F(GenerateRun, EndWithoutAResultIsAnError) {
  ::setenv(
      "FAKE_AGENT_PRINT_STREAM",
      stream(
          {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"/m/a.md"}}]}})"})
          .c_str(),
      1);
  ::setenv("FAKE_AGENT_PRINT_ERR", "boom", 1);
  // The write to a.md was recorded, yet a program that ends by itself without a result event is an
  // error. Partial success exists only for time-outs.
  EXPECT_EQ(run().error(), "claude の結果が取得できませんでした\n[stderr] boom");
}

TEST_F(GenerateRun, TimeLimitGivesPartialSuccessOrNothing) {
  ::setenv(
      "FAKE_AGENT_PRINT_STREAM",
      stream(
          {R"({"type":"system","session_id":"s-t"})",
           R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"/m/a.md"}},{"type":"tool_use","name":"Edit","input":{"file_path":"/m/b.md"}}]}})",
           "#sleep 60"})
          .c_str(),
      1);
  // Wait on the stream's events rather than on time: the limit is only passed once both writes are seen.
  ::setenv("FAKE_AGENT_PRINT_CHILD", "1", 1);
  // Placeholder only; the loop overwrites it in its first round.
  Result<AskResp> r = fail("");
  // The limit doubles from 1 s until a run succeeds or one with more than 16 s has failed, so the
  // last try has 32 s. That is still below the 60 s sleep, so each run ends by time-out.
  for (auto limit = 1000ms;; limit *= 2) {
    r = run({limit, 20ms});
    if (r || limit > 16s) break;
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->answer,
            "時間切れで途中終了しましたが、**2件**の記憶を作成しました:\n\n- **a**\n- "
            "**b**\n\n続きは記憶ハブの「きく」からいつでも作れます。");
  // No result event arrived, so this id can only come from the system event.
  EXPECT_EQ(r->session_id, "s-t");
  EXPECT_FALSE(r->is_error);

  ::setenv("FAKE_AGENT_PRINT_STREAM", stream({"#sleep 60"}).c_str(), 1);
  // With no write in the stream the time-out is an error, so a short limit is enough and no retry
  // is needed.
  EXPECT_EQ(
      run({300ms, 20ms}).error(),
      "初期記憶づくりが時間切れになりました (まだ記憶は作成されていません)。あとで記憶ハブの「きく」から作れます。");
}

}  // namespace
}  // namespace korvane::librarian

namespace korvane::librarian {
namespace {

// The real claude program, offline and logged out: it answers with its own error flag set,
// which is an answer of the librarian, not a failure of the command.
TEST_F(LibrarianRun, TheRealClaudeOfflineAnswersWithItsErrorFlag) {
  const std::string real = std::string(KORVANE_SOURCE_DIR) + "/tests/npm/node_modules/.bin/claude";
  // The real program is an optional install, so its absence skips the test instead of failing it.
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "run scripts/setup for the real claude program";
  ::setenv("KORVANE_CLAUDE_BIN", real.c_str(), 1);
  auto asked = ask_blocking(home(), "MCPの話は?", std::nullopt);
  // Success here means the output was parsed; the program's own failure is carried by is_error.
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_TRUE(asked->is_error);
  EXPECT_FALSE(asked->needs_session);
  EXPECT_FALSE(asked->answer.empty());
  EXPECT_FALSE(asked->session_id.empty());

  // Takes the stream format through the real program as well: a result event must arrive within
  // 120 s, and without a callback progress goes only to the diagnostics.
  auto generated = generate_initial_blocking(home(), nullptr, {120s, 50ms});
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_TRUE(generated->is_error);
  EXPECT_FALSE(generated->answer.empty());
}

}  // namespace
}  // namespace korvane::librarian
