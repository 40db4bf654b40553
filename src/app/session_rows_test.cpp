// The session commands through the dispatcher, with a real pseudo-terminal and the fake agent.
#include <gtest/gtest.h>

#include <future>

#include <chrono>
#include <thread>

#include "app/startup.hpp"
#include "app/test_host.hpp"
#include "test_support/fixtures.hpp"

namespace korvane::app {
namespace {

using nlohmann::json;

// Drives the command table as a page would: call() sends a named command with JSON arguments and
// hands back its reply, while pump_until() runs what the application has posted to the fake host.
// The application is shared between tests, but each test gets its own host, attached in SetUp and
// detached in TearDown.
class SessionRows : public ::testing::Test {
 protected:
  korvane::testing::TempHome home_;
  testing::FakeHost host_;
  // One application for the whole suite, as in the program: killed sessions' supervisors run
  // on until their programs leave, and a runtime torn down under them would drop their work.
  static inline AppHandle* shared_app_ = nullptr;
  // The first test creates the handle and stores it in shared_app_; later tests find it there. It
  // is never deleted, so its runtime, with two task threads and one pool thread, lasts until the
  // process ends.
  AppHandle& app_ = shared_app_ ? *shared_app_ : *(shared_app_ = new AppHandle(std::make_shared<Runtime>(2, 1)));
  CommandTable table_{command_rows()};

  void SetUp() override { app_.attach_host(&host_); }
  void TearDown() override {
    // Sessions outlive a test because the application does. One left behind would be counted by
    // the next test that expects session_list to hold exactly one entry.
    for (const auto& s : session::session_list(app_.sessions())) {
      (void)session::session_kill(app_.sessions(), *Uuid::parse(s.id));
    }
    app_.detach_host();
  }

  // A main row answers before dispatch returns; a later row (session_write) from its own thread.
  Reply call(const std::string& name, json args) {
    // Shared with the callback, since a late answer may arrive after this function has given up
    // waiting and returned.
    auto out = std::make_shared<std::promise<Reply>>();
    auto answered = out->get_future();
    // The 1 here equals FakeHost::live_webview, the one webview for which the fake host accepts
    // channel items.
    auto d = dispatch_command(table_, app_, Call{name, std::move(args), Caller{1, "main", true}},
                              [out](Reply r) { out->set_value(std::move(r)); });
    EXPECT_EQ(d, Dispatch::Handled);
    if (d != Dispatch::Handled) return std::unexpected(std::string("not handled"));
    const CommandRow* row = table_.find(name);
    // A zero wait only asks whether the answer is already there. The check covers each mode except
    // Later, RunMode::Pool included.
    if (row && row->mode != RunMode::Later)
      EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready)
          << "a main row answers before dispatch returns";
    // The limit turns a command that never answers into an error reply instead of a hung test.
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::unexpected(std::string("unanswered"));
    return answered.get();
  }

  // Pumps the fake main loop until `done`.
  void pump_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      // A fatal assertion leaves only this function, so after a timeout the calling test goes on
      // with its next statement.
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "timed out";
      // The fake host has no loop of its own: what was posted to it waits in its queue until this
      // call runs it on the test's thread.
      host_.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string create() {
    json args = {{"cwd", home_.path().string()},
                 {"cols", 100},
                 {"rows", 30},
                 {"command", korvane::testing::fake_agent("fake_agent_claude")}};
    // The command takes a single parameter that is itself named "args", hence the record nested
    // inside the argument object.
    auto meta = call("session_create", {{"args", args}});
    EXPECT_TRUE(meta) << meta.error();
    return json::parse(*meta)["id"].get<std::string>();
  }

