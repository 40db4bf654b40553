#include "desktop/template_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cmath>
#include <random>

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

struct Plain {
  std::uint32_t x = 0, y = 0;
  double score = -2;
};

Plain plain_search(const GrayImage& img, const GrayImage& t) {
  const std::uint32_t m = std::max(img.width, img.height);
  const std::uint32_t f = m <= 1400 ? 1 : std::max<std::uint32_t>(2, m / 1000);
  GrayImage ci = img, ct = t;
  if (f > 1) {
    ci = resize_gray(img, std::max(1u, img.width / f), std::max(1u, img.height / f));
    ct = resize_gray(t, std::max(1u, t.width / f), std::max(1u, t.height / f));
  }
  Plain coarse;
  for (std::uint32_t y = 0; y + ct.height <= ci.height; y += 2)
    for (std::uint32_t x = 0; x + ct.width <= ci.width; x += 2) {
      const double s = plain_ncc(ci, ct, x, y);
      if (s > coarse.score) coarse = {x, y, s};
    }
  const std::int64_t r = 4 * f + 2, bx = coarse.x * f, by = coarse.y * f;
  const std::int64_t x0 = std::max<std::int64_t>(0, bx - r), x1 = std::min<std::int64_t>(img.width - t.width, bx + r);
  const std::int64_t y0 = std::max<std::int64_t>(0, by - r), y1 = std::min<std::int64_t>(img.height - t.height, by + r);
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
  fill(0, 0, w, 28, 40);                                               // a panel bar
  for (std::uint32_t j = 60; j < h / 2; ++j)                           // a gradient
    for (std::uint32_t i = w / 2; i < w; ++i) g.pixels[j * w + i] = static_cast<std::uint8_t>((i + j) % 256);
  for (int s = 0; s < 400; ++s) fill(rng() % w, 40 + rng() % (h - 40), 1 + rng() % 6, 1 + rng() % 2, rng() % 90);
  for (std::uint32_t b = 0; b < 5; ++b) {                              // one button, five times
    const std::uint32_t bx = 40 + b * 137, by = h - 120;
    fill(bx, by, 96, 30, 200);
    fill(bx, by, 96, 1, 120);
    fill(bx + 30, by + 12, 36, 6, 20);
  }
  return g;
}

void expect_same_as_plain(const GrayImage& img, const GrayImage& t, const std::string& what) {
  const Plain want = plain_search(img, t);
  auto got = match_template_gray(img, t);
  ASSERT_TRUE(got) << what << ": " << got.error();
  EXPECT_EQ(got->x, want.x) << what;
  EXPECT_EQ(got->y, want.y) << what;
  // Bit for bit: the score is written in its shortest round-trip form.
  EXPECT_EQ(json::format_float(got->score), json::format_float(want.score)) << what;
  EXPECT_EQ(got->w, t.width);
  EXPECT_EQ(got->cx, got->x + t.width / 2);
  EXPECT_EQ(got->cy, got->y + t.height / 2);
}

TEST(TemplateMatch, EqualsThePlainSearchOnRandomAndDesktopPictures) {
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
#ifndef NDEBUG
    // The unoptimised sanitizer build takes minutes for the plain search on a large picture: it
    // searches a 400x300 part around the template instead, through the same coarse, fine, SIMD
    // and threaded paths.
    if (c.image.width > 400 && c.image.height > 300) {
      const std::uint32_t x = std::min(c.x > 100 ? c.x - 100 : 0u, c.image.width - 400);
      const std::uint32_t y = std::min(c.y > 100 ? c.y - 100 : 0u, c.image.height - 300);
      expect_same_as_plain(crop(c.image, x, y, 400, 300), t, c.what + " (a part)");
      continue;
    }
#endif
    expect_same_as_plain(c.image, t, c.what);
  }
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
  for (const GrayImage& t : {GrayImage{401, 1, std::vector<std::uint8_t>(401)}, GrayImage{1, 301, std::vector<std::uint8_t>(301)}}) {
    auto r = match_template_gray(img, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "テンプレートが画面より大きい");
  }
}

TEST(TemplateMatch, ReductionFactorAndMargins) {
  struct Case { std::uint32_t w, h, f; };
  for (const Case c : {Case{1400, 900, 1}, {1401, 900, 2}, {900, 1401, 2}, {2999, 10, 2}, {3000, 2000, 3}, {4999, 1, 4}, {5000, 1, 5}}) {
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

TEST(TemplateMatch, EqualsThePlainSearchOnARealScreen) {
  testing::Xvfb x;
  KORVANE_NEED_XVFB(x);
  // A real X screen: the root window's default pattern, with xsetroot's drawing when present.
  (void)x.run({"xsetroot", "-grey"});
  auto shot = capture_rect(0, 0, 1920, 1080);
  ASSERT_TRUE(shot) << shot.error();
  GrayImage g{shot->width, shot->height, {}};
  for (std::size_t i = 0; i < shot->rgba.size(); i += 4) g.pixels.push_back(luma(shot->rgba[i], shot->rgba[i + 1], shot->rgba[i + 2]));
  // Paint a few windows' worth of content into the captured screen's grey copy so that it is
  // not only the repeating root pattern.
  const GrayImage d = desktop_like(1920, 1080, 3);
  for (std::size_t i = 0; i < g.pixels.size(); ++i)
    if (d.pixels[i] != 236) g.pixels[i] = d.pixels[i];
  expect_same_as_plain(g, crop(g, 10, 10, 32, 32), "root pattern");
  expect_same_as_plain(g, crop(g, 177, 960, 96, 30), "button");
}

}  // namespace
}  // namespace korvane::desktop
