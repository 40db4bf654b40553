// Input synthesis against a recording input device that can fail on purpose.
#include "desktop/input.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

namespace korvane::desktop {
namespace {

// What the fake device saw, as lines ("move 1 2", "button Left down", "key 0xffe3 up",
// "text 3"), and which call fails (1-based, 0 = none).
struct Log {
  std::mutex mu;
  std::vector<std::string> events;
  int calls = 0;
  int fail_at = 0;
  // Makes fake_factory refuse to build a device. That refusal never reaches record(), so it leaves
  // calls and events untouched.
  bool open_fails = false;
} g_log;

const char* name(Button b) {
  switch (b) {
    case Button::Left:
      return "Left";
    case Button::Middle:
      return "Middle";
    case Button::Right:
      return "Right";
    case Button::WheelUp:
      return "WheelUp";
    case Button::WheelDown:
      return "WheelDown";
    case Button::WheelLeft:
      return "WheelLeft";
    case Button::WheelRight:
      return "WheelRight";
  }
  return "?";
}

class FakeDevice final : public InputDevice {
 public:
  Result<void> move_to(Point p) override { return record(fmt::format("move {} {}", p.x, p.y)); }
  Result<void> button(Button b, bool down) override {
    return record(fmt::format("button {} {}", name(b), down ? "down" : "up"));
  }
  Result<void> key(std::uint32_t keysym, bool down) override {
    return record(fmt::format("key 0x{:x} {}", keysym, down ? "down" : "up"));
  }
  Result<void> text(std::u32string_view t) override { return record(fmt::format("text {}", t.size())); }
  Result<Point> pointer() override {
    if (auto r = record("pointer"); !r) return fail(r.error());
    return Point{12, 34};
  }

 private:
  Result<void> record(std::string event) {
    std::lock_guard lock(g_log.mu);
    g_log.events.push_back(event);
    // The event is already in the log when the call fails, so tests see a failing press or release
    // as an attempt. The count rises before the comparison, which is why fail_at = 1 hits the
    // first call and 0 hits none.
    if (++g_log.calls == g_log.fail_at) return fail("injected");
    return ok();
  }
};

// The devices built here hold no state and write to g_log, so the log and the call count carry on
// however many devices are opened.
Result<std::unique_ptr<InputDevice>> fake_factory() {
  if (g_log.open_fails) return fail("cannot open display :99: connection failed");
  return std::unique_ptr<InputDevice>(new FakeDevice);
}

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.events.clear();
    g_log.calls = 0;
    g_log.fail_at = 0;
    g_log.open_fails = false;
    set_device_factory(fake_factory);
  }
  void TearDown() override { set_device_factory(nullptr); }
  std::vector<std::string> events() { return g_log.events; }
};

using Events = std::vector<std::string>;

TEST_F(Input, ClicksNameTheirButtonExactly) {
  struct Row {
    std::string button;
    const char* pressed;
  };
  // Names match by exact case: "Right", "LEFT" and the empty string all press the left button.
  for (const Row& row : {Row{"right", "Right"}, Row{"middle", "Middle"}, Row{"Right", "Left"}, Row{"LEFT", "Left"},
                         Row{"", "Left"}, Row{"left", "Left"}}) {
    SCOPED_TRACE(row.button);
    g_log.events.clear();
    auto r = click(5, 6, row.button);
    ASSERT_TRUE(r) << r.error();
    // The answer echoes the name as given, even when another button was pressed: "Right" comes
    // back as "Right" after a left click.
    EXPECT_EQ(json::to_string(*r), fmt::format(R"({{"button":"{}","ok":true,"x":5,"y":6}})", row.button));
    EXPECT_EQ(events(), (Events{"move 5 6", fmt::format("button {} down", row.pressed),
                                fmt::format("button {} up", row.pressed)}));
  }
}

TEST_F(Input, DoubleClickIsTwoLeftClicksInOneContext) {
  auto r = double_click(7, 8);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::to_string(*r), R"({"ok":true,"x":7,"y":8})");
  EXPECT_EQ(events(), (Events{"move 7 8", "button Left down", "button Left up", "button Left down", "button Left up"}));
}

TEST_F(Input, DragStepsFollowTheDistance) {
  EXPECT_EQ(drag_steps({100, 100}, {112, 105}).size(), 8u);
  std::vector<std::pair<int, int>> got;
  // Step i of 8 lies at i/8 of the way, rounded per axis with halves going up: step 1 is 101.5,
  // 100.625 and becomes 102, 101.
  for (Point p : drag_steps({100, 100}, {112, 105})) got.emplace_back(p.x, p.y);
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                     {102, 101}, {103, 101}, {105, 102}, {106, 103}, {108, 103}, {109, 104}, {111, 104}, {112, 105}}));
  const auto far = drag_steps({0, 0}, {1000, 0});
  ASSERT_EQ(far.size(), 40u);
  EXPECT_EQ(far[0].x, 25);
  EXPECT_EQ(far.back().x, 1000);
  EXPECT_EQ(drag_steps({0, 0}, {120, 160}).size(), 16u);
  const auto still = drag_steps({5, 5}, {5, 5});
  ASSERT_EQ(still.size(), 8u);
  for (Point p : still) EXPECT_EQ(p.x * 1000 + p.y, 5005);
  // Extreme ends stay in range and the last step lands on the target.
  const auto wide = drag_steps({-2147483647 - 1, 0}, {2147483647, 0});
  EXPECT_EQ(wide.size(), 40u);
  EXPECT_EQ(wide.back().x, 2147483647);
}

