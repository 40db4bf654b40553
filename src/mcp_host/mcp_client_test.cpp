// korvane-mcp driven by the official MCP client from the npm registry, against a running host
// whose sessions run the fake agent programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "base/json/json.hpp"
#include "base/proc.hpp"
#include "desktop/capture.hpp"
#include "desktop/ocr.hpp"
#include "desktop/test_support.hpp"
#include "mcp_host/env.hpp"
#include "mcp_host/server.hpp"
#include "mcp_host/session_app.hpp"
#include "session/session_test_support.hpp"
#include "test_support/line_child.hpp"

namespace korvane::mcp_host {
namespace {

// The client script receives this path as its argument and starts the server from it, so the tests
// never launch korvane-mcp themselves.
const std::string kServer = std::string(KORVANE_BINARY_DIR) + "/src/bin/korvane-mcp";

// The fixture supplies the home folder, the session registry and the sink, while the tests start a
// real listener in this process. Each run_client is a separate client process, so whatever must
// last from one run to the next has to be kept on the host's side.
class OfficialClient : public korvane::testing::SessionFixture {
 protected:
  // A fatal failure here keeps the test body from running, so a missing npm package or binary is
  // named plainly instead of showing up as a confusing client error later.
  void SetUp() override {
    ASSERT_TRUE(
        std::filesystem::exists(korvane::testing::source_dir() / "tests/npm/node_modules/@modelcontextprotocol/sdk"))
        << "run scripts/setup: the MCP client from npm is not installed";
    ASSERT_TRUE(std::filesystem::exists(kServer)) << kServer;
  }

  // Runs the client script with the calls; what it printed, read as JSON.
  json::Value run_client(const json::Value& calls, const std::filesystem::path& info, const std::string& session_id) {
    // Blocks until the client has exited. The calls go in on stdin, while the discovery file and
    // the caller's identity travel by environment. The 120 s limit has to stay above the longest
    // time-out a single call asks for, which is 90000 ms for session_wait below.
    auto out =
        proc::run({.argv = {"node", (korvane::testing::source_dir() / "tests/mcp/mcp_client.mjs").string(), kServer},
                   .env = {{"KORVANE_SOCKET_INFO", info.string()}, {"KORVANE_SESSION_ID", session_id}},
                   .stdin_data = json::to_string(calls),
                   .timeout = std::chrono::seconds(120)});
    // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that returns
    // a value. The null returned on failure is what the callers' is_object() checks catch.
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return nullptr;
    // A failing exit status is recorded with the client's stderr, but the output is still parsed,
    // so that the later checks can show how far the run got.
    EXPECT_TRUE(out->success()) << out->err;
    auto printed = json::parse(out->out);
    EXPECT_TRUE(printed) << out->out << out->err;
    return printed ? *printed : json::Value();
  }
};

TEST_F(OfficialClient, ListsTheCatalogueAndCallsSessionToolsThroughTheHost) {
  const auto info = home_.path() / "socket-info.json";
  // The discovery file is written by the time this returns, so a client started afterwards finds
  // the port and token at `info`. The handler shares ownership of the app, which therefore
  // outlives this statement.
  auto started = start_listener(request_handler(std::make_shared<SessionHostApp>(ctx_.registry, sink_)), info);
  ASSERT_TRUE(started);
  // One argument set is reused with a changed label. The order of creation matters: the child is
  // created second and is expected first in the listing below.
  auto a = args();
  a.label = "parent";
  const auto [caller, caller_text] = create(a);
  a.label = "child";
  const auto [target, target_text] = create(a);
  // Reading or sending before the child has reached its prompt would race with the program's
  // start, and the greeting looked for below might not be on the screen yet.
  ASSERT_TRUE(sink_->wait_state(target_text, [](const auto& s) { return s["status"] == "awaiting-input"; }));

  // The order carries meaning: the send makes the target busy, the wait then sees it come back to
  // its prompt, and the last call addresses the caller's own session to provoke a refusal.
  const json::Value calls = json::Value::array({
      {{"name", "sessions_list"}},
      {{"name", "session_read"}, {"arguments", {{"id", target_text}}}},
      {{"name", "session_send"}, {"arguments", {{"id", target_text}, {"text", "/busy 1"}}}},
      // The wait outlasts the client's default time-out only if the host is slow; give it room.
      {{"name", "session_wait"}, {"arguments", {{"id", target_text}, {"timeout_secs", 30}}}, {"timeoutMs", 90000}},
      {{"name", "session_send"}, {"arguments", {{"id", caller_text}, {"text", "x"}}}},
  });
  // Passing the parent's id as the session id is what makes the parent "self" in the listing and
  // turns the last send into a send to oneself.
  const auto printed = run_client(calls, info, caller_text);
  ASSERT_TRUE(printed.is_object());
  EXPECT_EQ(printed["tools"].size(), 22u);
  EXPECT_EQ(printed["schemaErrors"], json::Value::array());
  const auto& results = printed["results"];
  // Fatal, because the loop and the checks after it use the same index for a call and its result.
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(json::to_string(calls[i]));
    // This "ok" says that the call came back with a tool result. It is true even for the refused
    // last call, whose refusal shows in "isError" and in the text.
    ASSERT_EQ(results[i]["ok"], true) << json::to_string(results[i]);
  }
  // The reply body arrives as a JSON string inside the first content item, so it needs a second
  // parse after that of the client's own output.
  const auto text = [&](std::size_t i) {
    return *json::parse(results[i]["result"]["content"][0]["text"].get<std::string>());
  };

