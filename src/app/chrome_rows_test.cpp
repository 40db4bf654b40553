// The Chrome rows through the real command table: the DevTools rows against a real headless
// Chromium and against a closed port, the bookmarks of a fixture profile, the argument rules.
#include "app/chrome_rows.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/call_test_support.hpp"
#include "app/startup.hpp"
#include "chrome/cdp.hpp"
#include "chrome/test_browser.hpp"
#include "commands/test_env.hpp"

namespace korvane::app {
namespace {

using namespace korvane::commands::testing;
using nlohmann::json;

// Binding to port 0 lets the system pick a free port, and the acceptor closes when the function
// returns, so a connection to the returned number finds no listener. Nothing reserves the port
// after that.
std::string closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return std::to_string(a.local_endpoint().port());
}

// gtest builds a new fixture for each test, so each one has its own Runtime and with it its own
// DevTools client: a connection cached in one test can't leak into the next.
class ChromeRows : public TempHome {
 public:
  // The arguments are JSON text and the caller is a default Caller. Text that doesn't parse throws
  // here, before the row is reached.
  Reply call(const std::string& name, const std::string& args = "{}") {
    return testing::call_row(table_, app_, Call{name, json::parse(args), Caller{}});
  }
  const CommandTable table_{command_rows()};
  AppHandle app_{std::make_shared<Runtime>(2, 2)};
};

TEST_F(ChromeRows, RunModesAndArguments) {
  for (const char* name : {"cdp_available", "cdp_list_tabs", "cdp_capture_tab"})
    EXPECT_EQ(table_.find(name)->mode, RunMode::Later) << name;
  for (const char* name : {"focus_chrome", "activate_chrome_tab", "activate_chrome_tab_by_url", "chrome_active_tab",
                           "list_chrome_windows", "capture_chrome_window", "relaunch_chrome_with_cdp"})
    EXPECT_EQ(table_.find(name)->mode, RunMode::Pool) << name;
  EXPECT_EQ(table_.find("read_chrome_bookmarks")->mode, RunMode::Main);
  EXPECT_EQ(call("cdp_capture_tab", "{}").error(),
            "invalid args `tabId` for command `cdp_capture_tab`: command cdp_capture_tab missing required key tabId");
  // The first 48 characters end inside the command name, so the comparison fixes the key and the
  // start of the name but leaves the decoder's own reason open.
  EXPECT_EQ(call("capture_chrome_window", R"({"windowId":-1})").error().substr(0, 48),
            "invalid args `windowId` for command `capture_chr");
}

TEST_F(ChromeRows, WithNothingOnTheDevtoolsPort) {
  // The port must be set before the first call, or the rows would talk to 9222, where the
  // developer's own browser may be listening.
  ScopedEnv port("KORVANE_CDP_PORT", closed_port());
  EXPECT_EQ(call("cdp_available").value(), "false");
  EXPECT_TRUE(call("cdp_list_tabs").error().starts_with("cdp http: "));
  EXPECT_TRUE(call("cdp_capture_tab", R"({"tabId":"x"})").error().starts_with("cdp http: "));
  EXPECT_TRUE(call("chrome_active_tab").error().starts_with("cdp http: "));
  // Only the failures the interface shows are errors.
  EXPECT_EQ(call("focus_chrome", R"({"preferUrlPrefix":""})").value(), "null");
  // Neither activation reports that the browser can't be reached: both answer null, unlike the
  // listing, capture and active tab rows above.
  EXPECT_EQ(call("activate_chrome_tab_by_url", R"({"windowTitle":"w","url":"u"})").value(), "null");
  // Without a display the window commands say which step failed.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_TRUE(call("list_chrome_windows").error().starts_with("window list: cannot open display"))
      << call("list_chrome_windows").error();
  EXPECT_TRUE(call("capture_chrome_window", R"({"windowId":null})").error().starts_with("window list: "));
}

// The children of the bookmark bar come out at the top level, without a node for the bar itself,
// and the empty "other" folder adds nothing. The profile's "type" is answered as "kind".
TEST_F(ChromeRows, BookmarksOfTheProfile) {
  korvane::testing::spit(
      home_ / ".config/chromium/Default/Bookmarks",
      R"({"roots":{"bookmark_bar":{"type":"folder","children":[{"type":"url","name":"A","url":"https://a.test/"}]},
                              "other":{"type":"folder","children":[]}}})");
  EXPECT_EQ(call("read_chrome_bookmarks").value(), R"([{"kind":"url","name":"A","url":"https://a.test/"}])");
}

TEST_F(ChromeRows, AgainstARealHeadlessChromium) {
  auto program = chrome::testing::HeadlessBrowser::find();
  if (!program) GTEST_SKIP() << "no chromium or google-chrome on PATH";
  chrome::testing::HeadlessBrowser browser(*program, std::filesystem::temp_directory_path());
  ASSERT_NE(browser.port(), 0);
  ScopedEnv port("KORVANE_CDP_PORT", std::to_string(browser.port()));
  EXPECT_EQ(call("cdp_available").value(), "true");
  auto tabs = call("cdp_list_tabs");
  ASSERT_TRUE(tabs) << tabs.error();
  auto list = json::parse(*tabs);
  ASSERT_FALSE(list.empty());
  // Key order is checked on the raw text, because nlohmann::json sorts object keys once parsed.
  // The seven characters are the opening bracket and brace, the quoted id and its colon.
  EXPECT_EQ(tabs->substr(0, 7), R"([{"id":)") << "id, title, url in that order";
  EXPECT_EQ(list[0]["url"], "about:blank");
  const std::string id = list[0]["id"];
  auto shot = call("cdp_capture_tab", json{{"tabId", id}}.dump());
  ASSERT_TRUE(shot) << shot.error();
  auto s = json::parse(*shot);
  EXPECT_TRUE(s["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
  // The searched text is 21 characters long, so finding it at size minus 21 proves that it closes
  // the answer, with both sizes zero.
  EXPECT_EQ(shot->find(R"("width":0,"height":0})"), shot->size() - 21);
  EXPECT_EQ(call("cdp_capture_tab", R"({"tabId":"nope"})").error(), "tab not found: nope");
  auto active = call("chrome_active_tab");
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(json::parse(*active)["tabUrl"], "about:blank");
  EXPECT_TRUE(active->starts_with(R"({"windowTitle":)")) << "declared key order: " << *active;
  EXPECT_NE(active->find(R"("tabIndex":1,"tabTitle":)"), std::string::npos) << *active;
  // Sends back the tabIndex that the active tab was just reported with, so the two rows must count
  // tabs the same way.
  EXPECT_EQ(call("activate_chrome_tab", R"({"windowTitle":"","tabIndex":1})").value(), "null");
}

}  // namespace
}  // namespace korvane::app