TEST_F(Input, DragPressesMovesAndReleases) {
  auto r = drag(0, 0, 120, 160, "right");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::to_string(*r), R"({"from":[0,0],"ok":true,"steps":16,"to":[120,160]})");
  const Events e = events();
  // Start move, press, 16 steps and release make 19 events, so the steps fill indices 2 to 17 and
  // the last of them must be the target.
  ASSERT_EQ(e.size(), 1u + 1u + 16u + 1u);
  EXPECT_EQ(e[1], "button Right down");
  EXPECT_EQ(e[17], "move 120 160");
  EXPECT_EQ(e.back(), "button Right up");
}

// A drag that fails after pressing left the button held; every failing step now ends with
// the button released.
TEST_F(Input, ADragThatFailsHalfWayReleasesTheButton) {
  struct Row {
    int fail_at;
    std::string error;
  };
  // With eight steps the device calls run: 1 start move, 2 press, 3 to 10 steps, 11 release. So 3
  // fails the first step and 7 the fifth.
  for (const Row& row : {Row{2, "press: injected"}, Row{3, "move step: injected"}, Row{7, "move step: injected"},
                         Row{11, "release: injected"}}) {
    SCOPED_TRACE(row.fail_at);
    g_log.events.clear();
    g_log.calls = 0;
    g_log.fail_at = row.fail_at;
    auto r = drag(100, 100, 112, 105, "left");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.error);
    // This holds for the failed press too: its "down" is logged, and a release must still follow.
    EXPECT_EQ(events().back(), "button Left up");
    EXPECT_EQ(std::count(g_log.events.begin(), g_log.events.end(), "button Left down"), 1);
  }
  g_log.events.clear();
  g_log.calls = 0;
  // When the start move fails the button has not been pressed, so neither a press nor a release
  // may be logged.
  g_log.fail_at = 1;
  auto r = drag(1, 1, 2, 2, "left");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "move start: injected");
  EXPECT_EQ(events(), (Events{"move 1 1"}));
}

TEST_F(Input, ScrollPostsWheelTicksPerAxis) {
  struct Row {
    int dx, dy;
    Events expected;
  };
  // Signs pick the wheel button: negative dy is up, positive dx is right, and each unit is one
  // press and release. With both axes set, the horizontal ticks come first; with neither, the
  // pointer still moves.
  const Row rows[] = {
      {0,
       -3,
       {"move 700 450", "button WheelUp down", "button WheelUp up", "button WheelUp down", "button WheelUp up",
        "button WheelUp down", "button WheelUp up"}},
      {2,
       0,
       {"move 700 450", "button WheelRight down", "button WheelRight up", "button WheelRight down",
        "button WheelRight up"}},
      {-1,
       1,
       {"move 700 450", "button WheelLeft down", "button WheelLeft up", "button WheelDown down",
        "button WheelDown up"}},
      {0, 0, {"move 700 450"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.dx, row.dy));
    g_log.events.clear();
    auto r = scroll(700, 450, row.dx, row.dy);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::to_string(*r), R"({"ok":true})");
    EXPECT_EQ(events(), row.expected);
  }
  // A huge amount is capped, not posted two billion times.
  g_log.events.clear();
  ASSERT_TRUE(scroll(0, 0, 0, 2147483647));
  EXPECT_EQ(events().size(), 1u + 2u * 1000u);
}

