// The in-app browser, the dev preview and the key monitor against a recording stand-in for the
// window: what each command does to the one child webview, and what it answers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/base64.hpp"
#include "desktop/browser.hpp"
#include "desktop/devview.hpp"
#include "desktop/key_monitor.hpp"
#include "desktop/url.hpp"

namespace korvane::desktop {
namespace {

using Json = nlohmann::json;

struct FakeView : ChildWebview {
  std::vector<std::string>* log;
  std::string name;
  bool closed = false;
  // Makes set_position alone fail, so a test can break the first step of a move-and-size sequence
  // in a view that otherwise works.
  bool fail_move = false;
  FakeView(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  // The other methods report through here. A closed view fails before anything is logged, which
  // keeps the ChildWebview rule that calls after closing fail and leaves no trace of them in the
  // log.
  Result<void> rec(std::string what) {
    if (closed) return fail("closed");
    log->push_back(name + " " + what);
    return {};
  }
  // Default stream formatting prints 10.0 as "10" and 0.5 as "0.5"; std::to_string would give
  // "10.000000" and the expected log lines would not match.
  static std::string num(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
  }
  Result<void> set_position(double x, double y) override {
    // Returns before rec, so a refused move leaves no line in the log.
    if (fail_move) return fail("cannot move");
    return rec("move " + num(x) + "," + num(y));
  }
  Result<void> set_size(double w, double h) override { return rec("size " + num(w) + "x" + num(h)); }
  Result<void> show() override { return rec("show"); }
  Result<void> hide() override { return rec("hide"); }
  Result<void> navigate(const std::string& url) override { return rec("navigate " + url); }
  Result<void> eval(const std::string& script) override { return rec("eval " + script); }
  Result<void> close() override {
    // Recorded before the flag is set: the other way round, rec would refuse the close itself. A
    // second close fails and logs nothing.
    auto r = rec("close");
    closed = true;
    return r;
  }
};

struct FakeWindow : Webviews {
  std::vector<std::string> log;
  bool window = true;
  // When not empty, add_child fails with exactly this text and neither logs nor stores anything.
  std::string refuse;
  // Copies of the options of every webview added, in order. Tests call the stored callbacks and
  // compare the scripts; the size also numbers the views.
  std::vector<ChildOptions> made;
  // Shares ownership of the newest view with the code under test, so a test can change its
  // behaviour after it was handed over.
  std::shared_ptr<FakeView> last;
  // Starts as an error, so a capture fails until a test puts a picture here.
  Result<WindowImage> image = fail("no image");

