// The session methods over HTTP against real sessions running the fake agent programs.
#include <gtest/gtest.h>

#include <chrono>

#include "mcp_host/server.hpp"
#include "mcp_host/session_app.hpp"
#include "mcp_host/test_http.hpp"
#include "session/session_test_support.hpp"

namespace korvane::mcp_host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts a real listener and gives each test two listed sessions: the caller "beta" and the target
// "Alpha". Tests reach them over HTTP through call() and look at the registry and the sink
// directly for effects that the reply does not show.
class HostSessions : public korvane::testing::SessionFixture {
 protected:
  void SetUp() override {
    app_ = std::make_shared<SessionHostApp>(ctx_.registry, sink_);
    // Port and token are taken from the returned Endpoint; the discovery file is written under
    // home_ but not read back.
    auto started = start_listener(request_handler(app_), home_.path() / "socket-info.json");
    ASSERT_TRUE(started);
    endpoint_ = *started;

    auto a = args();
    // "beta" is created before "Alpha" so that a list in creation order would fail the sorting
    // test.
    a.label = "beta";
    std::tie(caller_, caller_text_) = create(a);
    a.label = "Alpha";
    // Lexical normalising drops the last directory without touching the disk: "/tmp/x/.." becomes
    // "/tmp/".
    a.cwd = (home_.path() / "..").lexically_normal().string();
    std::tie(target_, target_text_) = create(a);
    // This label would sort ahead of both others, so a child that slipped into the list would
    // change its first row as well as its size.
    a.label = "aaa child";
    a.parent_id = target_text_;
    create(a);  // a shell beside a session: never listed
    // Tests may begin only when the target has drawn its welcome text, which the read test
    // searches for, and has reported that it awaits input. The caller session is not waited for.
    ASSERT_TRUE(wait_output(target_, "Welcome to Claude Code!"));
    ASSERT_TRUE(sink_->wait_state(target_text_, [](const auto& s) { return s["status"] == "awaiting-input"; }));
  }

  // Expects status 200 even for a refused call, since a refusal is told by "ok": false inside the
  // body. A reply that does not parse is recorded as a failure and gives null, so the test goes on
  // to its own checks.
  json::Value call(const std::string& body) {
    const std::string reply =
        mcp_host::testing::roundtrip(endpoint_.port, mcp_host::testing::post(endpoint_.token, body));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    auto v = json::parse(mcp_host::testing::body_of(reply));
    EXPECT_TRUE(v) << reply;
    return v ? *v : json::Value();
  }

  std::shared_ptr<SessionHostApp> app_;
  Endpoint endpoint_;
  Uuid caller_, target_;
  std::string caller_text_, target_text_;
};

