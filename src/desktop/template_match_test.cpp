#include "desktop/template_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "desktop/capture.hpp"
#include "desktop/image.hpp"
#include "desktop/test_support.hpp"

namespace korvane::desktop {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// ---- The search position by position, as plainly as it can be written -------------------------

double plain_ncc(const GrayImage& img, const GrayImage& t, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t tw = t.width, th = t.height;
  if (tw == 0 || th == 0) return 0;
  double tsum = 0;
  for (auto v : t.pixels) tsum += v;
  const double tmean = tsum / (static_cast<double>(tw) * th);
  std::vector<double> dev;
  double tsq = 0;
  for (auto v : t.pixels) {
    dev.push_back(v - tmean);
    tsq += dev.back() * dev.back();
  }
  const double norm = std::sqrt(tsq);
  double psum = 0;
  for (std::uint32_t j = 0; j < th; ++j)
    for (std::uint32_t i = 0; i < tw; ++i) psum += img.pixels[(y + j) * img.width + x + i];
  const double pmean = psum / (static_cast<double>(tw) * th);
  double sq = 0, cross = 0;
  for (std::uint32_t j = 0; j < th; ++j)
    for (std::uint32_t i = 0; i < tw; ++i) {
      const double d = img.pixels[(y + j) * img.width + x + i] - pmean;
      sq += d * d;
      cross += d * dev[j * tw + i];
    }
  const double den = norm * std::sqrt(sq);
  return den <= 1e-9 ? 0.0 : cross / den;
}

// The best position of the fine window of margin r around (cx, cy), as the plain search finds it.
struct Plain {
  std::uint32_t x = 0, y = 0;
  double score = -2;
};

Plain plain_window(const GrayImage& img, const GrayImage& t, std::int64_t cx, std::int64_t cy, std::int64_t r) {
  const std::int64_t max_x = img.width - t.width, max_y = img.height - t.height;
  const std::int64_t x0 = std::clamp<std::int64_t>(cx - r, 0, max_x), x1 = std::clamp<std::int64_t>(cx + r, 0, max_x);
  const std::int64_t y0 = std::clamp<std::int64_t>(cy - r, 0, max_y), y1 = std::clamp<std::int64_t>(cy + r, 0, max_y);
  Plain best{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), -2};
  for (std::int64_t y = y0; y <= y1; ++y)
    for (std::int64_t x = x0; x <= x1; ++x) {
      const double s = plain_ncc(img, t, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (s > best.score) best = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), s};
    }
  return best;
}

// ---- Pictures --------------------------------------------------------------------------------

GrayImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  GrayImage g{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
  for (auto& v : g.pixels) v = static_cast<std::uint8_t>(rng() & 0xff);
  return g;
}

GrayImage crop(const GrayImage& g, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  GrayImage out{w, h, {}};
  for (std::uint32_t j = 0; j < h; ++j)
    for (std::uint32_t i = 0; i < w; ++i) out.pixels.push_back(g.pixels[(y + j) * g.width + x + i]);
  return out;
}

// A desktop of flat panels, a gradient, thin "text" strokes and the same button drawn several
// times: large uniform areas and exact ties, which rank positions the hard way.
GrayImage desktop_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  GrayImage g{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 236)};
  auto fill = [&](std::uint32_t x, std::uint32_t y, std::uint32_t fw, std::uint32_t fh, std::uint8_t v) {
    for (std::uint32_t j = y; j < std::min(h, y + fh); ++j)
      for (std::uint32_t i = x; i < std::min(w, x + fw); ++i) g.pixels[j * w + i] = v;
  };
  fill(0, 0, w, 28, 40);                      // a panel bar
  for (std::uint32_t j = 60; j < h / 2; ++j)  // a gradient
    for (std::uint32_t i = w / 2; i < w; ++i) g.pixels[j * w + i] = static_cast<std::uint8_t>((i + j) % 256);
  for (int s = 0; s < 400; ++s) fill(rng() % w, 40 + rng() % (h - 40), 1 + rng() % 6, 1 + rng() % 2, rng() % 90);
  for (std::uint32_t b = 0; b < 5; ++b) {  // one button, five times
    const std::uint32_t bx = 40 + b * 137, by = h - 120;
    fill(bx, by, 96, 30, 200);
    fill(bx, by, 96, 1, 120);
    fill(bx + 30, by + 12, 36, 6, 20);
  }
  return g;
}

