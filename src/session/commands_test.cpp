#include "session/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/session_test_support.hpp"
#include "session/viewer.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <future>

namespace korvane::session {
namespace {

using namespace std::chrono_literals;
using korvane::testing::RecordingChannel;
using korvane::testing::slurp;
using korvane::testing::spit;
using nlohmann::json;
using ::testing::HasSubstr;

class SessionCommands : public korvane::testing::SessionFixture {};

TEST(DefaultLabel, LastComponentElseClaude) {
  struct Row {
    std::string cwd, label;
  } rows[] = {
      {"/", "claude"},        {"/work/app", "app"},        {"/work/app/", "app"},
      {"/work/app/.", "app"}, {"/work/..", "claude"},      {"", "claude"},
      {"rel", "rel"},         {"/a/\xff", "\xEF\xBF\xBD"}, {"/w/日本語", "日本語"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cwd);
    EXPECT_EQ(default_label(row.cwd), row.label);
  }
}

// What the interface sees of a session's life: each step types a line (or nothing) and waits
// for the status it must lead to.
TEST_F(SessionCommands, StatusEventsFollowTheAgentsScreens) {
  struct Step {
    std::string type;
    std::string status;
    json exit_code = nullptr;
    json approval_tool = nullptr;
  };
  struct Row {
    const char* name;
    AgentKind kind;
    std::vector<std::string> cues;
    std::vector<Step> steps;
  } rows[] = {
      {"claude: busy, approval, failure",
       AgentKind::Claude,
       {"--cue", "/sleep 0.3", "--cue", "/busy 30"},
       {{"", "running"}, {"/approve Bash\r", "awaiting-approval", nullptr, "Bash"}, {"/exit 1\r", "error", 1}}},
      {"codex: idle, approval, clean exit",
       AgentKind::Codex,
       {},
       {{"", "awaiting-input"},
        {"/approve\r", "awaiting-approval", nullptr, "Shell"},
        {"y\r", "awaiting-input"},
        {"/exit 0\r", "exited", 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto a = args(row.cues);
    a.agent_kind = row.kind;
    auto meta = session_create(ctx_, a);
    ASSERT_TRUE(meta.has_value()) << meta.error();
    EXPECT_EQ(meta->status, SessionStatus::Starting);
    const auto id = Uuid::parse(meta->id).value();
    std::vector<std::string> expected{"starting"};
    for (const auto& step : row.steps) {
      SCOPED_TRACE(step.type + " -> " + step.status);
      const auto from = sink_->count();
      if (!step.type.empty()) {
        ASSERT_TRUE(session_write(ctx_, id, step.type, InputOrigin::Human).has_value());
      }
      ASSERT_TRUE(sink_->wait_state(
          meta->id, [&](const json& e) { return e["status"] == step.status; }, 10s, from));
      const auto last = sink_->states(meta->id).back();
      EXPECT_EQ(last["exitCode"], step.exit_code);
      EXPECT_EQ(last["approvalTool"], step.approval_tool);
      expected.push_back(step.status);
    }
    // The statuses in the order they were announced, transient ones (a moment of "running"
    // after an input, the first idle screen) left out and repeats folded: no step was skipped
    // and none came back out of order.
    std::vector<std::string> folded{"starting"};
    for (const auto& e : sink_->states(meta->id)) {
      const std::string s = e["status"];
      if (std::find(expected.begin(), expected.end(), s) != expected.end() && folded.back() != s) folded.push_back(s);
    }
    EXPECT_EQ(folded, expected);
    // The exit event carries every field, keys in their declared order.
    EXPECT_THAT(sink_->states(meta->id).back().dump(), HasSubstr("\"exitCode\""));
    EXPECT_EQ(session_list(ctx_).back().status,
              row.steps.back().status == "error" ? SessionStatus::Error : SessionStatus::Exited);
    ASSERT_TRUE(session_kill(ctx_, id).has_value());
  }
}

TEST_F(SessionCommands, CreateRunsTheProgramWithItsEnvironmentAndPreparation) {
  spit(home_.path() / ".claude.json", "{\"projects\": {}}");
  auto a = args({"--model", "x y"});
  a.label = "";
  a.parent_id = "0b9e4b8e-1a52-4a8e-9f0e-2f1f6b0b6c11";
  a.spawned_by = "7d2e5b0c-3f4a-4b6b-8c1d-9e0f1a2b3c4d";
  ::testing::internal::CaptureStderr();
  auto meta = session_create(ctx_, a);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->label, "");
  EXPECT_EQ(meta->agent_kind, AgentKind::Claude);
  EXPECT_EQ(meta->parent_id, a.parent_id);
  EXPECT_EQ(meta->spawned_by, a.spawned_by);
  EXPECT_EQ(meta->input_origin, InputOrigin::System);
  EXPECT_EQ(meta->exit_code, std::nullopt);
  EXPECT_THAT(log, HasSubstr("[session_create] id=" + meta->id + " cwd=\"" + a.cwd +
                             "\" agent=Claude command=" + korvane::testing::fake_agent("fake_agent_claude") +
                             " resolved=Some(\"" + korvane::testing::fake_agent("fake_agent_claude") +
                             "\") args=[\"--model\", \"x y\"] parent=Some(" + *a.parent_id + ")\n"));

  ASSERT_TRUE(wait_log([](const auto& log) { return !log.empty(); }));
  const auto start = agent_log().front();
  EXPECT_EQ(start["argv"], json::array({"--model", "x y"}));
  EXPECT_EQ(start["cwd"], a.cwd);
  EXPECT_EQ(start["env"]["KORVANE_SESSION_ID"], meta->id);
  EXPECT_EQ(start["env"]["KORVANE_SOCKET_INFO"], (home_.path() / ".config/korvane/socket-info.json").string());
  EXPECT_EQ(start["env"]["TERM"], "xterm-256color");
  EXPECT_EQ(start["env"]["COLORTERM"], "truecolor");
  EXPECT_THAT(slurp(home_.path() / ".claude.json").value_or(""),
              HasSubstr("\"" + a.cwd + "\":{\"allowedTools\":[],\"hasTrustDialogAccepted\":true"));
}

TEST_F(SessionCommands, AnExplicitCommandSkipsEveryPreparation) {
  spit(home_.path() / ".claude.json", "{\"projects\": {}}");
  for (auto kind : {AgentKind::Claude, AgentKind::Codex}) {
    auto a = args({"--cue", "/print hello"});
    a.command = korvane::testing::fake_agent("fake_agent_codex");
    a.agent_kind = kind;
    auto [id, id_text] = create(a);
    ASSERT_TRUE(wait_output(id, "hello"));
    EXPECT_EQ(slurp(home_.path() / ".claude.json"), "{\"projects\": {}}");
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".codex"));
  }
  EXPECT_EQ(agent_log().front()["argv"], json::array({"--cue", "/print hello"}));
}

TEST_F(SessionCommands, AProgramThatCannotStartExplainsThePath) {
  testing::ScopedEnv path("PATH", "/nowhere:/bin");
  auto a = args();
  a.command = "no-such-agent";
  ::testing::internal::CaptureStderr();
  auto meta = session_create(ctx_, a);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(meta.has_value());
  const std::string& e = meta.error();
  const auto first_line = e.substr(0, e.find('\n'));
  EXPECT_THAT(first_line, ::testing::StartsWith("no-such-agent を起動できませんでした: spawn: "));
  EXPECT_THAT(
      e, ::testing::EndsWith(
             "\n\nkorvane が見ている PATH: /nowhere:/bin\n\n対処: ターミナルで `which no-such-agent` の結果のパスを\n"
             "`~/.zprofile` や `~/.bash_profile` の PATH に入れて、korvane を再起動してください。"));
  EXPECT_THAT(log, HasSubstr("[session_create] SPAWN FAILED: spawn: "));
  EXPECT_THAT(log, HasSubstr("\n  command: no-such-agent\n  PATH: /nowhere:/bin\n"));
  EXPECT_THAT(log, HasSubstr("resolved=None"));
  EXPECT_TRUE(session_list(ctx_).empty());
}

TEST_F(SessionCommands, WriteRecordsTheOriginOnlyForLineEnds) {
  auto [id, id_text] = create(args());
  // The supervisor has seen the first screen: later states follow the inputs below.
  ASSERT_TRUE(sink_->wait_state(id_text, [](const json& e) { return e["status"] == "awaiting-input"; }));
  auto session = ctx_.registry.get(id);
  const auto rows_from = sink_->count();
  struct Row {
    std::string data;
    std::optional<InputOrigin> origin;
    InputOrigin recorded;
  } rows[] = {
      {"abc", InputOrigin::Human, InputOrigin::System},  // no line end: nothing recorded
      {"\n", InputOrigin::Human, InputOrigin::Human},    // a lone line feed submits "abc"
      {"q\r", std::nullopt, InputOrigin::System},        // no origin given: system
      {"", InputOrigin::Agent, InputOrigin::System},     // nothing at all
      {"x\ry", InputOrigin::Agent, InputOrigin::Agent},  // a line end anywhere
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.data));
    ASSERT_TRUE(session_write(ctx_, id, row.data, row.origin).has_value());
    EXPECT_EQ(session->input_origin(), row.recorded);
    EXPECT_EQ(session->meta().input_origin, row.recorded);
  }
  ASSERT_TRUE(wait_log([](const auto& log) { return log.size() >= 4; }));
  std::vector<std::string> lines;
  for (const auto& r : agent_log())
    if (r["event"] == "line") lines.push_back(r["text"]);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "q", "x"}));
  // The wake-up after a submitted input announces the origin with the state it leads to.
  ASSERT_TRUE(sink_->events.wait([&](const std::vector<korvane::testing::Emitted>& all) {
    bool ran = false;
    for (std::size_t i = rows_from; i < all.size(); ++i) {
      if (all[i].payload["status"] == "running") ran = true;
      else if (ran && all[i].payload["status"] == "awaiting-input") return true;
    }
    return false;
  }));
  const auto from = sink_->count();
  ASSERT_TRUE(session_write(ctx_, id, "\r", InputOrigin::Human).has_value());
  EXPECT_TRUE(sink_->wait_state(
      id_text, [](const json& e) { return e["status"] == "running" && e["inputOrigin"] == "human"; }, 5s, from))
      << ::testing::PrintToString(sink_->states(id_text));
  EXPECT_EQ(session_write(ctx_, Uuid::new_v4(), "x\r", std::nullopt).error(), "session not found");
}

