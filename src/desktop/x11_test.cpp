// The desktop operations against a real X server of the test's own (Xvfb): RandR monitors,
// captures, input seen by an X client, and the real OCR helper reading a GTK window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "base/text.hpp"
#include "desktop/capture.hpp"
#include "desktop/input.hpp"
#include "desktop/ocr.hpp"
#include "desktop/test_support.hpp"
#include "desktop/text_search.hpp"
#include "test_support/line_child.hpp"

namespace korvane::desktop {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::Xvfb;
using namespace std::chrono_literals;

const std::string kBin = std::string(KORVANE_BINARY_DIR) + "/src/bin/";
const std::string kSource = KORVANE_SOURCE_DIR;

using Child = korvane::testing::LineChild;

class Recorder {
 public:
  Recorder() : child_({"/usr/bin/python3", kSource + "/tests/desktop/x_recorder.py"}) {
    auto first = child_.line();
    ready_ = first && *first == R"({"t": "ready"})";
  }
  bool ready() const { return ready_; }
  /// The next `n` events that are not pointer motion (motion is kept aside).
  std::vector<json::Value> events(std::size_t n, bool keep_motion = false) {
    std::vector<json::Value> out;
    while (out.size() < n) {
      auto l = child_.line();
      if (!l) break;
      auto v = json::parse(*l);
      if (!v) continue;
      if ((*v)["t"] == "motion" && !keep_motion) {
        last_motion_ = *v;
        continue;
      }
      out.push_back(*v);
    }
    return out;
  }
  json::Value last_motion_;

 private:
  Child child_;
  bool ready_ = false;
};

std::string keys(const std::vector<json::Value>& events) {
  std::string out;
  for (const auto& e : events) {
    out += fmt::format("{}{:x} ", e["down"].get<bool>() ? "+" : "-", e["keysym"].get<std::uint64_t>());
  }
  return out;
}

std::string buttons(const std::vector<json::Value>& events) {
  std::string out;
  for (const auto& e : events) {
    out += fmt::format("{}{}@{},{} ", e["down"].get<bool>() ? "+" : "-", e["n"].get<int>(), e["x"].get<int>(),
                       e["y"].get<int>());
  }
  return out;
}

// The keys and pointer buttons the X server holds down right now, as "keys=N buttons=M".
std::string held_down() {
  auto out = proc::run({.argv = {"/usr/bin/python3", "-c",
                                 "from Xlib import display, X\n"
                                 "d = display.Display()\n"
                                 "keys = sum(bin(b).count('1') for b in d.query_keymap())\n"
                                 "mask = d.screen().root.query_pointer().mask\n"
                                 "buttons = sum(1 for m in (X.Button1Mask, X.Button2Mask, X.Button3Mask) if mask & m)\n"
                                 "print(f'keys={keys} buttons={buttons}')\n"},
                        .timeout = 30s});
  return out && out->success() ? out->out : "query failed";
}

class OnXvfb : public ::testing::Test {
 protected:
  Xvfb x_;
  TempDir dir_;
  ScopedEnv scale_{"KORVANE_SCREEN_SCALE", std::nullopt};
  ScopedEnv gdk_{"GDK_SCALE", std::nullopt};
};

TEST_F(OnXvfb, ScreenshotsTakeThePrimaryOfTwoRandrMonitors) {
  KORVANE_NEED_XVFB(x_);
  ASSERT_TRUE(x_.run({"xsetroot", "-solid", "#3366cc"}));
  // The primary monitor is listed second and does not start at the screen's origin's right.
  ASSERT_TRUE(x_.run({"xrandr", "--setmonitor", "RIGHT", "1200/300x1080/286+720+0", "none"}));
  ASSERT_TRUE(x_.run({"xrandr", "--setmonitor", "*LEFT", "720/200x1000/286+0+80", "screen"}));
  const std::string path = (dir_.path() / "korvane_screenshot.png").string();
  auto shot = screenshot(path);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(json::to_string(*shot), fmt::format(R"({{"height":1000,"path":"{}","scale":1.0,"width":720}})", path));
  auto image = load_image(path);
  ASSERT_TRUE(image);
  EXPECT_EQ((std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0x33, 0x66, 0xcc, 0xff}));
  EXPECT_TRUE(screen_recording_granted());
  EXPECT_TRUE(accessibility_granted());