bool same_patch(const GrayImage& img, const GrayImage& t, std::uint32_t x, std::uint32_t y) {
  for (std::uint32_t j = 0; j < t.height; ++j)
    for (std::uint32_t i = 0; i < t.width; ++i)
      if (img.pixels[(y + j) * img.width + x + i] != t.pixels[j * t.width + i]) return false;
  return true;
}

// The answer is the plain search's best of the window around it, to the last bit of the score;
// a template cut from the image at (cut_x, cut_y) is found there, or at an identical picture
// that comes earlier in scan order, with the score 1.
void expect_found(const GrayImage& img, const GrayImage& t, const std::string& what,
                  std::optional<std::pair<std::uint32_t, std::uint32_t>> cut) {
  auto got = match_template_gray(img, t);
  ASSERT_TRUE(got) << what << ": " << got.error();
  const Plain local = plain_window(img, t, got->x, got->y, 2);
  EXPECT_EQ(got->x, local.x) << what;
  EXPECT_EQ(got->y, local.y) << what;
  // Bit for bit: the score is written in its shortest round-trip form.
  EXPECT_EQ(json::format_float(got->score), json::format_float(local.score)) << what;
  EXPECT_EQ(got->w, t.width);
  EXPECT_EQ(got->cx, got->x + t.width / 2);
  EXPECT_EQ(got->cy, got->y + t.height / 2);
  if (!cut) return;
  if (std::all_of(t.pixels.begin(), t.pixels.end(), [&](std::uint8_t v) { return v == t.pixels[0]; })) {
    // A uniform template scores 0 everywhere: the first position.
    EXPECT_EQ(got->x, 0u) << what;
    EXPECT_EQ(got->y, 0u) << what;
    EXPECT_EQ(got->score, 0.0) << what;
    return;
  }
  const bool at_place = got->x == cut->first && got->y == cut->second;
  // An earlier place that shows the same picture, or the same up to brightness and contrast.
  const bool earlier_twin = std::pair{got->y, got->x} < std::pair{cut->second, cut->first} &&
                            (same_patch(img, t, got->x, got->y) || got->score >= 1.0 - 1e-9);
  EXPECT_TRUE(at_place || earlier_twin) << what << ": cut at (" << cut->first << ", " << cut->second << "), found at ("
                                        << got->x << ", " << got->y << ") score " << got->score;
  if (at_place || earlier_twin) EXPECT_NEAR(got->score, 1.0, 1e-9) << what;
}

TEST(TemplateMatch, FindsCutOutsOnRandomAndDesktopPictures) {
  struct Case {
    std::string what;
    GrayImage image;
    std::uint32_t x, y, w, h;  // the template's region of the image; w 0: a foreign template
  };
  const GrayImage big = desktop_like(1920, 1080, 7);
  const GrayImage mid = desktop_like(1400, 900, 8);
  const std::vector<Case> cases = {
      {"noise 300x200, cut at even", noise(300, 200, 1), 40, 60, 17, 9},
      {"noise 300x200, cut at odd", noise(300, 200, 2), 41, 77, 20, 20},
      {"noise, foreign template", noise(250, 180, 3), 0, 0, 0, 0},
      {"1400x900 desktop (f 1), a button", mid, 177, 780, 96, 30},
      {"1400x900 desktop, a stroke area", mid, 301, 405, 32, 32},
      {"1401x900 noise (f 2)", noise(1401, 900, 4), 999, 431, 33, 31},
      {"1920x1080 desktop, button (ties)", big, 177, 960, 96, 30},
      {"1920x1080 desktop, 64x64 gradient", big, 1501, 301, 64, 64},
      {"1920x1080 desktop, 120x40 panel edge", big, 700, 5, 120, 40},
      {"1920x1080 desktop, blank area", big, 100, 400, 32, 32},
      {"3000x2000 noise (f 3)", noise(3000, 2000, 5), 2011, 1003, 45, 30},
  };
  for (const auto& c : cases) {
    const GrayImage t = c.w ? crop(c.image, c.x, c.y, c.w, c.h) : noise(23, 19, 99);
    expect_found(c.image, t, c.what, c.w ? std::optional{std::pair{c.x, c.y}} : std::nullopt);
  }
}