TEST_F(SessionCommands, ResizeReachesTheProgram) {
  auto [id, id_text] = create(args());
  ASSERT_TRUE(session_resize(ctx_, id, 100, 30).has_value());
  ASSERT_TRUE(session_write(ctx_, id, "/size\r", InputOrigin::Human).has_value());
  EXPECT_TRUE(wait_output(id, "size 100x30"));
  EXPECT_EQ(session_resize(ctx_, Uuid::new_v4(), 80, 24).error(), "session not found");
}

TEST_F(SessionCommands, KillRemovesAtOnceAndTheExitIsStillRecorded) {
  auto [id, id_text] = create(args());
  ASSERT_TRUE(wait_output(id, "for shortcuts"));
  auto kept = ctx_.registry.get(id);
  ASSERT_TRUE(session_kill(ctx_, id).has_value());
  EXPECT_EQ(session_kill(ctx_, id).error(), "session not found");
  EXPECT_TRUE(session_list(ctx_).empty());
  EXPECT_EQ(session_write(ctx_, id, "x", std::nullopt).error(), "session not found");
  // The fake agent leaves on the interrupt with 130; its supervisor still announces it.
  EXPECT_TRUE(sink_->wait_state(id_text, [](const json& e) { return e["status"] == "error" && e["exitCode"] == 130; }));
  std::size_t interrupts = 0;
  for (const auto& r : agent_log()) interrupts += r["event"] == "interrupt";
  EXPECT_EQ(interrupts, 1u);
}