  // The scale override reaches the screenshot as it is, and primary_scale only when positive.
  {
    ScopedEnv zero("KORVANE_SCREEN_SCALE", "0");
    EXPECT_EQ((*screenshot(path))["scale"], 0.0);
    EXPECT_EQ(primary_scale(), 1.0);
  }
  ScopedEnv two("KORVANE_SCREEN_SCALE", "2");
  EXPECT_EQ((*screenshot(path))["scale"], 2.0);
  EXPECT_EQ(primary_scale(), 2.0);

  // With no monitor marked primary, the first one listed is taken.
  ASSERT_TRUE(x_.run({"xrandr", "--delmonitor", "LEFT"}));
  ASSERT_TRUE(x_.run({"xrandr", "--setmonitor", "LEFT", "720/200x1000/286+0+80", "screen"}));
  auto first = screenshot(path);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["width"], 1200);

  auto unsupported = screenshot((dir_.path() / "shot.bmp").string());
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "保存失敗 " + (dir_.path() / "shot.bmp").string() + ": unsupported image format: bmp");
}

TEST_F(OnXvfb, CaptureReadsTheScreenPixelsExactly) {
  KORVANE_NEED_XVFB(x_);
  ASSERT_TRUE(x_.run({"xsetroot", "-solid", "#102030"}));
  auto image = capture_rect(0, 0, 1920, 1080);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1920u);
  for (std::size_t i : {std::size_t{0}, image->rgba.size() / 2 / 4 * 4, image->rgba.size() - 4}) {
    EXPECT_EQ(image->rgba[i], 0x10);
    EXPECT_EQ(image->rgba[i + 1], 0x20);
    EXPECT_EQ(image->rgba[i + 2], 0x30);
    EXPECT_EQ(image->rgba[i + 3], 0xff);
  }
  EXPECT_FALSE(capture_rect(0, 0, 0, 10));
}

TEST_F(OnXvfb, ScreenOcrAddsImageAndScaleOnlyToObjects) {
  KORVANE_NEED_XVFB(x_);
  struct Row {
    std::string printed;
    std::string answer;
  };
  const std::string image = (dir_.path() / "korvane_screen_ocr.png").string();
  const Row rows[] = {
      {R"({"r": {"lines": [], "scale": 9, "image": "x"}})", R"({"image":")" + image + R"(","lines":[],"scale":1.0})"},
      {R"({"r": 5})", "5"},
      {R"({"r": null})", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printed);
    ScopedEnv helper("KORVANE_OCR_BIN",
                     testing::write_script(dir_.path() / "ocr.sh", "#!/bin/sh\necho '" + row.printed + "'\n"));
    auto r = screen_ocr(dir_.path().string() + "//");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::to_string(*r), row.answer);
  }
  // The search refuses a blank query only after the OCR ran, and the OCR's error comes first.
  ScopedEnv failing("KORVANE_OCR_BIN",
                    testing::write_script(dir_.path() / "bad.sh", "#!/bin/sh\necho broken >&2\nexit 2\n"));
  EXPECT_EQ(screen_find_text(dir_.path().string(), "  ").error(), "korvane-ocr 異常終了: broken\n");
  ScopedEnv empty("KORVANE_OCR_BIN",
                  testing::write_script(dir_.path() / "none.sh", "#!/bin/sh\necho '{\"r\": {\"lines\": []}}'\n"));
  EXPECT_EQ(screen_find_text(dir_.path().string(), "  ").error(), "query が空");
}