TEST_F(HostSessions, ListIsSortedByLabelWithTheCallerFlagged) {
  const auto listed = call(R"({"method":"sessions_list","params":{"session_id":")" + caller_text_ + R"("}})");
  ASSERT_EQ(listed["ok"], true);
  const auto& sessions = listed["data"]["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["label"], "Alpha");
  EXPECT_EQ(sessions[0]["isSelf"], false);
  EXPECT_EQ(sessions[1]["label"], "beta");
  EXPECT_EQ(sessions[1]["id"], caller_text_);
  EXPECT_EQ(sessions[1]["isSelf"], true);
  EXPECT_EQ(sessions[1]["agent"], "claude");

  // With no caller id in the request there is nothing to compare with, so no row may be flagged.
  const auto anonymous = call(R"({"method":"sessions_list","params":{}})");
  for (const auto& s : anonymous["data"]["sessions"]) EXPECT_EQ(s["isSelf"], false);
}

TEST_F(HostSessions, ReadGivesTheScreenAndLookupFailuresTheirTexts) {
  const auto read = call(R"({"method":"session_read","params":{"id":")" + target_text_ + R"("}})");
  ASSERT_EQ(read["ok"], true) << json::to_string(read);
  EXPECT_EQ(read["data"]["label"], "Alpha");
  EXPECT_NE(read["data"]["screen"].get<std::string>().find("Welcome to Claude Code!"), std::string::npos);

  // Two different failures: "nope" does not have the form of an id, while the next id is well
  // formed but belongs to no session.
  EXPECT_EQ(call(R"({"method":"session_read","params":{"id":"nope"}})"),
            json::Value({{"ok", false}, {"error", "session id が不正です: nope"}}));
  const std::string absent = "0b8f9e3a-3c1d-4d6e-9f00-000000000000";
  EXPECT_EQ(call(R"({"method":"session_read","params":{"id":")" + absent + R"("}})"),
            json::Value({{"ok", false}, {"error", "そのセッションは居ません: " + absent}}));
}

// The request leaves out "submit", and the reply must still say submitted: true. The time is taken
// around the whole round trip, so the pause of at least 1500 ms has to pass before the host
// answers.
TEST_F(HostSessions, SendTypesTheTextAndSubmitsAfterAPause) {
  const auto start = Clock::now();
  const auto sent = call(R"({"method":"session_send","params":{"id":")" + target_text_ +
                         R"(","text":"do it","session_id":")" + caller_text_ + R"("}})");
  const auto took = Clock::now() - start;
  EXPECT_EQ(sent, json::Value({{"ok", true}, {"data", {{"id", target_text_}, {"ok", true}, {"submitted", true}}}}));
  EXPECT_GE(took, 1500ms);
  // A "line" entry with exactly this text shows that the program received the text as one finished
  // line, not merely that it was typed.
  EXPECT_TRUE(wait_log([](const auto& log) {
    for (const auto& r : log)
      if (r["event"] == "line" && r["text"] == "do it") return true;
    return false;
  }));
  EXPECT_EQ(ctx_.registry.get(target_)->input_origin(), session::InputOrigin::Agent);

  // With submit false the text has to show up on the target's screen, while the reply reports that
  // nothing was submitted.
  const auto typed =
      call(R"({"method":"session_send","params":{"id":")" + target_text_ + R"(","text":"half","submit":false}})");
  EXPECT_EQ(typed["data"]["submitted"], false);
  EXPECT_TRUE(wait_output(target_, "half"));

  // Target and caller are the same session here, which must be refused.
  EXPECT_EQ(call(R"({"method":"session_send","params":{"id":")" + caller_text_ + R"(","text":"x","session_id":")" +
                 caller_text_ + R"("}})"),
            json::Value({{"ok", false}, {"error", "自分自身には送れません (無限ループになります)"}}));
}

TEST_F(HostSessions, WaitReturnsOnceTheSessionSettles) {
  // The reply to this send is not checked; it only gives the session work to settle from. timedOut
  // false then shows that the wait ended by the state change and not by the 20 second limit.
  call(R"({"method":"session_send","params":{"id":")" + target_text_ + R"(","text":"/busy 1"}})");
  const auto waited = call(R"({"method":"session_wait","params":{"id":")" + target_text_ + R"(","timeout_secs":20}})");
  ASSERT_EQ(waited["ok"], true) << json::to_string(waited);
  EXPECT_EQ(waited["data"]["status"], "awaiting-input");
  EXPECT_EQ(waited["data"]["timedOut"], false);
  EXPECT_EQ(waited["data"]["inputOrigin"], "agent");
}

TEST_F(HostSessions, SpawnAndKillAreEventsForTheInterface) {
  const auto spawned =
      call(R"({"method":"session_spawn","params":{"session_id":")" + target_text_ + R"(","label":"kid"}})");
  EXPECT_EQ(spawned["data"]["spawned"], true);
  const auto killed = call(R"({"method":"session_kill","params":{"id":")" + caller_text_ + R"(","session_id":")" +
                           target_text_ + R"("}})");
  EXPECT_EQ(killed, json::Value({{"ok", true}, {"data", {{"id", caller_text_}, {"killed", true}}}}));

  std::vector<korvane::testing::Emitted> mine;
  for (const auto& e : sink_->events.values())
    if (e.name.starts_with("mcp://")) mine.push_back(e);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].name, "mcp://spawn-session");
  // The request gave only a label: the directory is filled in from the calling session, and the
  // members left out arrive as null instead of being dropped.
  EXPECT_EQ(mine[0].text, R"({"agent":null,"codexFullAccess":null,"cwd":")" + ctx_.registry.get(target_)->cwd() +
                              R"(","label":"kid","spawnedBy":")" + target_text_ + R"("})");
  EXPECT_EQ(mine[1].name, "mcp://kill-session");
  EXPECT_EQ(mine[1].text, R"({"id":")" + caller_text_ + R"("})");
  // The host only asks: the session is still there until the interface closes it.
  EXPECT_TRUE(ctx_.registry.get(caller_));
}

}  // namespace
}  // namespace korvane::mcp_host
