// Chrome control: the window rules over listed windows, the picture sizes, the relaunch with a
// stand-in browser, and a real Chromium window on an Xvfb of the test's own.
#include "chrome/control.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/base64.hpp"
#include "chrome/test_browser.hpp"
#include "desktop/capture.hpp"
#include "desktop/image.hpp"
#include "desktop/test_support.hpp"
#include "test_support/env.hpp"
#include "test_support/line_child.hpp"

namespace korvane::chrome {
namespace {

using namespace std::chrono_literals;

// Builds a window that passes the listing rules as it stands: a browser class, a known state that
// is not minimised, and a known size. A test breaks one rule by changing or resetting a single
// field afterwards.
WindowRecord chrome(std::uint32_t id, std::uint32_t w, std::uint32_t h, std::string title = "t",
                    std::vector<std::string> cls = {"chromium", "Chromium"}) {
  WindowRecord r;
  r.id = id;
  r.wm_class = std::move(cls);
  r.minimised = false;
  r.width = w;
  r.height = h;
  r.title = std::move(title);
  return r;
}

std::vector<std::uint32_t> ids(const std::vector<ChromeWindowInfo>& ws) {
  std::vector<std::uint32_t> out;
  for (const auto& w : ws) out.push_back(w.id);
  return out;
}

TEST(ChromeWindows, OnlyVisibleChromeWindowsOfTheLeastAreaLargestFirst) {
  // At 4,000,000 pixels this would beat the other browser windows, so its absence from the result
  // can come from the minimised flag alone.
  auto mini = chrome(5, 2000, 2000);
  mini.minimised = true;
  auto unknown = chrome(6, 0, 0);
  unknown.width.reset();
  // An unknown state counts as visible: window 7 is expected in the list below, while window 6,
  // whose width is unknown, is not.
  auto no_state = chrome(7, 500, 500);
  no_state.minimised.reset();
  const std::vector<WindowRecord> windows = {
      chrome(1, 200, 299),  // 59800: too small
      chrome(2, 200, 300),  // 60000: taken
      chrome(9, 1000, 800),
      chrome(4, 800, 1000),                                           // equal areas: smaller id first
      chrome(3, 1200, 900, "g", {"google-chrome", "Google-chrome"}),  // Google Chrome counts too
      chrome(8, 3000, 3000, "term", {"xterm", "XTerm"}),              // not a browser
      mini,
      unknown,
      no_state,
  };
  // Tabs are not matched to windows. Every listed window is expected to carry both entries, the
  // one with an empty title and address included.
  const std::vector<ChromeTabInfo> tabs = {{1, "A", "https://a.test/", true}, {2, "", "", false}};
  auto listed = chrome_windows(windows, tabs);
  // By area: 1,080,000 for 3, then 800,000 for both 4 and 9, 250,000 for 7 and 60,000 for 2. Input
  // order puts 9 before 4, so the tie is really broken by id and not by a stable sort.
  EXPECT_EQ(ids(listed), (std::vector<std::uint32_t>{3, 4, 9, 7, 2}));
  for (const auto& w : listed) EXPECT_EQ(w.tabs.size(), 2u);

  struct Case {
    std::optional<std::uint32_t> requested;
    Result<std::uint32_t> chosen;
  };
  // The least area restricts the listing and the fallback, not an explicit request: window 1 has
  // 59,800 pixels and is still taken when named. A request that cannot be met is not an error as
  // long as some window qualifies.
  const Case cases[] = {
      {std::nullopt, 3u}, {1u, 1u},  // a small visible window is captured when asked for
      {5u, 3u},                      // a minimised one falls back to the largest
      {8u, 3u},                      // so does a window of another program
      {424242u, 3u},
  };
  for (const auto& c : cases) EXPECT_EQ(window_to_capture(windows, c.requested), c.chosen);
  // Neither window can serve as a fallback, one being too small and the other minimised, so with
  // no request there is nothing to choose.
  EXPECT_EQ(window_to_capture({chrome(1, 200, 299), mini}, std::nullopt).error(), "Chrome window not found");
  // Of equally large windows the first in list order is the best.
  EXPECT_EQ(window_to_capture({chrome(9, 1000, 800), chrome(4, 800, 1000)}, std::nullopt), 9u);
}

TEST(ChromeWindows, PicturesAreJpegsOfAtMost800PixelsOnTheLongerSide) {
  // Each row is input size, then expected size. 1600x1000 is halved to 800x500, and 800x600
  // already fits and is not scaled. For 2401x3 the height would be 3 * 800 / 2401, just below 1,
  // and the expected result is a single pixel in both directions, not 800x1.
  const std::pair<std::uint32_t, std::uint32_t> sizes[][2] = {
      {{1600, 1000}, {800, 500}},
      {{1000, 1600}, {500, 800}},
      {{800, 600}, {800, 600}},
      {{2401, 3}, {1, 1}}};  // a target height of 0 still leaves one pixel
  for (const auto& [in, out] : sizes) {
    // Four bytes per pixel, all 128. Widening the first factor makes the whole product be computed
    // in size_t.
    desktop::Image img{in.first, in.second, std::vector<std::uint8_t>(std::size_t{in.first} * in.second * 4, 128)};
    auto shot = shot_of(img);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, out.first);
    EXPECT_EQ(shot->height, out.second);
    ASSERT_TRUE(shot->dataUrl.starts_with("data:image/jpeg;base64,"));
    // 23 is the length of the prefix checked just above; that check must stay fatal, since substr
    // throws when the text is shorter than the offset.
    auto bytes = cdp::decode_base64(shot->dataUrl.substr(23));
    ASSERT_TRUE(bytes) << bytes.error() << " " << in.first;
    // A JPEG stream starts with the marker FF D8, and the next marker starts with FF again.
    EXPECT_EQ(bytes->substr(0, 3), "\xff\xd8\xff");
  }
}

// The expected pauses are min(running_checks + 1, 30): a browser already gone still costs one
// pause, three positive checks cost four, and one that never goes away is given up on after
// thirty. Even then the start is attempted and the relaunch succeeds.
TEST(ChromeRelaunch, QuitsWaitsThenStartsTheBrowserWithTheDevtoolsPort) {
  struct Case {
    int running_checks;  ///< checks that still see the browser
    int pauses;
  } cases[] = {{0, 1}, {3, 4}, {100, 30}};
  for (const auto& c : cases) {
    // Only quitting and starting are logged, so the comparison below proves both their order and
    // that each happens once. Pauses are counted apart.
    std::vector<std::string> log;
    int checks = 0, pauses = 0;
    Relauncher r;
    r.find = [] { return std::optional<std::string>("/opt/stand-in/chromium"); };
    r.quit = [&](const std::string& p) { log.push_back("quit " + p); };
    // The post-increment answers true exactly running_checks times, then false.
    r.running = [&](const std::string&) { return checks++ < c.running_checks; };
    r.pause = [&] { ++pauses; };
    r.start = [&](const std::vector<std::string>& argv) {
      std::string line = "start";
      for (const auto& a : argv) line += " " + a;
      log.push_back(line);
      return Result<void>{};
    };
    ASSERT_TRUE(relaunch_with_cdp(r));
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "quit /opt/stand-in/chromium",
                       "start /opt/stand-in/chromium --remote-debugging-port=9222 --restore-last-session"}));
  }
  // Only the lookup is replaced; quit and start remain the real ones. The test therefore relies on
  // the relaunch stopping at the failed lookup before it reaches either.
  Relauncher none = system_relauncher();
  none.find = [] { return std::optional<std::string>(); };
  EXPECT_EQ(relaunch_with_cdp(none).error(), "open Chrome: no google-chrome or chromium on PATH");
}