TEST_F(OnXvfb, AnXClientSeesTheSynthesisedInput) {
  KORVANE_NEED_XVFB(x_);
  Recorder rec;
  ASSERT_TRUE(rec.ready());

  ASSERT_TRUE(click(100, 50, "right"));
  EXPECT_EQ(buttons(rec.events(2)), "+3@100,50 -3@100,50 ");
  ASSERT_TRUE(double_click(120, 60));
  EXPECT_EQ(buttons(rec.events(4)), "+1@120,60 -1@120,60 +1@120,60 -1@120,60 ");

  auto dragged = drag(10, 10, 250, 10, "left");
  ASSERT_TRUE(dragged) << dragged.error();
  EXPECT_EQ((*dragged)["steps"], 20);
  std::vector<json::Value> seen = rec.events(2 + 20, true);
  // The motion to the start may or may not be reported (the pointer may already be there).
  std::vector<json::Value> press_to_release;
  bool pressed = false;
  for (auto& e : seen) {
    if (e["t"] == "button" && e["down"] == true) pressed = true;
    if (pressed) press_to_release.push_back(e);
  }
  while (press_to_release.empty() || press_to_release.back()["t"] != "button") {
    auto more = rec.events(1, true);
    if (more.empty()) break;
    press_to_release.push_back(more[0]);
  }
  ASSERT_GE(press_to_release.size(), 3u);
  EXPECT_EQ(press_to_release.front()["x"], 10);
  EXPECT_EQ(press_to_release.back()["t"], "button");
  EXPECT_EQ(press_to_release.back()["down"], false);
  EXPECT_EQ(press_to_release.back()["x"], 250);
  EXPECT_EQ(press_to_release.size(), 22u);  // press, 20 steps, release

  ASSERT_TRUE(scroll(300, 300, 2, -3));
  EXPECT_EQ(buttons(rec.events(10)),
            "+7@300,300 -7@300,300 +7@300,300 -7@300,300 +4@300,300 -4@300,300 "
            "+4@300,300 -4@300,300 +4@300,300 -4@300,300 ");

  auto typed = type_text("日本😀");
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ((*typed)["typed"], 3);
  EXPECT_EQ(keys(rec.events(6)), "+10065e5 -10065e5 +100672c -100672c +101f600 -101f600 ");
  ASSERT_TRUE(type_text("aB!"));
  EXPECT_EQ(keys(rec.events(10)), "+61 -61 +ffe1 +42 -42 -ffe1 +ffe1 +21 -21 -ffe1 ");

  ASSERT_TRUE(key_combo("cmd+shift+a"));
  // The recorder reads the key in the shift column while Shift is down.
  EXPECT_EQ(keys(rec.events(6)), "+ffe3 +ffe1 +41 -41 -ffe1 -ffe3 ");
  auto refused = key_combo("ctrl+foo+a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "未知の修飾キー: foo");
  EXPECT_EQ(keys(rec.events(2)), "+ffe3 -ffe3 ");
}

// Text entry maps spare keycodes to the characters' keysyms and leaves them so; a later entry
// must take those keycodes back, or a long-running desktop runs out of them for good.
TEST_F(OnXvfb, TextEntryReusesTheKeycodesItMappedBefore) {
  KORVANE_NEED_XVFB(x_);
  Recorder rec;
  ASSERT_TRUE(rec.ready());
  char32_t next = 0x4e00;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    std::string expected;
    for (int i = 0; i < 60; ++i, ++next) {
      text::append_utf8(text, next);
      expected += fmt::format("+{:x} -{:x} ", 0x01000000u + next, 0x01000000u + next);
    }
    auto typed = type_text(text);
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(keys(rec.events(120)), expected);
  }
}

TEST_F(OnXvfb, TheFirstMoveOnAFreshServerLandsWhereAsked) {
  KORVANE_NEED_XVFB(x_);
  // No window has been shown and the pointer has never moved on this server.
  auto before = cursor_location();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(json::to_string(*before), R"({"x":960,"y":540})");
  auto moved = move_mouse(320, 300);
  ASSERT_TRUE(moved) << moved.error();
  auto first = cursor_location();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(json::to_string(*first), R"({"x":320,"y":300})");
  // And every move after it, also back to where the pointer was.
  ASSERT_TRUE(move_mouse(960, 540));
  EXPECT_EQ(json::to_string(*cursor_location()), R"({"x":960,"y":540})");
  ASSERT_TRUE(move_mouse(0, 0));
  EXPECT_EQ(json::to_string(*cursor_location()), R"({"x":0,"y":0})");
}