// Lines of small antialiased "glyphs" from a small alphabet, as a screen of 12-pixel text shows
// them: fine detail that a half-size copy blurs, and many near-alike places.
GrayImage small_text_screen(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::array<std::uint8_t, 6 * 9>> glyphs(40);
  for (auto& g : glyphs)
    for (auto& v : g) v = (rng() % 3 == 0) ? static_cast<std::uint8_t>(rng() % 160) : 250;
  GrayImage s{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 250)};
  for (std::uint32_t base = 4; base + 9 < h; base += 16) {
    std::uint32_t x = 2 + rng() % 5;
    while (x + 7 < w) {
      if (rng() % 7 == 0) {
        x += 5;  // a blank between words
        continue;
      }
      const auto& g = glyphs[rng() % glyphs.size()];
      for (std::uint32_t j = 0; j < 9; ++j)
        for (std::uint32_t i = 0; i < 6; ++i) s.pixels[(base + j) * w + x + i] = g[j * 6 + i];
      x += 7;
    }
  }
  return s;
}

TEST(TemplateMatch, FindsRegionsOfSmallTextAtEveryOffset) {
  const GrayImage screen = small_text_screen(1920, 1080, 5);
  struct Size {
    std::uint32_t w, h;
  };
  int checked = 0;
  for (const Size size : {Size{16, 16}, Size{32, 32}, Size{64, 24}, Size{200, 60}}) {
    for (std::uint32_t phase = 0; phase < 16; ++phase) {
      // Every phase modulo 4 in x and y for text-sized regions; four of them for larger ones.
      if (size.w > 32 && phase % 5 != 0) continue;
      const std::uint32_t x = 84 + 100 * phase + phase % 4, y = 36 + 60 * phase + phase / 4;
      SCOPED_TRACE(fmt::format("{}x{} at ({}, {})", size.w, size.h, x, y));
      expect_found(screen, crop(screen, x, y, size.w, size.h), "small text", std::pair{x, y});
      ++checked;
    }
  }
  EXPECT_EQ(checked, 40);
}

TEST(TemplateMatch, FindsACutOutExactlyAndHandlesTheEdges) {
  const GrayImage img = noise(400, 300, 11);
  auto m = match_template_gray(img, crop(img, 120, 64, 30, 20));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 120u);
  EXPECT_EQ(m->y, 64u);
  EXPECT_NEAR(m->score, 1.0, 1e-12);

  // Inverted grey values score -1; a search with only negative scores still answers.
  GrayImage inv = crop(img, 120, 64, 30, 20);
  for (auto& v : inv.pixels) v = static_cast<std::uint8_t>(255 - v);
  GrayImage screen{30, 20, inv.pixels};
  auto neg = match_template_gray(screen, crop(img, 120, 64, 30, 20));
  ASSERT_TRUE(neg);
  EXPECT_NEAR(neg->score, -1.0, 1e-12);

  // A template of the image's own size: the single position.
  auto whole = match_template_gray(img, img);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->x, 0u);
  EXPECT_EQ(whole->y, 0u);
  EXPECT_NEAR(whole->score, 1.0, 1e-12);

  // Uniform template, 1x1 template: every score is 0, the first position wins.
  for (const GrayImage& t : {GrayImage{16, 16, std::vector<std::uint8_t>(256, 77)}, GrayImage{1, 1, {9}}}) {
    auto u = match_template_gray(img, t);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->x, 0u);
    EXPECT_EQ(u->y, 0u);
    EXPECT_EQ(u->score, 0.0);
  }
  // 7x5: centre x + 3, y + 2.
  auto odd = match_template_gray(img, crop(img, 200, 100, 7, 5));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->cx, odd->x + 3);
  EXPECT_EQ(odd->cy, odd->y + 2);

  // One pixel too wide or too tall.
  for (const GrayImage& t :
       {GrayImage{401, 1, std::vector<std::uint8_t>(401)}, GrayImage{1, 301, std::vector<std::uint8_t>(301)}}) {
    auto r = match_template_gray(img, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "テンプレートが画面より大きい");
  }
}