  bool has_main_window() const override { return window; }
  Result<std::shared_ptr<ChildWebview>> add_child(ChildOptions o) override {
    if (!refuse.empty()) return fail(refuse);
    // The bounds are logged as received, with no minimum applied here. A size that shows up raised
    // in the log was raised by the caller.
    log.push_back("add " + o.label + " " + o.url + " " + FakeView::num(o.bounds.x) + "," + FakeView::num(o.bounds.y) +
                  " " + FakeView::num(o.bounds.w) + "x" + FakeView::num(o.bounds.h));
    made.push_back(o);
    // The options are stored first, so the size already counts this view and the first one is
    // named "view1".
    last = std::make_shared<FakeView>(&log, "view" + std::to_string(made.size()));
    return std::shared_ptr<ChildWebview>(last);
  }
  Result<WindowImage> capture_window() override { return image; }
};

// Each row gives an input and either the serialised address or an error. In the second row the
// outer spaces go, scheme and host turn lower case, port 80 is dropped as the default for http,
// and the inner space and quotes become %20 and %22. "localhost:3000" fails on its scheme, not for
// lack of one, because the text before the colon has the form of a scheme.
TEST(Address, ParsesAsABrowserDoesAndRefusesWhatAViewMayNotLoad) {
  struct Row {
    const char* in;
    const char* out;  // starts with "!" for an error text
  } rows[] = {
      {"https://example.com", "https://example.com/"},
      {"  HTTP://Example.COM:80/a b?q=\"x\"#f  ", "http://example.com/a%20b?q=%22x%22#f"},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173/app"},
      {"https://example.com:443/", "https://example.com/"},
      {"http:\\\\host\\path", "http://host/path"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://user:pw@host/", "http://user:pw@host/"},
      {"example.com", "!relative URL without a base"},
      {"localhost:3000", "!scheme `localhost` is not allowed here"},
      {"/path/only", "!relative URL without a base"},
      {"", "!relative URL without a base"},
      {"javascript:alert(1)", "!scheme `javascript` is not allowed here"},
      {"file:///etc/passwd", "!scheme `file` is not allowed here"},
      {"korvane-ui://localhost/", "!scheme `korvane-ui` is not allowed here"},
      {"http://", "!empty host"},
      {"http://host:99999/", "!invalid port number"},
      {"http://host:12a/", "!invalid port number"},
      {"http://ho st/", "!invalid domain character"},
      {"http://[::zz]/", "!invalid IPv6 address"},
      {"http://bücher.de/", "!invalid international domain name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    auto r = parse_address(row.in, kWebSchemes);
    // The "!" only marks an error row; `row.out + 1` skips it to reach the expected text.
    if (row.out[0] == '!') {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error(), row.out + 1);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, row.out);
    }
  }
  // The dev preview also shows media through the file-preview protocol.
  EXPECT_EQ(parse_address("korvane-file://localhost/tmp/a%20b.png", devview::kSchemes).value(),
            "korvane-file://localhost/tmp/a%20b.png");
  // The same scheme passes with the preview's list and fails with the web list: what is allowed
  // depends on the list the caller hands in.
  EXPECT_FALSE(parse_address("korvane-file://localhost/x", kWebSchemes));
  // What follows the scheme is "?", not "//", so this is refused before the URI check runs.
  EXPECT_EQ(parse_address("korvane-file:?", devview::kSchemes).error(), "invalid URL syntax");
  // After the host comes "?x", which does not start with a slash, so one is put in before the
  // query.
  EXPECT_EQ(parse_address("korvane-file://localhost?x", devview::kSchemes).value(), "korvane-file://localhost/?x");
}

class BrowserTest : public ::testing::Test {
 protected:
  browser::State st;
  FakeWindow win;
  std::vector<std::pair<std::string, std::string>> events;
  // The name arrives as a view and is copied, since the event is read after the call has returned.
  // The lambda captures the fixture, so it must not outlive the test.
  browser::Emit emit = [this](std::string_view n, std::string p) { events.emplace_back(std::string(n), std::move(p)); };
};

TEST_F(BrowserTest, OpenCreatesOnceRaisesTheSizeAndReusesTheWebview) {
  // A width of 50 is below the smallest size and reaches the window as 80; the height of 500
  // passes unchanged.
  ASSERT_TRUE(browser::open(st, win, emit, "https://a.test/", {10, 20, 50, 500}));
  EXPECT_TRUE(st.active.load());
  ASSERT_TRUE(browser::open(st, win, emit, "https://b.test/x", {1, -2, 300, 200}));
  // Comparing the whole log also proves what did not happen: the second open adds no webview but
  // moves, sizes, navigates and shows the first. The negative y of -2 is passed on as it is.
  EXPECT_EQ(win.log, (std::vector<std::string>{"add korvane-browser https://a.test/ 10,20 80x500", "view1 move 1,-2",
                                               "view1 size 300x200", "view1 navigate https://b.test/x", "view1 show"}));
  // Navigations of the page become "browser://nav".
  win.made[0].on_navigation("https://a.test/next");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "browser://nav");
  // Compared as parsed JSON, so spacing and key order in the payload do not matter.
  EXPECT_EQ(Json::parse(events[0].second), Json({{"url", "https://a.test/next"}}));
}

TEST_F(BrowserTest, CommandsWithoutAWebviewSucceedAndChangeNothing) {
  // Raised by hand, since nothing was opened. Otherwise the check after the commands could not
  // tell a flag left alone from one that was cleared.
  st.active = true;
  browser::show(st, {0, 0, 1, 1});
  browser::set_bounds(st, {0, 0, 1, 1});
  browser::hide(st);
  browser::back(st);
  browser::forward(st);
  browser::reload(st);
  EXPECT_TRUE(browser::navigate(st, "https://a.test/"));
  EXPECT_TRUE(st.active.load());
  browser::close(st);
  EXPECT_FALSE(st.active.load()) << "close clears the flag even with no webview";
  EXPECT_TRUE(win.log.empty());
}

TEST_F(BrowserTest, FailuresLeaveTheStateThePartSays) {
  auto r = browser::open(st, win, emit, "example.com", {0, 0, 100, 100});
  EXPECT_EQ(r.error(), "url: relative URL without a base");
  EXPECT_FALSE(st.active.load()) << "a refused address leaves the flag as it was";

  win.window = false;
  EXPECT_EQ(browser::open(st, win, emit, "https://a.test/", {0, 0, 100, 100}).error(), "main window not found");
  // The address was good and only the window was missing, yet the flag is up: open raises it after
  // parsing the address and before looking for the window.
  EXPECT_TRUE(st.active.load());

  win.window = true;
  win.refuse = "overlay gone";
  EXPECT_EQ(browser::open(st, win, emit, "https://a.test/", {0, 0, 100, 100}).error(), "add_child: overlay gone");
  // No webview exists at this point, as add_child was refused, so the address is checked even when
  // there is nothing to navigate.
  EXPECT_EQ(browser::navigate(st, "file:///etc/passwd").error(), "url: scheme `file` is not allowed here");
}

TEST_F(BrowserTest, PageCommandsHideAndCloseReachTheWebview) {
  ASSERT_TRUE(browser::open(st, win, emit, "https://a.test/", {0, 0, 100, 100}));
  // Drops the "add" line, so the comparison below covers only the commands that follow.
  win.log.clear();
  browser::hide(st);
  ASSERT_TRUE(browser::navigate(st, "https://b.test/"));
  browser::back(st);
  browser::forward(st);
  browser::reload(st);
  // NaN and 10 both come out as 80, so a width that is not a number gets the smallest size instead
  // of reaching the webview.
  browser::set_bounds(st, {5, 6, std::nan(""), 10});
  browser::close(st);
  EXPECT_EQ(win.log,
            (std::vector<std::string>{"view1 hide", "view1 navigate https://b.test/", "view1 eval history.back();",
                                      "view1 eval history.forward();", "view1 eval location.reload();",
                                      "view1 move 5,6", "view1 size 80x80", "view1 hide", "view1 close"}));
  EXPECT_FALSE(st.active.load());
  // The next open makes a new webview with a fresh history.
  ASSERT_TRUE(browser::open(st, win, emit, "https://c.test/", {0, 0, 100, 100}));
  EXPECT_EQ(win.made.size(), 2u);
}

// The image is 1000 by 600 pixels. Bounds are multiplied by the pixel ratio and rounded: 10.25 at
// ratio 2 is 20.5, which becomes 21. A crop starting outside is pulled to the last column or row
// and keeps at least one pixel, so x 5000 gives left 999 and width 1.
TEST(BrowserCrop, ScalesRoundsAndStaysInsideTheImage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Bounds b;
    double dpr;
    browser::Crop want;
  } rows[] = {
      {"dpr 2 with a half pixel", {10.25, 0, 100, 50}, 2, {21, 0, 200, 100}},
      {"dpr 0 is 1", {10, 10, 20, 20}, 0, {10, 10, 20, 20}},
      {"dpr -1 is 1", {10, 10, 20, 20}, -1, {10, 10, 20, 20}},
      {"dpr NaN is 1", {10, 10, 20, 20}, nan, {10, 10, 20, 20}},
      {"cut at the edge", {900, 500, 400, 400}, 1, {900, 500, 100, 100}},
      {"right of the image", {5000, 10, 30, 30}, 1, {999, 10, 1, 30}},
      {"below the image", {10, 5000, 30, 30}, 1, {10, 599, 30, 1}},
      {"negative and NaN", {-50, nan, nan, -3}, 1, {0, 0, 1, 1}},
      {"huge", {-inf, 1e300, inf, 1e300}, 3, {0, 599, 1000, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = browser::crop_for(row.b, row.dpr, 1000, 600);
    // Comparing all four fields as one array makes a failure print the complete crop, not just the
    // field that differs.
    EXPECT_EQ((std::array{c.left, c.top, c.width, c.height}),
              (std::array{row.want.left, row.want.top, row.want.width, row.want.height}));
  }
}

TEST(BrowserSnapshot, AnswersAPngOfTheCropOrTheCaptureError) {
  FakeWindow win;
  EXPECT_EQ(browser::snapshot_blocking(win, {0, 0, 10, 10}, 1).error(), "no image");
  WindowImage img;
  img.width = 4;
  img.height = 3;
  // Twelve pixels of four bytes fill the 4 by 3 image; the red byte carries the pixel's index and
  // alpha is opaque.
  for (std::uint32_t i = 0; i < 12; ++i) img.rgba.insert(img.rgba.end(), {std::uint8_t(i), 0, 0, 255});
  win.image = img;
  auto url = browser::snapshot_blocking(win, {1, 1, 2, 2}, 1);
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
  // 22 is the length of the "data:image/png;base64," prefix checked just above.
  auto png = base64::decode(std::string_view(*url).substr(22));
  ASSERT_TRUE(png);
  // The height occupies bytes 20 to 23, so the reads below need at least 24 bytes.
  ASSERT_GE(png->size(), 24u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // PNG stores integers with the highest byte first. The width is at offset 16, after the 8-byte
  // signature and the length and type of the IHDR chunk, and the height follows it. Going through
  // unsigned char keeps bytes above 127 from being sign-extended.
  auto be32 = [&](std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>((*png)[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  EXPECT_EQ(be32(16), 2u) << "width of the crop";
  EXPECT_EQ(be32(20), 2u) << "height of the crop";

  win.image = WindowImage{};
  EXPECT_FALSE(browser::snapshot_blocking(win, {0, 0, 1, 1}, 1)) << "an empty capture has nothing to crop";
}

class DevviewTest : public ::testing::Test {
 protected:
  devview::State st;
  FakeWindow win;
};

TEST_F(DevviewTest, OpenCreatesWithThePickerThenMovesSizesNavigatesAndShows) {
  ASSERT_TRUE(devview::open(st, win, "http://localhost:3000", {0, 80, 40, 40}));
  ASSERT_EQ(win.made.size(), 1u);
  EXPECT_EQ(win.made[0].init_script, devview::picker_script());
  EXPECT_FALSE(win.made[0].on_navigation) << "the preview reports no navigations";
  ASSERT_TRUE(devview::open(st, win, "http://localhost:4000/x", {5, 90, 300, 200}));
  // A reused preview with an address that does not parse keeps its page and still succeeds.
  ASSERT_TRUE(devview::open(st, win, "not a url", {5, 90, 300, 200}));
  // Unlike the browser, the preview also moves, sizes, navigates and shows right after adding. The
  // last open has no "navigate" line, because its address did not parse, but its move, size and
  // show still ran.
  EXPECT_EQ(win.log,
            (std::vector<std::string>{"add korvane-devview http://localhost:3000/ 0,80 80x80", "view1 move 0,80",
                                      "view1 size 80x80", "view1 navigate http://localhost:3000/", "view1 show",
                                      "view1 move 5,90", "view1 size 300x200", "view1 navigate http://localhost:4000/x",
                                      "view1 show", "view1 move 5,90", "view1 size 300x200", "view1 show"}));
}

TEST_F(DevviewTest, FailuresAndEmptySlot) {
  win.window = false;
  EXPECT_EQ(devview::open(st, win, "nonsense", {0, 0, 100, 100}).error(), "main window not found")
      << "the window is checked before the address";
  win.window = true;
  EXPECT_EQ(devview::open(st, win, "nonsense", {0, 0, 100, 100}).error(), "url: relative URL without a base");
  EXPECT_EQ(devview::open(st, win, "javascript:alert(1)", {0, 0, 100, 100}).error(),
            "url: scheme `javascript` is not allowed here");
  // With no webview these commands succeed and do nothing, so callers need not check first whether
  // a preview is open.
  for (auto r :
       {devview::navigate(st, "http://a.test/"), devview::set_bounds(st, {0, 0, 1, 1}), devview::set_picker(st, true)})
    EXPECT_TRUE(r);
  devview::hide(st);
  devview::show(st, {0, 0, 1, 1});
  devview::reload(st);
  devview::destroy(st);
  EXPECT_TRUE(win.log.empty());

  ASSERT_TRUE(devview::open(st, win, "http://a.test/", {0, 0, 100, 100}));
  win.last->fail_move = true;
  EXPECT_EQ(devview::set_bounds(st, {1, 1, 100, 100}).error(), "cannot move");
  // This open reuses the live view, and the failure of its move comes back to the caller without a
  // prefix.
  EXPECT_EQ(devview::open(st, win, "http://a.test/", {1, 1, 100, 100}).error(), "cannot move");
  win.last->fail_move = false;
  win.log.clear();
  devview::hide(st);
  devview::show(st, {3, 4, 10, 500});
  ASSERT_TRUE(devview::set_picker(st, true));
  ASSERT_TRUE(devview::set_picker(st, false));
  devview::destroy(st);
  // The script tests that the picker function exists before calling it, so a document without it
  // evaluates to undefined and does not throw.
  EXPECT_EQ(win.log,
            (std::vector<std::string>{"view1 hide", "view1 move 3,4", "view1 size 80x500", "view1 show",
                                      "view1 eval window.__korvane_set_picker && window.__korvane_set_picker(true);",
                                      "view1 eval window.__korvane_set_picker && window.__korvane_set_picker(false);",
                                      "view1 hide", "view1 close"}));
}

TEST_F(DevviewTest, APickIsHeldToTheRecordAndItsPace) {
  // The time is handed to checked_pick as an argument, so the test steps through seconds without
  // waiting.
  auto now = std::chrono::steady_clock::now();
  Json good = {{"selector", "#save"},       {"tag", "button"},         {"text", "Save"},    {"classes", "btn"},
               {"attrs", {{"id", "save"}}}, {"url", "http://a.test/"}, {"extra", "dropped"}};
  auto r = devview::checked_pick(st, good, now);
  ASSERT_TRUE(r) << r.error();
  // The answer holds only the known fields: the unknown "extra" is dropped without making the pick
  // fail.
  Json want = good;
  want.erase("extra");
  EXPECT_EQ(*r, want);

  struct Row {
    const char* name;
    Json info;
    const char* error;
  } rows[] = {
      {"a number", 42, "info: not a picked element"},
      {"missing selector", Json{{"tag", "a"}}, "info: `selector` must be a string"},
      {"attrs not an object",
       [&] {
         // The rows built this way copy the good record and spoil one field, so the expected error
         // can only come from that field.
         Json j = good;
         j["attrs"] = Json::array();
         return j;
       }(),
       "info: `attrs` must be an object"},
      {"attr not a string",
       [&] {
         Json j = good;
         j["attrs"]["x"] = 1;
         return j;
       }(),
       "info: `attrs` values must be strings"},
      {"text too long",
       [&] {
         Json j = good;
         j["text"] = std::string(5000, 'a');
         return j;
       }(),
       "info: `text` is too long"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new second for each row keeps the pace limit from being the reason for a refusal.
    now += std::chrono::seconds(1);
    auto bad = devview::checked_pick(st, row.info, now);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), row.error);
  }
  // A flood within one second is cut off; the next second is served again.
  now += std::chrono::seconds(1);
  int served = 0;
  // All 100 calls carry the same instant, so exactly the allowed number may succeed.
  for (int i = 0; i < 100; ++i) served += devview::checked_pick(st, good, now) ? 1 : 0;
  EXPECT_EQ(served, devview::kMaxPicksPerSecond);
  EXPECT_TRUE(devview::checked_pick(st, good, now + std::chrono::seconds(1)));
}

// A key is forwarded only if the browser is active and the combination is one of the shortcuts:
// Option with Left is, Option with "n" is not, and Command with "]" is while "[" is not. Command
// with Shift and "N" is reported as a lower-case "n" with "shift" true.
TEST(KeyMonitor, ForwardsTheShortcutsOnlyWhileTheBrowserIsActive) {
  using key_monitor::Arrow;
  using key_monitor::KeyPress;
  auto cmd = [](std::string c, bool shift = false) {
    KeyPress k;
    k.command = true;
    k.shift = shift;
    k.chars = std::move(c);
    return k;
  };
  KeyPress opt_left;
  opt_left.option = true;
  opt_left.arrow = Arrow::Left;
  KeyPress opt_n;
  opt_n.option = true;
  opt_n.chars = "n";
  KeyPress plain_n;
  plain_n.chars = "n";
  struct Row {
    const char* name;
    KeyPress key;
    bool active;
    const char* payload;  // nullptr: delivered as usual
  } rows[] = {
      {"inactive", cmd("n"), false, nullptr},
      {"cmd n", cmd("n"), true, R"({"alt":false,"code":"n","ctrl":false,"key":"n","meta":true,"shift":false})"},
      {"cmd shift N", cmd("N", true), true,
       R"({"alt":false,"code":"n","ctrl":false,"key":"n","meta":true,"shift":true})"},
      {"option left", opt_left, true,
       R"({"alt":true,"code":"ArrowLeft","ctrl":false,"key":"ArrowLeft","meta":false,"shift":false})"},
      {"option n", opt_n, true, nullptr},
      {"cmd [", cmd("["), true, nullptr},
      {"cmd ]", cmd("]"), true, R"({"alt":false,"code":"]","ctrl":false,"key":"]","meta":true,"shift":false})"},
      {"plain n", plain_n, true, nullptr},
      {"cmd q", cmd("q"), true, nullptr},
      {"cmd c", cmd("c"), true, nullptr},
      {"cmd 1", cmd("1"), true, R"({"alt":false,"code":"1","ctrl":false,"key":"1","meta":true,"shift":false})"},
      {"cmd +", cmd("+", true), true, R"({"alt":false,"code":"+","ctrl":false,"key":"+","meta":true,"shift":true})"},
      {"empty text", cmd(""), true, nullptr},
      {"non-ASCII", cmd("ñ"), true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = key_monitor::hotkey_payload(row.key, row.active);
    if (!row.payload) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      // Compared as exact text, so the key order and the lack of spaces in the payload are fixed
      // too.
      EXPECT_EQ(*got, row.payload);
    }
  }
}

}  // namespace
}  // namespace korvane::desktop