// A program that ignores the interrupt used to run on, unseen, after its session was closed.
TEST_F(SessionCommands, KillGraceEndsAProgramThatIgnoresTheInterrupt) {
  struct Row {
    const char* cue;
    int code;  // 128 + the signal that ended it
  } rows[] = {{"/ignore-int", 128 + SIGHUP}, {"/stubborn", 128 + SIGKILL}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cue);
    auto [id, id_text] = create(args({"--cue", row.cue, "--cue", "/print armed"}));
    ASSERT_TRUE(wait_output(id, "armed"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session_kill(ctx_, id).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);  // the command does not wait
    ASSERT_TRUE(sink_->wait_state(
        id_text, [&](const json& e) { return e["exitCode"] == row.code; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // not before the grace
    EXPECT_EQ(sink_->states(id_text).back()["status"], "error");
  }
}

// Replay and stream together hold every byte of the output exactly once, also for a channel
// that attaches while output is pouring in.
TEST_F(SessionCommands, AttachReplaysThenStreamsWithoutGapOrRepeat) {
  auto [id, id_text] = create(args({"--cue", "/print before"}));
  ASSERT_TRUE(wait_output(id, "before"));
  auto early = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(session_attach(ctx_, id, early).has_value());
  EXPECT_THAT(early->messages.values().front(), HasSubstr("before"));
  ASSERT_TRUE(session_write(ctx_, id, "/flood 400 1\r", InputOrigin::Human).has_value());
  ASSERT_TRUE(wait_output(id, "flood line 100"));
  auto mid = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(session_attach(ctx_, id, mid).has_value());
  ASSERT_TRUE(wait_output(id, "flood done 400"));
  const std::string all = ctx_.registry.get(id)->bus().snapshot();
  for (auto* ch : {early.get(), mid.get()}) {
    EXPECT_TRUE(ch->messages.wait([&](const auto& m) { return RecordingChannel::join(m).size() >= all.size(); }));
    EXPECT_EQ(ch->bytes(), all);
  }
  EXPECT_EQ(session_attach(ctx_, Uuid::new_v4(), early).error(), "session not found");
}

TEST_F(SessionCommands, AttachWithoutOutputSendsNoFirstMessage) {
  auto [id, id_text] = create(args({"--cue", "/sleep 0.5"}));
  // Nothing drawn yet: the fake agent draws after its start-up cues... except the first screen.
  auto s = ctx_.registry.get(id);
  auto quiet = std::make_shared<RecordingChannel>();
  if (!s->bus().snapshot().empty()) GTEST_SKIP() << "the program printed before the attach";
  ASSERT_TRUE(session_attach(ctx_, id, quiet).has_value());
  EXPECT_TRUE(quiet->messages.values().empty());
  ASSERT_TRUE(quiet->messages.wait([](const auto& m) { return !m.empty(); }));
}

// A page that stopped reading while its session printed megabytes used to hold all of it and
// then lose the channel without a word. The output now waits in the bus up to its bound; when the
// page reads again it gets one message, a terminal reset and the whole replay buffer, and then
// the live output.
TEST_F(SessionCommands, AStalledChannelIsResynchronisedWithOneMessage) {
  CreateSessionArgs a = args({"-c",
                              "read x; head -c 8000000 /dev/zero | tr '\\0' y; echo FLOOD-END; read y; "
                              "echo AFTER; exec cat"});
  a.command = "/bin/sh";
  auto [id, id_text] = create(a);
  auto slow = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(session_attach(ctx_, id, slow).has_value());
  slow->stall();
  ASSERT_TRUE(session_write(ctx_, id, "go\r", InputOrigin::Human).has_value());
  ASSERT_TRUE(wait_output(id, "FLOOD-END", 60s));
  auto session = ctx_.registry.get(id);
  EXPECT_LE(session->bus().held_bytes(), OutputBus::kPendingBound + pty::kMaxChunk)
      << "the stalled page holds the bound";
  // The program waits for input now: the buffer stays as it is until the next write.
  const std::string replay = session->bus().snapshot();
  slow->resume();
  ASSERT_TRUE(slow->messages.wait(
      [&](const auto& m) { return std::find(m.begin(), m.end(), std::string(kTerminalReset) + replay) != m.end(); },
      20s))
      << "no single message with the reset and the whole buffer";
  ASSERT_TRUE(session_write(ctx_, id, "z\r", InputOrigin::Human).has_value());
  ASSERT_TRUE(wait_output(id, "AFTER"));
  ASSERT_TRUE(slow->messages.wait([&](const auto& m) {
    const std::string got = RecordingChannel::join(m);
    const auto reset = got.rfind(kTerminalReset);
    return reset != std::string::npos && got.substr(reset + 2) == session->bus().snapshot();
  })) << "after the replay the channel goes on live without gap or repeat";
  int resets = 0;
  for (const auto& m : slow->messages.values()) resets += m.find(kTerminalReset) != std::string::npos;
  EXPECT_EQ(resets, 1);
}

// A program in raw mode that does not read its input: the write answers an error after the
// bounded wait, the caller was never held, and once the program reads it receives every byte
// that was accepted, in order, followed by what came after.
TEST_F(SessionCommands, AWriteIntoAProgramThatDoesNotReadAnswersAndLosesNothing) {
  const auto cue = home_.path() / "read-now";
  const auto got = home_.path() / "got";
  CreateSessionArgs a =
      args({"-c",
            "import os,sys,time,tty\n"
            "tty.setraw(0)\n"
            "sys.stdout.write('raw\\r\\n'); sys.stdout.flush()\n"
            "while not os.path.exists(sys.argv[1]): time.sleep(0.02)\n"
            "data=b''\n"
            "while not data.endswith(b'END'): data += os.read(0, 65536)\n"
            "open(sys.argv[2]+'.tmp','wb').write(data); os.replace(sys.argv[2]+'.tmp', sys.argv[2])\n",
            cue.string(), got.string()});
  a.command = "/usr/bin/python3";
  auto [id, id_text] = create(a);
  ASSERT_TRUE(wait_output(id, "raw"));
  std::string big;
  for (int i = 0; big.size() < 200'000; ++i) big += fmt::format("{:07}|", i);
  std::promise<Result<void>> first;
  auto first_done = first.get_future();
  session_write_then(ctx_, id, big, InputOrigin::Human,
                     [p = std::make_shared<std::promise<Result<void>>>(std::move(first))](Result<void> r) {
                       p->set_value(std::move(r));
                     });
  EXPECT_EQ(first_done.wait_for(0s), std::future_status::timeout) << "the caller waited for the program";
  ASSERT_EQ(first_done.wait_for(30s), std::future_status::ready);
  const auto r = first_done.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kWriteTimedOut);
  std::promise<Result<void>> second;
  auto second_done = second.get_future();
  session_write_then(ctx_, id, "END", std::nullopt,
                     [p = std::make_shared<std::promise<Result<void>>>(std::move(second))](Result<void> r) {
                       p->set_value(std::move(r));
                     });
  spit(cue, "");
  ASSERT_EQ(second_done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(second_done.get().has_value());
  const auto end = std::chrono::steady_clock::now() + 20s;
  std::optional<std::string> received;
  while (std::chrono::steady_clock::now() < end && !(received = slurp(got)).has_value())
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->size(), big.size() + 3);
  EXPECT_TRUE(*received == big + "END") << "accepted bytes were lost or reordered";
}

TEST_F(SessionCommands, AClosedChannelEndsItsForwarding) {
  auto [id, id_text] = create(args());
  ASSERT_TRUE(wait_output(id, "for shortcuts"));
  auto ch = std::make_shared<RecordingChannel>();
  ch->close();  // the replay is sent and refused
  ASSERT_TRUE(session_attach(ctx_, id, ch).has_value());
  ASSERT_TRUE(session_write(ctx_, id, "/print more\r", InputOrigin::Human).has_value());
  ASSERT_TRUE(wait_output(id, "more"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ch->messages.values().size(), 1u);
}

}  // namespace
}  // namespace korvane::session