  std::string output() const {
    // Joins the items in order of arrival, so a text that was split over two items is still found.
    std::string all;
    for (const auto& [id, item] : host_.channel_items) all += item.data;
    return all;
  }
};

TEST_F(SessionRows, CreateAttachWriteAndStateEventsThroughTheTable) {
  std::string id = create();
  auto listed = call("session_list", json::object());
  ASSERT_TRUE(listed);
  ASSERT_EQ(json::parse(*listed).size(), 1u);
  EXPECT_EQ(json::parse(*listed)[0]["id"], id);

  ASSERT_TRUE(call("session_attach", {{"id", id}, {"onOutput", {{"__channel", 3}}}}));
  // The carriage return is what the Enter key sends to a terminal; without it the line would stay
  // unsubmitted.
  ASSERT_TRUE(call("session_write", {{"id", id}, {"data", "/print hello-from-the-table\r"}, {"inputOrigin", "human"}}));
  pump_until([&] { return output().find("hello-from-the-table") != std::string::npos; });
  // The channel number given to session_attach must come back unchanged with each item.
  for (const auto& [channel, item] : host_.channel_items) EXPECT_EQ(channel, 3u);
  // The state event may come later than the output, so the loop is pumped again; comparing the id
  // keeps another session's event from satisfying the wait.
  pump_until([&] {
    for (const auto& e : host_.events_) {
      if (e.name == "session://state" && json::parse(e.payload_json)["id"] == id) return true;
    }
    return false;
  });
}

TEST_F(SessionRows, RefusalsComeBeforeTheBody) {
  std::string id = create();
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each row pairs a call with its exact error text or with success. For example, 70000 is above
  // the u16 limit of 65535 and is refused while decoding, whereas 0 fits the type and gets through
  // to the body.
  struct Row {
    const char* name;
    const char* command;
    json args;
    std::optional<std::string> error;  // nullopt: succeeds
  } rows[] = {
      {"origin outside the enumeration",
       "session_write",
       {{"id", id}, {"data", "x"}, {"inputOrigin", "robot"}},
       "invalid args `inputOrigin` for command `session_write`: unknown variant `robot`, expected one of `human`, "
       "`agent`, `system`"},
      {"origin null runs", "session_write", {{"id", id}, {"data", ""}, {"inputOrigin", nullptr}}, std::nullopt},
      {"origin absent runs", "session_write", {{"id", id}, {"data", ""}}, std::nullopt},
      {"cols 0 reaches the body", "session_resize", {{"id", id}, {"cols", 0}, {"rows", 10}}, std::nullopt},
      {"upper-case id names the session", "session_resize", {{"id", upper}, {"cols", 90}, {"rows", 20}}, std::nullopt},
      {"cols out of range",
       "session_resize",
       {{"id", id}, {"cols", 70000}, {"rows", 10}},
       "invalid args `cols` for command `session_resize`: invalid value: integer `70000`, expected u16"},
      {"unknown session", "session_kill", {{"id", "00000000-0000-4000-8000-000000000000"}}, "session not found"},
      {"missing args record", "session_create", json::object(),
       "invalid args `args` for command `session_create`: command session_create missing required key args"},
      {"args record without cwd",
       "session_create",
       {{"args", {{"cols", 1}, {"rows", 1}}}},
       "invalid args `args` for command `session_create`: missing field `cwd`"},
      {"attach without a channel object",
       "session_attach",
       {{"id", id}, {"onOutput", "x"}},
       "invalid args `onOutput` for command `session_attach`: invalid channel value `\"x\"`, expected an object "
       "{\"__channel\": ID} made by the shell's Channel"},
  };
  // The rows run in order against the same session, so none of them may end it: the listing after
  // the loop expects exactly one.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = call(row.command, row.args);
    if (row.error) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), *row.error);
    } else {
      EXPECT_TRUE(got) << got.error();
    }
  }
  // An id that is no UUID never reaches the body's own "session not found".
  auto bad = call("session_kill", {{"id", "not-a-uuid"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `id` for command `session_kill`: ")) << bad.error();
  EXPECT_EQ(json::parse(*call("session_list", json::object())).size(), 1u) << "refused calls leave nothing behind";
  // Killing by the upper-case id and then finding the list empty shows that both spellings name
  // the same session.
  ASSERT_TRUE(call("session_kill", {{"id", upper}}));
  EXPECT_EQ(*call("session_list", json::object()), "[]");
}

}  // namespace
}  // namespace korvane::app