TEST_F(Input, TypeTextCountsScalarValues) {
  struct Row {
    std::string text;
    std::size_t typed;
    Events expected;
  };
  // The emoji is four bytes in UTF-8 and two units in UTF-16 but counts once, so the first text is
  // 3. Empty text makes no text call at all, and 100 KiB goes out in a single call.
  const Row rows[] = {{"日本😀", 3, {"text 3"}},
                      {"", 0, {}},
                      {"a\nb", 3, {"text 3"}},
                      {std::string(100 * 1024, 'x'), 100 * 1024, {"text 102400"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    g_log.events.clear();
    auto r = type_text(row.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["typed"], row.typed);
    EXPECT_EQ(events(), row.expected);
  }
  g_log.events.clear();
  g_log.calls = 0;
  g_log.fail_at = 1;
  auto r = type_text("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "type: injected");
}

TEST_F(Input, KeyCombosPressModifiersAndReleaseThemInReverse) {
  // Spaces around the parts are ignored for the lookup but kept in the echoed combo. Cmd maps to
  // Control (0xffe3).
  auto r = key_combo("Cmd + Shift + 4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::to_string(*r), R"({"combo":"Cmd + Shift + 4","ok":true})");
  EXPECT_EQ(events(), (Events{"key 0xffe3 down", "key 0xffe1 down", "key 0x34 down", "key 0x34 up", "key 0xffe1 up",
                              "key 0xffe3 up"}));
  struct Row {
    std::string combo;
    Events expected;
  };
  // An upper-case letter is sent as its lower-case keysym with no Shift added: "ctrl+A" gives
  // 0x61. Here meta is Control as well, and delete is the forward Delete key, distinct from
  // backspace.
  const Row rows[] = {
      {"delete", {"key 0xffff down", "key 0xffff up"}},
      {"backspace", {"key 0xff08 down", "key 0xff08 up"}},
      {"alt+Return", {"key 0xffe9 down", "key 0xff0d down", "key 0xff0d up", "key 0xffe9 up"}},
      {"ctrl+A", {"key 0xffe3 down", "key 0x61 down", "key 0x61 up", "key 0xffe3 up"}},
      {"meta+`", {"key 0xffe3 down", "key 0x60 down", "key 0x60 up", "key 0xffe3 up"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.combo);
    g_log.events.clear();
    ASSERT_TRUE(key_combo(row.combo));
    EXPECT_EQ(events(), row.expected);
  }
}

TEST_F(Input, UnknownPartsAreRefusedAndNothingStaysHeld) {
  struct Row {
    std::string combo;
    std::string error;
    Events expected;
  };
  // The last part is the key and those before it are modifiers, each pressed as it is read. So
  // "command+c" fails before anything is pressed, "cmd" alone is looked up as a key, and "cmd+f1"
  // has Control down when f1 is refused. "cmd++" splits into "cmd" and two empty parts, the first
  // of which fails as a modifier.
  const Row rows[] = {
      {"command+c", "未知の修飾キー: command", {}},
      {"cmd", "未知のキー: cmd", {}},
      {"cmd+f1", "未知のキー: f1", {"key 0xffe3 down", "key 0xffe3 up"}},
      {"cmd+é",
       "キー 'é' はキーコードに変換できない (文字入力は type_text を使う)",
       {"key 0xffe3 down", "key 0xffe3 up"}},
      {"cmd++", "未知の修飾キー: ", {"key 0xffe3 down", "key 0xffe3 up"}},
      {"ctrl+foo+a", "未知の修飾キー: foo", {"key 0xffe3 down", "key 0xffe3 up"}},
      {"shift+alt+", "未知のキー: ", {"key 0xffe1 down", "key 0xffe9 down", "key 0xffe9 up", "key 0xffe1 up"}},
      {"", "未知のキー: ", {}},
      {"ctrl+!",
       "キー '!' はキーコードに変換できない (文字入力は type_text を使う)",
       {"key 0xffe3 down", "key 0xffe3 up"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.combo);
    g_log.events.clear();
    auto r = key_combo(row.combo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(events(), row.expected);
  }
  // A key that fails to go down: the modifiers and the key itself are released by the context.
  g_log.events.clear();
  g_log.calls = 0;
  // Call 1 presses Control and call 2 is the press of c, which is logged although it fails; both
  // are then released, c first.
  g_log.fail_at = 2;
  auto r = key_combo("ctrl+c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "key: injected");
  EXPECT_EQ(events(), (Events{"key 0xffe3 down", "key 0x63 down", "key 0x63 up", "key 0xffe3 up"}));
}

TEST_F(Input, EveryOperationReportsAContextThatCannotOpen) {
  // Opening fails before any device method runs, so these operations must all give the same text,
  // with no prefix of their own.
  g_log.open_fails = true;
  const std::string expected = "XTest 初期化失敗(アクセシビリティ権限?): cannot open display :99: connection failed";
  EXPECT_EQ(move_mouse(1, 1).error(), expected);
  EXPECT_EQ(click(1, 1, "left").error(), expected);
  EXPECT_EQ(double_click(1, 1).error(), expected);
  EXPECT_EQ(drag(1, 1, 2, 2, "left").error(), expected);
  EXPECT_EQ(scroll(1, 1, 0, 1).error(), expected);
  EXPECT_EQ(type_text("x").error(), expected);
  EXPECT_EQ(key_combo("a").error(), expected);
  EXPECT_EQ(cursor_location().error(), expected);
  EXPECT_FALSE(accessibility_granted());
  g_log.open_fails = false;
  EXPECT_TRUE(accessibility_granted());
  auto p = cursor_location();
  ASSERT_TRUE(p);
  EXPECT_EQ(json::to_string(*p), R"({"x":12,"y":34})");
  // The calls made so far depend on the operations above, so the number is taken relative to the
  // count: the next device call is the one that fails.
  g_log.fail_at = g_log.calls + 1;
  EXPECT_EQ(cursor_location().error(), "location: injected");
  g_log.fail_at = g_log.calls + 1;
  EXPECT_EQ(move_mouse(3, 4).error(), "move_mouse: injected");
}

}  // namespace
}  // namespace korvane::desktop
