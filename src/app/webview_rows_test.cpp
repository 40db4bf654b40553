// The browser and dev-preview rows through the real table: argument reading, the answers
// without a window, and what a pick from the preview may carry to the interface.
#include "app/webview_rows.hpp"

#include <gtest/gtest.h>

#include "app/call_test_support.hpp"
#include "app/startup.hpp"
#include "app/test_host.hpp"

namespace korvane::app {
namespace {

// Attaches a fake host that collects events but leaves the app without a usable window, so a
// command with good arguments gets as far as the window check and stops there.
class WebviewRows : public ::testing::Test {
 protected:
  void SetUp() override { app_.attach_host(&host_); }
  // The app was given a plain pointer to host_, so it is detached while both objects still exist.
  void TearDown() override { app_.detach_host(); }

  // The label decides how the caller is treated: the default is the interface itself, and
  // kDevviewLabel makes the call come from the preview.
  Reply call(const std::string& name, const std::string& args, std::string_view label = kMainLabel) {
    Caller caller;
    caller.label = std::string(label);
    return testing::call_row(table_, app_, Call{name, nlohmann::json::parse(args), caller});
  }

  testing::FakeHost host_;
  const CommandTable table_{command_rows()};
  AppHandle app_{std::make_shared<Runtime>(1, 2)};
};

TEST_F(WebviewRows, EveryCommandHasItsRowAndRunMode) {
  for (const char* name :
       {"browser_open", "browser_show", "browser_set_bounds", "browser_hide", "browser_navigate", "browser_back",
        "browser_forward", "browser_reload", "browser_close", "devview_open", "devview_navigate", "devview_set_bounds",
        "devview_hide", "devview_reload", "devview_destroy", "devview_set_picker", "devview_picked", "devview_show"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(table_.find(name), nullptr);
    EXPECT_EQ(table_.find(name)->mode, RunMode::Main);
  }
  // The snapshot row is checked apart from the list because it is the one expected in the pool.
  ASSERT_NE(table_.find("browser_snapshot"), nullptr);
  EXPECT_EQ(table_.find("browser_snapshot")->mode, RunMode::Pool);
}

// "main window not found" here means that the arguments were accepted. The address without a
// scheme fails earlier, so the address is parsed before the window is looked for.
TEST_F(WebviewRows, BoundsAreReadInBothFormsBeforeAnyWork) {
  struct Row {
    const char* name;
    const char* args;
    const char* answer;  // "!" + error, else the JSON value
  } rows[] = {
      {"object", R"({"url":"https://a.test/","bounds":{"x":10,"y":20,"w":50,"h":500,"z":1}})",
       "!main window not found"},
      {"array", R"({"url":"https://a.test/","bounds":[10,20,300,200]})", "!main window not found"},
      {"three numbers", R"({"url":"https://a.test/","bounds":[10,20,300]})",
       "!invalid args `bounds` for command `browser_open`: invalid length 3, expected struct Bounds with 4 elements"},
      {"missing key", R"({"url":"https://a.test/","bounds":{"x":1,"y":2,"w":3}})",
       "!invalid args `bounds` for command `browser_open`: missing field `h`"},
      {"wrong type", R"({"url":"https://a.test/","bounds":{"x":"1","y":2,"w":3,"h":4}})",
       "!invalid args `bounds` for command `browser_open`: invalid type: string \"1\", expected f64"},
      {"no scheme", R"({"url":"example.com","bounds":[0,0,1,1]})", "!url: relative URL without a base"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = call("browser_open", row.args);
    if (row.answer[0] == '!') {
      ASSERT_FALSE(r) << *r;
      // Skips the leading "!" that marks an expected error.
      EXPECT_EQ(r.error(), row.answer + 1);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, row.answer);
    }
  }
  // The browser state is shared by the whole process, so it is closed here rather than left to the
  // tests that follow.
  call("browser_close", "{}");
}

TEST_F(WebviewRows, WithoutAWindowTheCommandsAnswerAsThePartSays) {
  EXPECT_EQ(call("browser_snapshot", R"({"bounds":[0,0,10,10],"dpr":1})").error(), "korvane window not found");
  EXPECT_EQ(call("devview_open", R"({"url":"http://localhost:3000","bounds":[0,0,10,10]})").error(),
            "main window not found");
  for (const char* name : {"browser_hide", "browser_back", "browser_forward", "browser_reload", "browser_close",
                           "devview_hide", "devview_reload", "devview_destroy"}) {
    SCOPED_TRACE(name);
    // With nothing open these commands still succeed. value() throws on an error reply, which
    // fails the test under the traced name.
    EXPECT_EQ(call(name, "{}").value(), "null");
  }
  EXPECT_EQ(call("devview_set_picker", R"({"enabled":true})").value(), "null");
  EXPECT_EQ(
      call("devview_set_picker", R"({"enabled":"yes"})").error(),
      "invalid args `enabled` for command `devview_set_picker`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(WebviewRows, APickFromThePreviewIsCheckedAndOneFromTheInterfacePassesAsItIs) {
  EXPECT_EQ(call("devview_picked", R"({"info":42})").value(), "null");
  EXPECT_EQ(call("devview_picked", R"({"info":42})", kDevviewLabel).error(), "info: not a picked element");
  // The second piece uses the delimiter J because its text contains a closing parenthesis followed
  // by a quote, in evil()", which would end a plain raw string early.
  auto r = call("devview_picked",
                R"({"info":{"selector":"#save","tag":"button","text":"Save","classes":"","attrs":{"id":"save"},)"
                R"J("url":"http://a.test/","onclick":"evil()"}})J",
                kDevviewLabel);
  ASSERT_TRUE(r) << r.error();
  // Events are looked at only after the host has been pumped.
  host_.pump();
  // Three picks were sent but two events arrive: the refused 42 from the preview produced none,
  // while the same 42 from the interface went through as it was.
  ASSERT_EQ(host_.events_.size(), 2u);
  EXPECT_EQ(host_.events_[0].name, "devview://picked");
  EXPECT_EQ(host_.events_[0].payload_json, "42");
  // The unknown "onclick" key is gone and the known fields are kept, in sorted key order.
  EXPECT_EQ(
      host_.events_[1].payload_json,
      R"({"attrs":{"id":"save"},"classes":"","selector":"#save","tag":"button","text":"Save","url":"http://a.test/"})");
}

}  // namespace
}  // namespace korvane::app