TEST_F(OnXvfb, PointsAreLogicalOnThePrimaryMonitorAndOffScreenIsRefused) {
  KORVANE_NEED_XVFB(x_);
  ASSERT_TRUE(x_.run({"xrandr", "--setmonitor", "RIGHT", "1200/300x1080/286+720+0", "none"}));
  ASSERT_TRUE(x_.run({"xrandr", "--setmonitor", "*LEFT", "720/200x1000/286+0+80", "screen"}));
  ScopedEnv two("KORVANE_SCREEN_SCALE", "2");
  Recorder rec;
  ASSERT_TRUE(rec.ready());
  ASSERT_TRUE(click(50, 25, "left"));
  EXPECT_EQ(buttons(rec.events(2)), "+1@100,130 -1@100,130 ");
  auto where = cursor_location();
  ASSERT_TRUE(where);
  EXPECT_EQ(json::to_string(*where), R"({"x":50,"y":25})");

  struct Row {
    std::int32_t x, y;
  };
  for (const Row& row : {Row{-1, 0}, Row{0, -41}, Row{960, 0}, Row{2147483647, 5}, Row{-2147483647 - 1, 0}}) {
    SCOPED_TRACE(fmt::format("{} {}", row.x, row.y));
    auto r = move_mouse(row.x, row.y);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("move_mouse: (", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("is outside the screen (1920x1080 pixels)"), std::string::npos) << r.error();
    EXPECT_FALSE(click(row.x, row.y, "left"));
  }
  // A drag to a point off the screen fails on its way and still releases the button.
  auto d = drag(10, 10, 5000, 10, "left");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().rfind("move step: ", 0), 0u) << d.error();
  const auto pressed = rec.events(2);
  ASSERT_EQ(pressed.size(), 2u);
  EXPECT_EQ(buttons({pressed[0]}), "+1@20,100 ");
  EXPECT_EQ(pressed[1]["t"], "button");
  EXPECT_EQ(pressed[1]["n"], 1);
  EXPECT_EQ(pressed[1]["down"], false);
  EXPECT_EQ(held_down(), "keys=0 buttons=0\n");

  // Long texts go through, unknown keys press nothing, and nothing is left held.
  ASSERT_TRUE(type_text(std::string(100 * 1024, 'x')));
  EXPECT_FALSE(key_combo("ctrl+shift+f13"));
  EXPECT_FALSE(key_combo("ctrl+wat+a"));
  EXPECT_EQ(held_down(), "keys=0 buttons=0\n");
}

TEST_F(OnXvfb, TheRealHelperReadsJapaneseAndEnglishAndTheSearchGivesLogicalPoints) {
  KORVANE_NEED_XVFB(x_);
  ScopedEnv bin("KORVANE_OCR_BIN", kBin + "korvane-ocr");
  ScopedEnv a11y("NO_AT_BRIDGE", "1");
  Child editor({kBin + "vantile-editor", "ファイルを保存する\nSave the file"});
  // Wait for the window's text to be drawn: the cue is the OCR reading it.
  std::optional<json::Value> read;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = screen_ocr(dir_.path().string() + "/");
    ASSERT_TRUE(r) << r.error();
    if ((*r)["lines"].size() >= 2) {
      read = *r;
      break;
    }
  }
  ASSERT_TRUE(read) << "the editor's text never appeared";
  EXPECT_EQ((*read)["image"], (dir_.path() / "korvane_screen_ocr.png").string());
  EXPECT_EQ((*read)["width"], 1920);
  EXPECT_EQ((*read)["scale"], 1.0);
  std::vector<std::string> texts;
  for (const auto& l : (*read)["lines"]) texts.push_back(l["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"ファイルを保存する", "Save the file"}));
  std::string keys_in_order;
  for (auto it = read->begin(); it != read->end(); ++it) keys_in_order += it.key() + " ";
  EXPECT_EQ(keys_in_order, "height image lines scale width ");

  ScopedEnv two("KORVANE_SCREEN_SCALE", "2");
  auto found = screen_find_text(dir_.path().string(), "保存");
  ASSERT_TRUE(found) << found.error();
  const json::Value& m = (*found)["match"];
  EXPECT_EQ(m["text"], "ファイルを保存する");
  EXPECT_EQ(m["score"], 1.0);
  EXPECT_EQ(m["click_x"], to_points(m["center_x"].get<std::int64_t>(), 2.0));
  EXPECT_EQ(m["click_y"], to_points(m["center_y"].get<std::int64_t>(), 2.0));
  EXPECT_EQ((*found)["scale"], 2.0);
  EXPECT_EQ((*found)["image"], (dir_.path() / "korvane_screen_find.png").string());
  // Full-width query letters and missing blanks still find the English line.
  auto english = screen_find_text(dir_.path().string(), "Ｓａｖｅｔｈｅ");
  ASSERT_TRUE(english) << english.error();
  EXPECT_EQ((*english)["match"]["text"], "Save the file");
  EXPECT_EQ((*english)["match"]["score"], 1.0);
  auto missing = screen_find_text(dir_.path().string(), "ZZZZ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "'ZZZZ' に一致するテキストが見つかりません");
}

}  // namespace
}  // namespace korvane::desktop
