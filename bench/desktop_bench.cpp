// Desktop automation on an Xvfb screen of its own (1920 x 1080, a text window over it):
//   - capture of the primary monitor into memory (MIT-SHM), goal <= 10 ms;
//   - a screenshot to its PNG file against `scrot` on the same screen in the same run, goal:
//     faster than scrot;
//   - a text search of one word: the OCR helper's time and the matching time, printed apart.
// Prints its figures; never run as a test.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/proc.hpp"
#include "bench_support.hpp"
#include "desktop/capture.hpp"
#include "desktop/ocr.hpp"
#include "desktop/text_search.hpp"
#include "desktop/x11.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

using bench::median_ms;

using bench::spawn;
using bench::stop;

}  // namespace

int main() {
  const std::string bin = std::string(KORVANE_BINARY_DIR) + "/src/bin/";
  const pid_t xvfb = bench::start_xvfb("1920x1080x24");
  if (xvfb < 0) {
    std::puts("desktop_bench: Xvfb did not start");
    return 1;
  }
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("KORVANE_OCR_BIN", (bin + "korvane-ocr").c_str(), 1);

  // A screen of text: 18 lines of Japanese and English across the whole window.
  std::string text;
  for (int i = 0; i < 18; ++i) {
    text += "ファイルを保存する Save the document " + std::to_string(i) + " — 設定 Settings 編集 Edit 表示 View\n";
  }
  text += "probe 目的の行 target";
  const int null_fd = ::open("/dev/null", O_WRONLY);
  const pid_t editor = spawn({bin + "vantile-editor", text}, null_fd);
  const std::string dir =
      std::filesystem::temp_directory_path() / ("korvane-desktop-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string shot = dir + "/shot.png";
  for (int i = 0; i < 100; ++i) {
    auto r = desktop::screen_ocr(dir);
    if (r && r->is_object() && (*r)["lines"].size() >= 10) break;
  }

  const double capture = median_ms(30, [] { (void)desktop::capture_rect(0, 0, 1920, 1080); });
  auto conn = desktop::x11::Connection::open();
  if (!conn) return 1;
  const double capture_open = median_ms(30, [&] { (void)(*conn)->capture(0, 0, 1920, 1080); });
  const double ours = median_ms(15, [&] { (void)desktop::screenshot(shot); });
  const std::string scrot_path = dir + "/scrot.png";
  const bool have_scrot = proc::which("scrot").has_value();
  const double scrot = have_scrot ? median_ms(15, [&] { (void)proc::run({.argv = {"scrot", "-o", scrot_path}}); }) : 0;
  const auto png_size = std::filesystem::file_size(shot);

  std::printf("capture 1920x1080 into memory (MIT-SHM) on an open connection: median %.2f ms (goal <= 10 ms)\n",
              capture_open);
  std::printf("capture 1920x1080 into memory with its own connection and segment: median %.2f ms\n", capture);
  std::printf("screenshot 1920x1080 to PNG: median %.1f ms, %ju bytes\n", ours, static_cast<std::uintmax_t>(png_size));
  if (have_scrot) {
    std::printf("scrot on the same screen:    median %.1f ms, %ju bytes (goal: ours faster; ratio %.2f)\n", scrot,
                static_cast<std::uintmax_t>(std::filesystem::file_size(scrot_path)), ours / scrot);
  } else {
    std::puts("scrot is not installed: no comparison");
  }

  (void)desktop::screenshot(shot);
  json::Value recognised;
  const double ocr = median_ms(3, [&] {
    auto r = desktop::ocr(shot);
    if (r) recognised = *r;
  });
  const double match = median_ms(200, [&] { (void)desktop::best_match(recognised, "target"); });
  auto found = desktop::best_match(recognised, "target");
  std::printf(
      "text search of one word on a 1920x1080 screen of text: OCR median %.0f ms (%zu lines), matching median %.3f "
      "ms%s\n",
      ocr, recognised.is_object() ? recognised["lines"].size() : 0, match, found ? "" : " (word not found)");

  stop(editor);
  stop(xvfb);
  std::filesystem::remove_all(dir);
  return 0;
}