TEST(TemplateMatch, ReductionFactorAndMargins) {
  struct Case {
    std::uint32_t w, h, f;
  };
  for (const Case c : {Case{1400, 900, 1},
                       {1401, 900, 2},
                       {900, 1401, 2},
                       {2999, 10, 2},
                       {3000, 2000, 3},
                       {4999, 1, 4},
                       {5000, 1, 5}}) {
    EXPECT_EQ(reduction_factor(c.w, c.h), c.f) << c.w << "x" << c.h;
  }
}

TEST(TemplateMatch, GreyConversionOfFiles) {
  TempDir dir;
  // BT.709 weights in single precision; grey kept; alpha ignored (a transparent pixel counts
  // with its stored colour).
  Image rgba{4, 1, {255, 0, 0, 255, 0, 255, 0, 255, 10, 20, 30, 0, 128, 128, 128, 255}};
  ASSERT_TRUE(save_image(rgba, (dir.path() / "c.png").string()));
  auto png = encode_png(rgba, false, true);
  ASSERT_TRUE(png);
  ASSERT_TRUE(replace_file_private((dir.path() / "a.png").string(), *png));
  auto g = to_gray((dir.path() / "a.png").string());
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{54, 182, luma(10, 20, 30), 128}));
  EXPECT_EQ(luma(255, 0, 0), 54);
  EXPECT_EQ(luma(0, 0, 255), 18);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(luma(v, v, v), v) << "grey " << v;

  // Missing, damaged, unknown kind.
  std::ofstream(dir.path() / "bad.png") << "\x89PNG\r\n\x1a\nnot really";
  std::ofstream(dir.path() / "x.bmp") << "BM";
  for (const std::string name : {"none.png", "bad.png", "x.bmp"}) {
    const std::string path = (dir.path() / name).string();
    auto r = to_gray(path);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().rfind("画像読込失敗 " + path + ": ", 0), 0u) << r.error();
  }
}

TEST(TemplateMatch, FindsCutOutsOnARealScreen) {
  testing::Xvfb x;
  KORVANE_NEED_XVFB(x);
  // A real X screen: the root window's default pattern, with xsetroot's drawing when present.
  (void)x.run({"xsetroot", "-grey"});
  auto shot = capture_rect(0, 0, 1920, 1080);
  ASSERT_TRUE(shot) << shot.error();
  GrayImage g{shot->width, shot->height, {}};
  for (std::size_t i = 0; i < shot->rgba.size(); i += 4)
    g.pixels.push_back(luma(shot->rgba[i], shot->rgba[i + 1], shot->rgba[i + 2]));
  // Paint a few windows' worth of content into the captured screen's grey copy so that it is
  // not only the repeating root pattern.
  const GrayImage d = desktop_like(1920, 1080, 3);
  for (std::size_t i = 0; i < g.pixels.size(); ++i)
    if (d.pixels[i] != 236) g.pixels[i] = d.pixels[i];
  expect_found(g, crop(g, 10, 10, 32, 32), "root pattern", std::pair{10u, 10u});
  expect_found(g, crop(g, 177, 960, 96, 30), "button", std::pair{177u, 960u});
}

}  // namespace
}  // namespace korvane::desktop