TEST(ChromeRelaunch, TheRealStarterRunsTheStandInDetached) {
  korvane::testing::TempHome dir;
  const auto record = dir.path() / "argv.txt";
  const auto program = dir.path() / "google-chrome";
  // The script writes one argument per line to a temporary name and then renames it. The polling
  // loop below waits for the final name to exist, so it can't read a half-written record.
  korvane::testing::spit(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                      ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  korvane::testing::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  Relauncher r = system_relauncher();
  ASSERT_EQ(r.find(), program.string());
  // Nothing of the machine's own browsers is touched here.
  r.quit = [](const std::string&) {};
  r.running = [](const std::string&) { return false; };
  ASSERT_TRUE(relaunch_with_cdp(r));
  // The starter does not wait for the program to finish, so the record may appear after the
  // relaunch has returned.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(korvane::testing::slurp(record).value_or(""), "--remote-debugging-port=9222\n--restore-last-session\n");
  // A program that cannot be executed must be reported to the caller, although a started one runs
  // detached.
  EXPECT_TRUE(r.start({(dir.path() / "missing").string()}).error().starts_with("No such file or directory"));
}

TEST(ChromeOnXvfb, TheBrowserWindowIsListedAndCapturedSmall) {
  auto program = testing::HeadlessBrowser::find();
  if (!program) GTEST_SKIP() << "no chromium or google-chrome on PATH";
  desktop::testing::Xvfb x("1920x1200x24");
  if (!x.running()) GTEST_SKIP() << "no Xvfb";
  testing::HeadlessBrowser browser(*program, std::filesystem::temp_directory_path(), 1600, 1000, false);
  ASSERT_NE(browser.port(), 0);
  auto ws = x11_windows();
  // The window is mapped a little after the DevTools port opens.
  Result<std::vector<ChromeWindowInfo>> listed = fail("not yet");
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Being listed is not enough: the loop also waits for the requested width, because the size
  // checks below would fail on a window that has not reached it.
  while (std::chrono::steady_clock::now() < until) {
    listed = list_chrome_windows(*ws, {});
    if (listed && !listed->empty() && listed->front().width >= 1600) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_FALSE(listed->empty());
  EXPECT_EQ(listed->front().width, 1600u);
  EXPECT_EQ(listed->front().height, 1000u);
  auto shot = capture_chrome_window(*ws, std::nullopt);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 800u);
  EXPECT_EQ(shot->height, 500u);
}

// A window that covers the whole screen in one colour until it is killed.
constexpr const char* kCover = R"(
from Xlib import X, display
d = display.Display()
s = d.screen()
pixel = s.default_colormap.alloc_color(220 * 257, 30 * 257, 30 * 257).pixel
w = s.root.create_window(0, 0, s.width_in_pixels, s.height_in_pixels, 0, s.root_depth, X.InputOutput,
                         X.CopyFromParent, background_pixel=pixel, override_redirect=True)
w.map()
d.sync()
print("ready", flush=True)
while True:
    d.next_event()
)";

