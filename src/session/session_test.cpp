/*
 * Checks what a session stores and emits for status updates, exits and inputs, how the registry
 * maps ids to sessions, and how a supervisor's timers follow an injected clock. The state and
 * registry tests start no supervisor: they call the session from the test thread around a sleeping
 * child, so each effect can be read straight after the call. The last test creates its session
 * through the fixture instead, so a fake agent's output drives the status and the test has to wait
 * for recorded events.
 */
#include "session/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "session/registry.hpp"
#include "session/session_test_support.hpp"

namespace korvane::session {
namespace {

using namespace std::chrono_literals;
using korvane::testing::RecordingSink;
using nlohmann::json;

// A session around a program that only sleeps; the tests drive its state by hand.
struct Held {
  std::shared_ptr<Session> session;
  SupervisorReceiver events;
  // Declaring this destructor, with a move-only receiver as a member, leaves Held neither copyable
  // nor movable, so the kill runs once per session. make_session can still return one because the
  // object is built in place.
  ~Held() {
    if (session) session->pty().signal_group(SIGKILL);
  }
};

Held make_session(Uuid id = Uuid::new_v4()) {
  OutputBus bus;
  pty::SpawnOptions spec;
  spec.program = "/bin/sleep";
  spec.args = {"30"};
  spec.cwd = "/";
  auto pty = pty::spawn(spec, bus);
  EXPECT_TRUE(pty.has_value());
  // The receiving end travels back in Held: if it were dropped here, the channel would be closed
  // and later sends would fail.
  auto [tx, rx] = supervisor_channel();
  SessionInit s;
  s.id = id;
  s.label = "l";
  s.cwd = "/";
  ManualClock clock;
  // The session keeps no reference to this local clock; it takes its creation time during
  // construction, which is where 1234 in meta() comes from.
  clock.set_unix_ms(1234);
  return {std::make_shared<Session>(s, std::move(*pty), bus, std::move(tx), clock), std::move(rx)};
}

TEST(SessionState, AnEventLeavesOnlyWhenAComparedValueChanges) {
  RecordingSink sink;
  Held h = make_session();
  // The rows run in order on one session, so each is compared with what the row before it stored.
  // A field left out is a real value: "tool gone" sends no tool, which differs from the stored
  // "Bash" and so emits.
  struct Row {
    const char* name;
    StatusUpdate update;
    bool emits;
  } rows[] = {
      {"the initial values", {}, false},
      {"new status", {SessionStatus::AwaitingInput}, true},
      {"same again", {SessionStatus::AwaitingInput}, false},
      {"only tokens differ", {SessionStatus::AwaitingInput, std::nullopt, false, "12.3k"}, true},
      {"approval with a tool", {SessionStatus::AwaitingApproval, "Bash", false, "12.3k"}, true},
      {"tool gone", {SessionStatus::AwaitingApproval, std::nullopt, false, "12.3k"}, true},
      {"Chrome time moved", {SessionStatus::AwaitingApproval, std::nullopt, true, "12.3k", 40, "123456", 99}, true},
  };
  std::size_t before = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    h.session->set_status(sink, row.update);
    const auto states = sink.events.values();
    // Stops the test on a mismatch, since the checks below read the last event as this row's own.
    // The running count goes 0, 1, 1, 2, 3, 4, 5.
    ASSERT_EQ(states.size(), before + (row.emits ? 1 : 0));
    before = states.size();
    if (!row.emits) continue;
    const auto& e = states.back().payload;
    EXPECT_EQ(e["status"], to_json_text(row.update.status));
    EXPECT_EQ(e["tokens"], row.update.tokens ? json(*row.update.tokens) : json(nullptr));
    EXPECT_EQ(e["approvalTool"], row.update.approval_tool ? json(*row.update.approval_tool) : json(nullptr));
    EXPECT_EQ(e["inputOrigin"], "system");
    EXPECT_EQ(e["exitCode"], nullptr);
  }
  // Compares the raw text because the parsed payload sorts its keys: this pins the field order and
  // shows that unset values are written as null.
  EXPECT_EQ(
      sink.events.values().back().text,
      R"({"id":")" + h.session->id().to_string() +
          R"(","status":"awaiting-approval","exitCode":null,"approvalTool":null,"inputOrigin":"system","usesCic":true,"cicTabId":"123456","lastCicAtMs":99,"tokens":"12.3k","contextPct":40})");
  const auto meta = h.session->meta();
  EXPECT_EQ(meta.created_at, 1234);
  EXPECT_EQ(meta.tokens, "12.3k");
  EXPECT_EQ(meta.context_pct, 40u);
}