  // Copied out by value, since text(0) is a temporary that is gone after this statement.
  const auto listed = text(0)["data"]["sessions"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["label"], "child");
  EXPECT_EQ(listed[0]["isSelf"], false);
  EXPECT_EQ(listed[1]["label"], "parent");
  EXPECT_EQ(listed[1]["isSelf"], true);

  EXPECT_EQ(text(1)["data"]["id"], target_text);
  EXPECT_NE(text(1)["data"]["screen"].get<std::string>().find("Welcome to Claude Code!"), std::string::npos);

  // The whole reply is compared, so an additional or missing member fails the test as well as a
  // wrong value.
  EXPECT_EQ(text(2), json::Value({{"data", {{"id", target_text}, {"ok", true}, {"submitted", true}}}, {"ok", true}}));
  // Success is marked by leaving "isError" out, not by setting it to false.
  EXPECT_FALSE(results[2]["result"].contains("isError"));

  const auto waited = text(3)["data"];
  EXPECT_EQ(waited["id"], target_text);
  // The child became ready again within the 30 seconds asked for, so the wait ended on the state
  // and not on its limit.
  EXPECT_EQ(waited["timedOut"], false);
  EXPECT_EQ(waited["status"], "awaiting-input");
  // The latest input came through session_send, hence "agent".
  EXPECT_EQ(waited["inputOrigin"], "agent");

  // A refusal inside the host reaches the agent as a failed tool result with the same text.
  EXPECT_EQ(text(4), json::Value({{"error", "自分自身には送れません (無限ループになります)"}, {"ok", false}}));
  EXPECT_EQ(results[4]["result"]["isError"], true);
}

// Listing the tools works without a host, so the catalogue comes from korvane-mcp itself. The
// calls fail with one and the same error, even the one with an unknown name: the missing host is
// reported before the name is judged.
TEST_F(OfficialClient, WithoutADiscoveryFileEveryCallFails) {
  const json::Value calls = json::Value::array({{{"name", "sessions_list"}},
                                                {{"name", "session_read"}, {"arguments", {{"id", "x"}}}},
                                                {{"name", "screenshot"}},
                                                {{"name", "no_such_tool"}}});
  const auto printed = run_client(calls, home_.path() / "absent" / "socket-info.json", "");
  ASSERT_TRUE(printed.is_object());
  EXPECT_EQ(printed["tools"].size(), 22u);
  ASSERT_EQ(printed["results"].size(), calls.size());
  for (const auto& r : printed["results"]) {
    // Unlike a refusal by the host, this is a protocol error: the client reports the call itself
    // as failed, with "error" filled in.
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "MCP error -32000: korvane GUI is not running (no socket-info.json found)");
  }
}

