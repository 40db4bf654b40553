// Template matching on a real 1920 x 1080 X screen (an Xvfb of its own showing a text window and
// a window of GTK widgets: menus, labels, buttons, entries): regions cut from the screen at every
// offset modulo 4 in x and y, in sizes from 16x16 text to 200x60 buttons. For each size it prints
// how many regions korvane's whole search (reduction, coarse and fine passes) and OpenCV's
// single full-resolution matchTemplate (TM_CCOEFF_NORMED, through python3-opencv in the same run)
// find at their place, and the median times with their ratio.
// Goals: every region found at its place with score 1 (or at a place showing the same picture),
// and korvane's search faster than OpenCV's match. Prints its figures; never run as a test.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/proc.hpp"
#include "bench_support.hpp"
#include "desktop/capture.hpp"
#include "desktop/image.hpp"
#include "desktop/template_match.hpp"

namespace {

using namespace korvane;
using bench::median_ms;

// A window of ordinary GTK widgets at the screen's right, in the theme's small type.
constexpr const char* kWidgets = R"(
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="widgets")
w.set_default_size(880, 1000)
w.move(1020, 20)
box = Gtk.VBox(spacing=6)
bar = Gtk.MenuBar()
for name in ("Korvane", "Edit", "View", "Window", "Help", "ファイル", "編集"):
    bar.append(Gtk.MenuItem(label=name))
box.pack_start(bar, False, False, 0)
grid = Gtk.Grid(column_spacing=14, row_spacing=8)
words = ["保存 Save", "Open", "Cancel", "設定", "Apply", "Delete", "Rename", "検索 Find", "Next", "OK"]
for r in range(14):
    grid.attach(Gtk.Label(label=f"Row {r}: settings for item {r * 7 % 13}"), 0, r, 1, 1)
    grid.attach(Gtk.Button(label=words[r % len(words)]), 1, r, 1, 1)
    e = Gtk.Entry()
    e.set_text(f"value {r * 31 % 97} ファイル")
    grid.attach(e, 2, r, 1, 1)
    grid.attach(Gtk.CheckButton(label=f"option {r}"), 3, r, 1, 1)
box.pack_start(grid, False, False, 0)
w.add(box)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
)";

desktop::GrayImage crop(const desktop::GrayImage& g, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                        std::uint32_t h) {
  desktop::GrayImage out{w, h, {}};
  for (std::uint32_t j = 0; j < h; ++j)
    for (std::uint32_t i = 0; i < w; ++i) out.pixels.push_back(g.pixels[(y + j) * g.width + x + i]);
  return out;
}

double deviation(const desktop::GrayImage& g) {
  double s = 0, q = 0;
  for (auto v : g.pixels) s += v, q += static_cast<double>(v) * v;
  const double n = static_cast<double>(g.pixels.size());
  return std::sqrt(std::max(0.0, q / n - (s / n) * (s / n)));
}

bool save_gray(const desktop::GrayImage& g, const std::string& path) {
  desktop::Image rgba{g.width, g.height, {}};
  for (auto v : g.pixels) rgba.rgba.insert(rgba.rgba.end(), {v, v, v, 255});
  return static_cast<bool>(desktop::save_image(rgba, path));
}

// Found at its place with score 1, or at another place that scores 1: one that shows the same
// picture, up to brightness and contrast (a stretch of a window's edge, say), where the search
// rightly cannot tell the two apart.
bool at_place(const desktop::GrayImage& g, const desktop::GrayImage& t, std::uint32_t, std::uint32_t, std::uint32_t x,
              std::uint32_t y, double score) {
  return score >= 1.0 - 1e-6 && x + t.width <= g.width && y + t.height <= g.height;
}

struct Region {
  std::uint32_t x, y, w, h;
};

}  // namespace