TEST(SessionState, TheExitDecidesBetweenErrorAndExited) {
  // Any non-zero code, negative ones included, ends in "error"; a missing code counts as "exited"
  // and is sent as null.
  struct Row {
    std::optional<std::int32_t> code;
    std::string status;
    json exit_code;
  } rows[] = {{0, "exited", 0}, {1, "error", 1}, {-1, "error", -1}, {std::nullopt, "exited", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status + " " + row.exit_code.dump());
    RecordingSink sink;
    Held h = make_session();
    // Starts from a pending approval so that the null tool checked below is a clearing by the
    // exit, not just the initial value.
    h.session->set_status(sink, {SessionStatus::AwaitingApproval, "Bash", false, "1k"});
    h.session->set_exited(sink, row.code);
    const auto e = sink.events.values().back().payload;
    EXPECT_EQ(e["status"], row.status);
    EXPECT_EQ(e["exitCode"], row.exit_code);
    EXPECT_EQ(e["approvalTool"], nullptr);
    EXPECT_EQ(e["tokens"], "1k");  // side facts survive the end
    EXPECT_TRUE(h.session->ended());
    EXPECT_EQ(h.session->meta().exit_code, row.code);
  }
}

TEST(SessionState, NoteUserInputRecordsAndWakesWithoutBlocking) {
  Held h = make_session();
  int woken = 0;
  // The callback runs on the sending thread, so a plain int is enough and the count is settled
  // when note_user_input returns. Nothing is queued yet, so setting it does not call it.
  h.events.set_notify([&] { ++woken; });
  h.session->note_user_input(InputOrigin::Agent);
  SupervisorEvent got;
  ASSERT_TRUE(h.events.try_recv(got));
  EXPECT_EQ(got.origin, InputOrigin::Agent);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(h.session->input_origin(), InputOrigin::Agent);
  // With the supervisor gone the origin is still stored.
  h.events = SupervisorReceiver();
  h.session->note_user_input(InputOrigin::Human);
  EXPECT_EQ(h.session->meta().input_origin, InputOrigin::Human);
}

TEST(RegistryMap, InsertReplacesAndHandlesOutliveRemoval) {
  Registry registry;
  EXPECT_TRUE(registry.list().empty());
  const Uuid id = Uuid::new_v4();
  // a and c share an id on purpose, while b has its own.
  Held a = make_session(id), b = make_session(), c = make_session(id);
  registry.insert(a.session);
  registry.insert(b.session);
  EXPECT_EQ(registry.list().size(), 2u);
  registry.insert(c.session);  // same id: replaces a
  auto listed = registry.list();
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(registry.get(id), c.session);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), b.session), 1);
  auto removed = registry.remove(id);
  EXPECT_EQ(removed, c.session);
  EXPECT_EQ(registry.remove(id), nullptr);
  EXPECT_EQ(registry.get(id), nullptr);
  // The returned handle still keeps the session alive and readable after the registry has let go
  // of it.
  EXPECT_EQ(removed->meta().id, id.to_string());
  Registry copy = registry;  // copies share one map
  copy.remove(b.session->id());
  EXPECT_TRUE(registry.list().empty());
}

class Supervised : public korvane::testing::SessionFixture {};

// The supervisor reads time from the clock it is given: a session that stops showing its busy
// line turns idle at the first tick after the detector's window has passed on that clock.
TEST_F(Supervised, TimersFollowTheInjectedClock) {
  auto clock = std::make_shared<ManualClock>();
  // Must be set before create(), because a supervisor keeps the clock it was started with.
  ctx_.clock = clock;
  auto [id, id_text] = create(args({"--cue", "/busy 1.5"}));
  ASSERT_TRUE(sink_->wait_state(id_text, [](const json& e) { return e["status"] == "running"; }));
  // Wait until the last screen drawn no longer shows the busy line.
  auto session = ctx_.registry.get(id);
  // The replay buffer still holds earlier screens, so only text after the last clear-screen
  // sequence counts. The shortcuts hint must be there too; otherwise a screen just cleared and not
  // yet redrawn would pass as no longer busy.
  auto busy_gone = [&] {
    const std::string out = session->bus().snapshot();
    const auto last = out.rfind("\x1b[2J");
    return last != std::string::npos && out.find("esc to interrupt", last) == std::string::npos &&
           out.find("for shortcuts", last) != std::string::npos;
  };
  for (int i = 0; i < 500 && !busy_gone(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(busy_gone());
  // Real time passes, the manual clock does not: still running after several ticks.
  EXPECT_FALSE(sink_->wait_state(
      id_text, [](const json& e) { return e["status"] == "awaiting-input"; }, 1s, sink_->count()));
  // Taken before the clock moves, so an event raised right after the advance is still counted.
  const auto from = sink_->count();
  // Ticks are scheduled on the steady clock, 200 ms apart, and only the detector's reading jumps.
  // The next real tick therefore sees the window as passed, well within the one-second limit.
  clock->advance(3100ms);
  EXPECT_TRUE(sink_->wait_state(
      id_text, [](const json& e) { return e["status"] == "awaiting-input"; }, 1s, from));
}

}  // namespace
}  // namespace korvane::session