// The thirteen desktop tools, each through korvane-mcp and the host into one desktop operation,
// on an Xvfb screen showing a text window of our own.
TEST_F(OfficialClient, CallsEveryDesktopToolOnAScreen) {
  desktop::testing::Xvfb x;
  KORVANE_NEED_XVFB(x);
  const std::string bin = std::string(KORVANE_BINARY_DIR) + "/src/bin/";
  // The environment is set up before the fork because the child gets a copy of it as it stands at
  // that moment, while the host, running in this process, reads it later.
  desktop::testing::ScopedEnv helper("KORVANE_OCR_BIN", bin + "korvane-ocr");
  desktop::testing::ScopedEnv a11y("NO_AT_BRIDGE", "1");
  // The scale settings of the machine running the test are taken out of play, because the sizes
  // and coordinates expected below hold at scale 1.0.
  desktop::testing::ScopedEnv scale("KORVANE_SCREEN_SCALE", std::nullopt);
  desktop::testing::ScopedEnv gdk("GDK_SCALE", std::nullopt);
  const pid_t editor = ::fork();
  // The child must not return into the test program. If exec fails, _exit leaves without running
  // the parent's exit handlers or flushing its copied buffers, and the failure surfaces as the
  // text that never appears.
  if (editor == 0) {
    ::execl((bin + "vantile-editor").c_str(), "vantile-editor", "ファイルを保存する", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A fatal assertion returns from the test early, and the destructor ends the editor on that path
  // too. It is declared after the Xvfb object and so runs first, while the display still exists.
  struct Reap {
    pid_t pid;
    ~Reap() { korvane::testing::end_child(pid); }
  } reap{editor};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    // Polls with the host's own OCR operation, called directly. A failure or an empty result just
    // means another try until the deadline; the time OCR takes is the only pause between tries.
    auto r = desktop::screen_ocr(home_.path().string());
    shown = r && r->is_object() && !(*r)["lines"].empty();
  }
  ASSERT_TRUE(shown) << "the editor's text never appeared";

  const auto info = home_.path() / "socket-info.json";
  auto started = start_listener(request_handler(std::make_shared<SessionHostApp>(ctx_.registry, sink_)), info);
  ASSERT_TRUE(started);
  // Order matters for the learned picture: searching for "button" must come before learning it,
  // and listing after. The last two calls are meant to be refused.
  const json::Value calls = json::Value::array({
      {{"name", "screenshot"}},
      {{"name", "screen_ocr"}},
      {{"name", "screen_find_text"}, {"arguments", {{"query", "保存"}}}},
      {{"name", "screen_find_learned"}, {"arguments", {{"name", "button"}}}},
      {{"name", "screen_learn"}, {"arguments", {{"name", "button"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}},
      {{"name", "list_learned"}},
      {{"name", "click"}, {"arguments", {{"x", 200}, {"y", 100}}}},
      {{"name", "double_click"}, {"arguments", {{"x", 200}, {"y", 100}}}},
      {{"name", "move_mouse"}, {"arguments", {{"x", 300}, {"y", 200}}}},
      {{"name", "drag"}, {"arguments", {{"x1", 10}, {"y1", 10}, {"x2", 130}, {"y2", 170}, {"button", "right"}}}},
      {{"name", "type_text"}, {"arguments", {{"text", "日本😀"}}}},
      {{"name", "key_combo"}, {"arguments", {{"combo", "cmd+a"}}}},
      {{"name", "scroll"}, {"arguments", {{"x", 400}, {"y", 300}, {"dx", 0}, {"dy", -3}}}},
      {{"name", "key_combo"}, {"arguments", {{"combo", "cmd+nope"}}}},
      {{"name", "move_mouse"}, {"arguments", {{"x", -1}, {"y", 5}}}},
  });
  const auto printed = run_client(calls, info, "");
  ASSERT_TRUE(printed.is_object());
  const auto& results = printed["results"];
  ASSERT_EQ(results.size(), calls.size());
  // Expects a tool result even for the refused calls, whose replies are read in the same way and
  // differ by "ok" being false inside the text.
  const auto reply = [&](std::size_t i) {
    EXPECT_EQ(results[i]["ok"], true) << json::to_string(results[i]);
    return *json::parse(results[i]["result"]["content"][0]["text"].get<std::string>());
  };
  // The pictures are in the host's private folder, not in the shared temporary folder.
  const auto private_dir = desktop::private_folder();
  ASSERT_TRUE(private_dir) << private_dir.error();
  const std::string tmp = *private_dir;
  EXPECT_NE(tmp, tmp_dir());
  // With scale 1.0 the picture has the full 1920x1080 pixels of the screen.
  EXPECT_EQ(
      reply(0),
      json::Value(
          {{"data", {{"height", 1080}, {"path", tmp + "/korvane_screenshot.png"}, {"scale", 1.0}, {"width", 1920}}},
           {"ok", true}}));
  const auto ocr = reply(1)["data"];
  EXPECT_EQ(ocr["image"], tmp + "/korvane_screen_ocr.png");
  ASSERT_FALSE(ocr["lines"].empty());
  EXPECT_EQ(ocr["lines"][0]["text"], "ファイルを保存する");
  const auto found = reply(2)["data"];
  // The query is just two characters of the line, yet the match returns the whole line and scores
  // 1.0, since the line contains the query exactly.
  EXPECT_EQ(found["match"]["text"], "ファイルを保存する");
  EXPECT_EQ(found["match"]["score"], 1.0);
  EXPECT_EQ(found["match"]["click_x"], found["match"]["center_x"]);
  EXPECT_EQ(found["query"], "保存");
  EXPECT_EQ(reply(3), json::Value({{"error", "未学習: button"}, {"ok", false}}));
  // The template lands below the fixture's home folder, so the test leaves the real user's learned
  // pictures alone.
  const std::string png = (home_.path() / ".config/korvane/desktop-templates/button.png").string();
  EXPECT_EQ(reply(4),
            json::Value({{"data", {{"file", png}, {"h", 10}, {"learned", "button"}, {"w", 10}}}, {"ok", true}}));
  // The counters are still untouched: the one search for this name ran before it was learned, so
  // it left no hit, score or centre behind.
  EXPECT_EQ(reply(5)["data"]["button"], json::Value({{"file", png},
                                                     {"h", 10},
                                                     {"hits", 0},
                                                     {"last_center", nullptr},
                                                     {"last_score", nullptr},
                                                     {"name", "button"},
                                                     {"w", 10}}));
  EXPECT_EQ(reply(6),
            json::Value({{"data", {{"button", "left"}, {"ok", true}, {"x", 200}, {"y", 100}}}, {"ok", true}}));
  EXPECT_EQ(reply(7), json::Value({{"data", {{"ok", true}, {"x", 200}, {"y", 100}}}, {"ok", true}}));
  EXPECT_EQ(reply(8), json::Value({{"data", {{"ok", true}, {"x", 300}, {"y", 200}}}, {"ok", true}}));
  // The drag goes 120 right and 160 down, a straight distance of exactly 200 pixels, and is
  // expected to take 16 steps.
  EXPECT_EQ(reply(9), json::Value({{"data", {{"from", {10, 10}}, {"ok", true}, {"steps", 16}, {"to", {130, 170}}}},
                                   {"ok", true}}));
  // Characters are counted as code points: two kanji and one emoji make 3, where UTF-16 units
  // would give 4 and UTF-8 bytes 10.
  EXPECT_EQ(reply(10), json::Value({{"data", {{"ok", true}, {"typed", 3}}}, {"ok", true}}));
  EXPECT_EQ(reply(11), json::Value({{"data", {{"combo", "cmd+a"}, {"ok", true}}}, {"ok", true}}));
  EXPECT_EQ(reply(12), json::Value({{"data", {{"ok", true}}}, {"ok", true}}));
  // The error names just the part of the combination that is not known; "cmd" was accepted in the
  // earlier call.
  EXPECT_EQ(reply(13), json::Value({{"error", "未知のキー: nope"}, {"ok", false}}));
  EXPECT_EQ(results[13]["result"]["isError"], true);
  EXPECT_EQ(reply(14)["error"], "move_mouse: (-1, 5) is outside the screen (1920x1080 pixels)");
}

}  // namespace
}  // namespace korvane::mcp_host

namespace korvane::mcp_host {
namespace {

using korvane::testing::LineChild;

// What the first call of a client run answered, as JSON; null, with a failure naming what the
// client printed, when the call itself failed (a failed call has no "result" to read).
json::Value first_answer(const json::Value& printed) {
  // The null that run_client returns after a failure ends up here. The order of the tests matters,
  // as "results" may be looked up only once it is known to be there.
  if (!printed.is_object() || !printed.contains("results") || printed["results"].empty()) {
    ADD_FAILURE() << "no results: " << json::to_string(printed);
    return nullptr;
  }
  const auto& r = printed["results"][0];
  if (!r.contains("result")) {
    ADD_FAILURE() << "the call failed: " << json::to_string(r);
    return nullptr;
  }
  auto v = json::parse(r["result"]["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(v) << json::to_string(r);
  return v ? *v : json::Value();
}

// The next line of a child's output as JSON; null at the end of the output.
json::Value next_json(LineChild& child) {
  // Waits for the child to print a line, which lets the tests use its output as a signal that
  // something has happened on the screen.
  auto l = child.line();
  if (!l) return nullptr;
  auto v = json::parse(*l);
  return v ? *v : json::Value();
}

// A button drawn on the screen is learned, found again with a score of about 1 and clicked at
// the point the search answers, all through korvane-mcp.
TEST_F(OfficialClient, LearnsADrawnButtonFindsItAndClicksIt) {
  desktop::testing::Xvfb x;
  KORVANE_NEED_XVFB(x);
  desktop::testing::ScopedEnv scale("KORVANE_SCREEN_SCALE", std::nullopt);
  desktop::testing::ScopedEnv gdk("GDK_SCALE", std::nullopt);
  const std::string script = (korvane::testing::source_dir() / "tests/desktop/x_button.py").string();
  // Learned at one place, then drawn at another: the search must follow the button.
  const auto info = home_.path() / "socket-info.json";
  auto started = start_listener(request_handler(std::make_shared<SessionHostApp>(ctx_.registry, sink_)), info);
  ASSERT_TRUE(started);
  {
    // The script's arguments are the same x, y, width and height that screen_learn is given below,
    // so the learned picture is exactly the button.
    LineChild button({script, "120", "80", "96", "32"});
    // The screen must not be captured before the button is drawn; the "ready" line is the sign for
    // that.
    ASSERT_EQ(next_json(button)["t"], "ready");
    const auto printed = run_client(
        json::Value::array({{{"name", "screen_learn"},
                             {"arguments", {{"name", "送信ボタン"}, {"x", 120}, {"y", 80}, {"w", 96}, {"h", 32}}}}}),
        info, "");
    const auto learned = first_answer(printed);
    ASSERT_TRUE(learned.is_object());
    ASSERT_EQ(learned["ok"], true) << learned;
    EXPECT_EQ(learned["data"]["w"], 96);
  }
  // The first button's object ended with the block above, so the search meets this one at a new
  // place with the same size.
  LineChild button({script, "517", "403", "96", "32"});
  ASSERT_EQ(next_json(button)["t"], "ready");
  // A new client and korvane-mcp process asks here, so the learned picture must have outlived the
  // run that learned it.
  auto printed = run_client(
      json::Value::array({{{"name", "screen_find_learned"}, {"arguments", {{"name", "送信ボタン"}}}}}), info, "");
  const auto found = first_answer(printed);
  ASSERT_TRUE(found.is_object());
  ASSERT_EQ(found["ok"], true) << found;
  // Refers into `found`, not into `printed`, so it stays valid when `printed` is assigned again
  // for the click.
  const auto& d = found["data"];
  EXPECT_GT(d["score"].get<double>(), 0.999);
  EXPECT_EQ(d["x"], 517);
  EXPECT_EQ(d["y"], 403);
  // This search has already counted itself: hits was 0 after learning and is 1 in its own answer.
  EXPECT_EQ(d["hits"], 1);
  // The click point is the middle of the match: half of 96 is 48, giving x 565, and half of 32 is
  // 16, giving y 419.
  EXPECT_EQ(d["click_x"], 517 + 48);
  EXPECT_EQ(d["click_y"], 403 + 16);
  // The answered point is passed on unchanged, as an agent would do it, so an error in either
  // tool's coordinates would make the click miss.
  printed = run_client(
      json::Value::array({{{"name", "click"}, {"arguments", {{"x", d["click_x"]}, {"y", d["click_y"]}}}}}), info, "");
  EXPECT_EQ(first_answer(printed)["ok"], true);
  // The button itself reports the click, which proves that the event reached the window and not
  // merely that the tool answered "ok". The position it gives is in screen coordinates, the same
  // 565 and 419 as above.
  const auto click = next_json(button);
  EXPECT_EQ(click["t"], "click");
  EXPECT_EQ(click["inside"], true) << click;
  EXPECT_EQ(click["x"], 565);
  EXPECT_EQ(click["y"], 419);
}

}  // namespace
}  // namespace korvane::mcp_host