TEST(ChromeOnXvfb, ACoveredWindowIsCapturedWithItsOwnPixels) {
  auto program = testing::HeadlessBrowser::find();
  if (!program) GTEST_SKIP() << "no chromium or google-chrome on PATH";
  desktop::testing::Xvfb x("1280x1024x24");
  if (!x.running()) GTEST_SKIP() << "no Xvfb";
  testing::HeadlessBrowser browser(*program, std::filesystem::temp_directory_path(), 900, 700, false, 60s,
                                   "data:text/html,<body style='margin:0;background:rgb(20,160,90)'></body>");
  ASSERT_NE(browser.port(), 0);
  auto ws = x11_windows();
  // The page is drawn a little after the window is mapped.
  auto centre = [](const desktop::Image& img) {
    // Byte offset of the middle pixel, row first. For 900x700 it is (350 * 900 + 450) * 4 =
    // 1,261,800.
    const std::size_t at = (static_cast<std::size_t>(img.height / 2) * img.width + img.width / 2) * 4;
    return std::vector<int>{img.rgba[at], img.rgba[at + 1], img.rgba[at + 2]};
  };
  // Each channel may be off by up to 6, since the last check compares a picture that went through
  // lossy JPEG: 26 passes for a wanted 20, 27 does not.
  auto near = [](const std::vector<int>& got, const std::vector<int>& want) {
    for (std::size_t i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 6) return false;
    return true;
  };
  const std::vector<int> green{20, 160, 90}, red{220, 30, 30};
  // Zero means that no captured window has shown the page's colour yet; it is set only together
  // with leaving the loop.
  std::uint32_t id = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    auto windows = ws->list();
    if (windows) {
      if (auto chosen = window_to_capture(*windows, std::nullopt)) {
        if (auto shot = ws->capture(*chosen); shot && near(centre(*shot), green)) {
          id = *chosen;
          break;
        }
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(id, 0u) << "the page never showed its colour";

  // Covered by another window, the browser's window still gives its own picture; the screen
  // at its place shows the cover.
  korvane::testing::LineChild cover({"/usr/bin/python3", "-c", kCover});
  // The script prints this after syncing with the server, so the cover's map request has been
  // handled before the screen is read.
  ASSERT_EQ(cover.line().value_or(""), "ready");
  auto screen = desktop::capture_rect(0, 0, 1280, 1024);
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_TRUE(near(centre(*screen), red));
  auto shot = ws->capture(id);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_TRUE(near(centre(*shot), green)) << centre(*shot)[0] << "," << centre(*shot)[1] << "," << centre(*shot)[2];
  // The whole commanded path, as the Chrome preview takes it.
  auto small = capture_chrome_window(*ws, id);
  ASSERT_TRUE(small) << small.error();
  auto bytes = cdp::decode_base64(small->dataUrl.substr(23));
  ASSERT_TRUE(bytes) << bytes.error();
  // load_image takes a path, so the picture goes through a file; the process id keeps test runs at
  // the same time apart. The temporary stream closes at the end of the next statement, before the
  // file is loaded.
  const auto jpeg = std::filesystem::temp_directory_path() / ("korvane-covered-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(jpeg, std::ios::binary) << *bytes;
  auto decoded = desktop::load_image(jpeg.string());
  // Removed before the assertion, so a failed decode leaves no file behind.
  std::filesystem::remove(jpeg);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(near(centre(*decoded), green));
}

}  // namespace
}  // namespace korvane::chrome
