// Template matching on a 1920 x 1080 screen with templates of 32 x 32, 64 x 64 and 120 x 40
// pixels: korvane's whole search (reduction, coarse and fine pass) against OpenCV's single
// full-resolution matchTemplate with TM_CCOEFF_NORMED on the same grey pictures, in the same
// run (through python3-opencv when it is installed; its figure is left out otherwise).
// Goal: korvane's search faster than OpenCV's match. Prints its figures; never run as a test.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/proc.hpp"
#include "bench_support.hpp"
#include "desktop/image.hpp"
#include "desktop/template_match.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

using bench::median_ms;

// A desktop-like screen: panels, a gradient, strokes of "text", a few buttons.
desktop::GrayImage screen(std::uint32_t w, std::uint32_t h) {
  std::mt19937 rng(42);
  desktop::GrayImage g{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 236)};
  auto fill = [&](std::uint32_t x, std::uint32_t y, std::uint32_t fw, std::uint32_t fh, std::uint8_t v) {
    for (std::uint32_t j = y; j < std::min(h, y + fh); ++j)
      for (std::uint32_t i = x; i < std::min(w, x + fw); ++i) g.pixels[j * w + i] = v;
  };
  fill(0, 0, w, 28, 40);
  for (std::uint32_t j = 60; j < h / 2; ++j)
    for (std::uint32_t i = w / 2; i < w; ++i) g.pixels[j * w + i] = static_cast<std::uint8_t>((i * 3 + j) % 256);
  for (int s = 0; s < 6000; ++s) fill(rng() % w, 40 + rng() % (h - 40), 1 + rng() % 7, 1 + rng() % 3, rng() % 120);
  for (std::uint32_t b = 0; b < 8; ++b) fill(60 + b * 200, h - 140, 120, 40, 180 + b * 5);
  return g;
}

desktop::GrayImage crop(const desktop::GrayImage& g, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  desktop::GrayImage out{w, h, {}};
  for (std::uint32_t j = 0; j < h; ++j)
    for (std::uint32_t i = 0; i < w; ++i) out.pixels.push_back(g.pixels[(y + j) * g.width + x + i]);
  return out;
}

bool save_gray(const desktop::GrayImage& g, const std::string& path) {
  desktop::Image rgba{g.width, g.height, {}};
  for (auto v : g.pixels) rgba.rgba.insert(rgba.rgba.end(), {v, v, v, 255});
  return static_cast<bool>(desktop::save_image(rgba, path));
}

}  // namespace

int main() {
  namespace stdfs = std::filesystem;
  const stdfs::path dir = stdfs::temp_directory_path() / ("korvane-match-bench-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  const desktop::GrayImage scr = screen(1920, 1080);
  struct Tpl { const char* label; std::uint32_t x, y, w, h; };
  const std::vector<Tpl> tpls = {{"32x32", 301, 707, 32, 32}, {"64x64", 1101, 811, 64, 64}, {"120x40", 700, 401, 120, 40}};
  const std::string screen_png = (dir / "screen.png").string();
  save_gray(scr, screen_png);
  // Debian's interpreter, where python3-opencv installs (a python3 earlier on PATH may lack it).
  const std::string python = stdfs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv = {python, std::string(KORVANE_SOURCE_DIR) + "/bench/template_match_opencv.py", screen_png};
  std::vector<desktop::GrayImage> grey;
  for (const auto& t : tpls) {
    grey.push_back(crop(scr, t.x, t.y, t.w, t.h));
    argv.push_back((dir / (std::string(t.label) + ".png")).string());
    save_gray(grey.back(), argv.back());
  }
  std::vector<std::string> cv_lines;
  bool have_cv = false;
  if (auto out = proc::run({.argv = argv, .timeout = std::chrono::seconds(300)}); out && out->success()) {
    std::istringstream in(out->out);
    for (std::string line; std::getline(in, line);) cv_lines.push_back(line);
    have_cv = cv_lines.size() == tpls.size();
  }
  std::printf("template matching on 1920x1080 (%u hardware threads)\n", std::thread::hardware_concurrency());
  if (!have_cv) std::printf("  OpenCV (python3-opencv) is not installed: its figures are left out\n");
  for (std::size_t i = 0; i < tpls.size(); ++i) {
    desktop::TemplateMatch m;
    const double ms = median_ms(9, [&] { m = *desktop::match_template_gray(scr, grey[i]); });
    std::printf("  %-7s korvane search %7.2f ms  at (%u, %u) score %.4f", tpls[i].label, ms, m.x, m.y, m.score);
    if (have_cv) {
      std::istringstream f(cv_lines[i]);
      std::string path;
      double cv_ms = 0;
      int cx = 0, cy = 0, threads = 0;
      double score = 0;
      f >> path >> cv_ms >> cx >> cy >> score >> threads;
      std::printf("  | OpenCV matchTemplate %7.2f ms (%d threads) at (%d, %d) score %.4f  | goal faster than OpenCV: %s",
                  cv_ms, threads, cx, cy, score, ms < cv_ms ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  return 0;
}