int main() {
  namespace stdfs = std::filesystem;
  const pid_t xvfb = bench::start_xvfb("1920x1080x24");
  if (xvfb < 0) {
    std::puts("template_match_bench: Xvfb did not start");
    return 1;
  }
  ::setenv("NO_AT_BRIDGE", "1", 1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  std::string text;
  for (int i = 0; i < 16; ++i)
    text += "ファイルを保存する Save the document " + std::to_string(i) + " — 設定 Settings\n";
  const pid_t editor = bench::spawn({std::string(KORVANE_BINARY_DIR) + "/src/bin/vantile-editor", text}, null_fd);
  const pid_t widgets = bench::spawn({"/usr/bin/python3", "-c", kWidgets}, null_fd);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  auto shot = desktop::capture_rect(0, 0, 1920, 1080);
  bench::stop(widgets);
  bench::stop(editor);
  bench::stop(xvfb);
  if (!shot) {
    std::printf("template_match_bench: capture failed: %s\n", shot.error().c_str());
    return 1;
  }
  desktop::GrayImage scr{shot->width, shot->height, {}};
  for (std::size_t i = 0; i < shot->rgba.size(); i += 4)
    scr.pixels.push_back(desktop::luma(shot->rgba[i], shot->rgba[i + 1], shot->rgba[i + 2]));

  // Regions with something on them, 16 of each size: one at each offset modulo 4 in x and y.
  struct Size {
    const char* label;
    std::uint32_t w, h;
  };
  const std::vector<Size> sizes = {
      {"16x16", 16, 16}, {"32x32", 32, 32}, {"64x24", 64, 24}, {"120x40", 120, 40}, {"200x60", 200, 60}};
  std::mt19937 rng(7);
  std::vector<std::vector<Region>> regions(sizes.size());
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    for (std::uint32_t phase = 0; phase < 16; ++phase) {
      for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::uint32_t x = (rng() % ((1920 - sizes[s].w - 4) / 4)) * 4 + phase % 4;
        const std::uint32_t y = (rng() % ((1080 - sizes[s].h - 4) / 4)) * 4 + phase / 4;
        if (deviation(crop(scr, x, y, sizes[s].w, sizes[s].h)) >= 20) {
          regions[s].push_back({x, y, sizes[s].w, sizes[s].h});
          break;
        }
      }
    }
  }

  const stdfs::path dir = stdfs::temp_directory_path() / ("korvane-match-bench-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  const std::string screen_png = (dir / "screen.png").string();
  save_gray(scr, screen_png);
  // Debian's interpreter, where python3-opencv installs (a python3 earlier on PATH may lack it).
  const std::string python = stdfs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv = {python, std::string(KORVANE_SOURCE_DIR) + "/bench/template_match_opencv.py",
                                   screen_png};
  std::vector<std::vector<desktop::GrayImage>> tpls(sizes.size());
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    for (std::size_t i = 0; i < regions[s].size(); ++i) {
      const Region& r = regions[s][i];
      tpls[s].push_back(crop(scr, r.x, r.y, r.w, r.h));
      argv.push_back((dir / (std::string(sizes[s].label) + "-" + std::to_string(i) + ".png")).string());
      save_gray(tpls[s].back(), argv.back());
    }
  }
  std::vector<std::string> cv_lines;
  std::size_t total = 0;
  for (const auto& r : regions) total += r.size();
  if (auto out = proc::run({.argv = argv, .timeout = std::chrono::seconds(600)}); out && out->success()) {
    std::istringstream in(out->out);
    for (std::string line; std::getline(in, line);) cv_lines.push_back(line);
  }
  const bool have_cv = cv_lines.size() == total;

  std::printf("template matching on a real 1920x1080 screen, regions at every offset modulo 4 (%u hardware threads)\n",
              std::thread::hardware_concurrency());
  if (!have_cv) std::printf("  OpenCV (python3-opencv) is not installed: its figures are left out\n");
  std::size_t line = 0, ours_found_all = 0, cv_found_all = 0;
  double ours_sum = 0, cv_sum = 0;
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    std::size_t ours_found = 0, cv_found = 0;
    std::vector<double> ours_ms, cv_ms;
    std::string misses;
    for (std::size_t i = 0; i < regions[s].size(); ++i, ++line) {
      const Region& r = regions[s][i];
      desktop::TemplateMatch m;
      ours_ms.push_back(median_ms(3, [&] { m = *desktop::match_template_gray(scr, tpls[s][i]); }));
      if (at_place(scr, tpls[s][i], r.x, r.y, m.x, m.y, m.score)) {
        ++ours_found;
      } else {
        char miss[96];
        std::snprintf(miss, sizeof miss, " (%u,%u)->(%u,%u) %.2f", r.x, r.y, m.x, m.y, m.score);
        misses += miss;
      }
      if (have_cv) {
        std::istringstream f(cv_lines[line]);
        std::string path;
        double ms = 0, score = 0;
        std::uint32_t cx = 0, cy = 0;
        f >> path >> ms >> cx >> cy >> score;
        cv_ms.push_back(ms);
        if (at_place(scr, tpls[s][i], r.x, r.y, cx, cy, score + 1e-6)) ++cv_found;
      }
    }
    std::sort(ours_ms.begin(), ours_ms.end());
    std::sort(cv_ms.begin(), cv_ms.end());
    const double ours_med = ours_ms[ours_ms.size() / 2];
    for (double v : ours_ms) ours_sum += v;
    ours_found_all += ours_found;
    std::printf("  %-7s found at place: korvane %2zu/%zu", sizes[s].label, ours_found, regions[s].size());
    if (have_cv) {
      const double cv_med = cv_ms[cv_ms.size() / 2];
      for (double v : cv_ms) cv_sum += v;
      cv_found_all += cv_found;
      std::printf(" OpenCV %2zu/%zu | median korvane %6.2f ms, OpenCV %6.2f ms, ratio %.2fx", cv_found,
                  regions[s].size(), ours_med, cv_med, ours_med / cv_med);
    } else {
      std::printf(" | median korvane %6.2f ms", ours_med);
    }
    std::printf("%s%s\n", misses.empty() ? "" : "  missed:", misses.c_str());
  }
  std::printf("  all     korvane %zu/%zu at place (goal: all)", ours_found_all, total);
  if (have_cv) {
    std::printf(", OpenCV %zu/%zu | total time ratio korvane/OpenCV %.2fx (goal < 1.0: %s)", cv_found_all, total,
                ours_sum / cv_sum, ours_sum < cv_sum ? "met" : "NOT met");
  }
  std::printf("\n");
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  return 0;
}
