#include "desktop/template_match.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include "desktop/image.hpp"

namespace korvane::desktop {
namespace {

using i128 = __int128;

// Positions of one pass: columns x0, x0 + step, ... x1 and rows y0, y0 + step, ... y1.
struct Grid {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, step = 1;
  std::uint32_t columns() const { return (x1 - x0) / step + 1; }
  std::uint32_t rows() const { return (y1 - y0) / step + 1; }
};

struct Best {
  std::uint32_t x = 0, y = 0;
  double score = -2.0;
};

// Sum over the template of t · p for `count` positions of one image row run: position k reads
// image pixels src(i)[k], src(i) the run for template column i. uint32 sums of one template row
// hold 66051 products of 255 · 255, more than any row of a screen.
__attribute__((target_clones("avx2", "default"))) void dot_row(const std::uint8_t* const* sources,
                                                               const std::uint8_t* trow, std::uint32_t tw,
                                                               std::uint32_t count, std::uint32_t* acc) {
  for (std::uint32_t i = 0; i < tw; ++i) {
    const std::uint16_t tv = trow[i];
    if (tv == 0) continue;
    const std::uint8_t* src = sources[i];
    for (std::uint32_t k = 0; k < count; ++k) acc[k] += static_cast<std::uint16_t>(tv * src[k]);
  }
}

// Exact integer sums of every grid position, then the scores computed from them.
class PassScorer {
 public:
  PassScorer(const GrayImage& image, const GrayImage& tpl, const Grid& grid)
      : image_(image), tpl_(tpl), grid_(grid), n_(static_cast<std::int64_t>(tpl.width) * tpl.height) {
    for (std::uint8_t v : tpl.pixels) {
      t1_ += v;
      t2_ += static_cast<std::int64_t>(v) * v;
    }
    var_t_ = static_cast<i128>(n_) * t2_ - static_cast<i128>(t1_) * t1_;
  }

  bool uniform_template() const { return var_t_ == 0; }

  // Fast scores of all positions (row-major over the grid) and whether a patch is uniform.
  void run(std::vector<double>& scores, std::vector<std::uint8_t>& flat) const {
    const std::uint32_t cols = grid_.columns(), rows = grid_.rows();
    scores.assign(static_cast<std::size_t>(cols) * rows, 0.0);
    flat.assign(scores.size(), 0);
    build_window_sums();
    const std::uint64_t work = static_cast<std::uint64_t>(cols) * rows * static_cast<std::uint64_t>(n_);
    unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
    if (work < 4'000'000) threads = 1;
    threads = std::min<unsigned>(threads, rows);
    if (threads <= 1) {
      score_rows(0, rows, scores, flat);
      return;
    }
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      const std::uint32_t r0 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * t / threads);
      const std::uint32_t r1 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * (t + 1) / threads);
      pool.emplace_back([this, r0, r1, &scores, &flat] { score_rows(r0, r1, scores, flat); });
    }
  }

  std::int64_t pixels() const { return n_; }

 private:
  // Integral images of values and squares over the part of the image the grid reads.
  void build_window_sums() const {
    ox_ = grid_.x0;
    oy_ = grid_.y0;
    iw_ = grid_.x1 + tpl_.width - ox_ + 1;
    ih_ = grid_.y1 + tpl_.height - oy_ + 1;
    s1_.assign(static_cast<std::size_t>(iw_) * ih_, 0);
    s2_.assign(s1_.size(), 0);
    for (std::uint32_t y = 1; y < ih_; ++y) {
      const std::uint8_t* row = image_.pixels.data() + static_cast<std::size_t>(oy_ + y - 1) * image_.width + ox_;
      std::int64_t r1 = 0, r2 = 0;
      for (std::uint32_t x = 1; x < iw_; ++x) {
        const std::int64_t v = row[x - 1];
        r1 += v;
        r2 += v * v;
        const std::size_t at = static_cast<std::size_t>(y) * iw_ + x;
        s1_[at] = s1_[at - iw_] + r1;
        s2_[at] = s2_[at - iw_] + r2;
      }
    }
    if (grid_.step == 2) {
      // Even and odd columns of every row apart, so that the positions of one row read
      // consecutive bytes.
      const std::uint32_t width = iw_ - 1;
      half_ = (width + 1) / 2;
      split_.assign(static_cast<std::size_t>(ih_ - 1) * 2 * half_, 0);
      for (std::uint32_t y = 0; y + 1 < ih_; ++y) {
        const std::uint8_t* row = image_.pixels.data() + static_cast<std::size_t>(oy_ + y) * image_.width + ox_;
        std::uint8_t* even = split_.data() + static_cast<std::size_t>(y) * 2 * half_;
        std::uint8_t* odd = even + half_;
        for (std::uint32_t x = 0; x < width; ++x) (x % 2 ? odd : even)[x / 2] = row[x];
      }
    }
  }

  std::int64_t window(const std::vector<std::int64_t>& s, std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t x2 = x + tpl_.width, y2 = y + tpl_.height;
    return s[static_cast<std::size_t>(y2) * iw_ + x2] - s[static_cast<std::size_t>(y) * iw_ + x2] -
           s[static_cast<std::size_t>(y2) * iw_ + x] + s[static_cast<std::size_t>(y) * iw_ + x];
  }

  void score_rows(std::uint32_t r0, std::uint32_t r1, std::vector<double>& scores,
                  std::vector<std::uint8_t>& flat) const {
    const std::uint32_t cols = grid_.columns();
    const std::uint32_t tw = tpl_.width, th = tpl_.height;
    std::vector<std::uint64_t> cross(cols);
    std::vector<std::uint32_t> part(cols);
    std::vector<const std::uint8_t*> sources(tw);
    for (std::uint32_t r = r0; r < r1; ++r) {
      const std::uint32_t y = r * grid_.step;  // relative to oy_
      std::fill(cross.begin(), cross.end(), 0);
      for (std::uint32_t j = 0; j < th; ++j) {
        for (std::uint32_t i = 0; i < tw; ++i) {
          if (grid_.step == 2) {
            const std::uint8_t* even = split_.data() + static_cast<std::size_t>(y + j) * 2 * half_;
            sources[i] = (i % 2 ? even + half_ : even) + i / 2;
          } else {
            sources[i] = image_.pixels.data() + static_cast<std::size_t>(oy_ + y + j) * image_.width + ox_ + i;
          }
        }
        std::fill(part.begin(), part.end(), 0);
        dot_row(sources.data(), tpl_.pixels.data() + static_cast<std::size_t>(j) * tw, tw, cols, part.data());
        for (std::uint32_t k = 0; k < cols; ++k) cross[k] += part[k];
      }
      for (std::uint32_t k = 0; k < cols; ++k) {
        const std::uint32_t x = k * grid_.step;
        const std::int64_t p1 = window(s1_, x, y), p2 = window(s2_, x, y);
        const i128 var_p = static_cast<i128>(n_) * p2 - static_cast<i128>(p1) * p1;
        const std::size_t at = static_cast<std::size_t>(r) * cols + k;
        if (var_p == 0) {
          flat[at] = 1;
          scores[at] = 0;
          continue;
        }
        const i128 num = static_cast<i128>(n_) * static_cast<i128>(cross[k]) - static_cast<i128>(p1) * t1_;
        scores[at] = static_cast<double>(num) / std::sqrt(static_cast<double>(var_p) * static_cast<double>(var_t_));
      }
    }
  }

  const GrayImage& image_;
  const GrayImage& tpl_;
  Grid grid_;
  std::int64_t n_ = 0;
  std::int64_t t1_ = 0, t2_ = 0;
  i128 var_t_ = 0;
  mutable std::uint32_t ox_ = 0, oy_ = 0, iw_ = 0, ih_ = 0, half_ = 0;
  mutable std::vector<std::int64_t> s1_, s2_;
  mutable std::vector<std::uint8_t> split_;
};

// The winner of one pass as the plain search finds it: the first position in scan order whose
// plain score is the greatest. Positions whose exact score is further below the best than the
// plain arithmetic can stray cannot win and are skipped; the rest are scored the plain way.
Best search_pass(const GrayImage& image, const GrayImage& tpl, const Grid& grid) {
  Best best{grid.x0, grid.y0, -2.0};
  const TemplateStats stats = template_stats(tpl);
  if (tpl.width == 0 || tpl.height == 0) return {grid.x0, grid.y0, 0.0};
  PassScorer scorer(image, tpl, grid);
  if (scorer.uniform_template()) {
    // Every score is 0: the first position wins.
    return {grid.x0, grid.y0, ncc_at(image, tpl.width, tpl.height, stats.deviations, stats.norm, grid.x0, grid.y0)};
  }
  std::vector<double> scores;
  std::vector<std::uint8_t> flat;
  scorer.run(scores, flat);
  const double top = *std::max_element(scores.begin(), scores.end());
  // The plain sums stray from the exact value by far less than this (relative rounding of a few
  // units per pixel, well under 1e-13 each).
  const double slack = 1e-8 + static_cast<double>(scorer.pixels()) * 1e-12;
  const std::uint32_t cols = grid.columns();
  for (std::size_t at = 0; at < scores.size(); ++at) {
    if (scores[at] < top - slack) continue;
    const std::uint32_t x = grid.x0 + static_cast<std::uint32_t>(at % cols) * grid.step;
    const std::uint32_t y = grid.y0 + static_cast<std::uint32_t>(at / cols) * grid.step;
    const double s = flat[at] ? 0.0 : ncc_at(image, tpl.width, tpl.height, stats.deviations, stats.norm, x, y);
    if (s > best.score) best = {x, y, s};
  }
  return best;
}

GrayImage crop_gray(const GrayImage& g, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  GrayImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
  for (std::uint32_t j = 0; j < h; ++j) {
    const std::uint8_t* row = g.pixels.data() + static_cast<std::size_t>(y + j) * g.width + x;
    std::copy(row, row + w, out.pixels.data() + static_cast<std::size_t>(j) * w);
  }
  return out;
}

GrayImage reduce(const GrayImage& image, std::uint32_t f) {
  const std::uint32_t w = std::max<std::uint32_t>(1, image.width / f);
  const std::uint32_t h = std::max<std::uint32_t>(1, image.height / f);
  return resize_gray(image, w, h);
}

// The coarse pass: the best positions of the reduced search, each a local peak of the score
// map, best first. A single winner is not enough: on a reduced screen a region of small text
// that sits off the coarse grid scores below some unrelated place, and only the full-resolution
// pass can tell them apart. Small templates are searched at every coarse position (their
// position on the coarse grid matters most, and they are cheap); larger ones at every second.
std::vector<Best> coarse_candidates(const GrayImage& image, const GrayImage& tpl) {
  if (tpl.width == 0 || tpl.height == 0) return {};
  const bool small = static_cast<std::uint64_t>(tpl.width) * tpl.height <= 48 * 48;
  const std::uint32_t step = small ? 1 : 2;
  // Rows of alike widgets score alike on the coarse grid: a dozen proposals keep the right one.
  constexpr std::size_t kCandidates = 12;
  const std::uint32_t xs = image.width - tpl.width, ys = image.height - tpl.height;
  const Grid grid{0, xs - xs % step, 0, ys - ys % step, step};
  PassScorer scorer(image, tpl, grid);
  if (scorer.uniform_template()) return {{0, 0, 0.0}};
  std::vector<double> scores;
  std::vector<std::uint8_t> flat;
  scorer.run(scores, flat);
  const std::uint32_t cols = grid.columns(), rows = grid.rows();
  // Peaks: not below any of the eight neighbours, and strictly above those that come earlier
  // in scan order, so that a plateau gives one peak, its first position.
  std::vector<std::uint32_t> peaks;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const double v = scores[static_cast<std::size_t>(r) * cols + c];
      bool peak = true;
      for (int dy = -1; dy <= 1 && peak; ++dy) {
        for (int dx = -1; dx <= 1 && peak; ++dx) {
          const std::int64_t rr = static_cast<std::int64_t>(r) + dy, cc = static_cast<std::int64_t>(c) + dx;
          if ((dx == 0 && dy == 0) || rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
          const double n = scores[static_cast<std::size_t>(rr) * cols + static_cast<std::size_t>(cc)];
          const bool earlier = dy < 0 || (dy == 0 && dx < 0);
          peak = earlier ? v > n : v >= n;
        }
      }
      if (peak) peaks.push_back(r * cols + c);
    }
  }
  const std::size_t keep = std::min(kCandidates, peaks.size());
  std::partial_sort(
      peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(keep), peaks.end(),
      [&](std::uint32_t a, std::uint32_t b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); });
  std::vector<Best> out;
  for (std::size_t i = 0; i < keep; ++i) {
    out.push_back({peaks[i] % cols * step, peaks[i] / cols * step, scores[peaks[i]]});
  }
  return out;
}

}  // namespace

std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float fr = static_cast<float>(r) / 255.0f;
  const float fg = static_cast<float>(g) / 255.0f;
  const float fb = static_cast<float>(b) / 255.0f;
  const float v = 255.0f * (0.2126f * fr + 0.7152f * fg + 0.0722f * fb);
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

Result<GrayImage> to_gray(const std::string& path) {
  auto image = load_image(path);
  if (!image) return fail("画像読込失敗 " + path + ": " + image.error());
  GrayImage out{image->width, image->height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(image->width) * image->height)};
  // The weighted terms of each channel value, as the per-pixel formula computes them.
  std::array<float, 256> wr{}, wg{}, wb{};
  for (int v = 0; v < 256; ++v) {
    const float f = static_cast<float>(v) / 255.0f;
    wr[v] = 0.2126f * f;
    wg[v] = 0.7152f * f;
    wb[v] = 0.0722f * f;
  }
  const std::uint8_t* px = image->rgba.data();
  for (std::size_t i = 0; i < out.pixels.size(); ++i, px += 4) {
    if (px[0] == px[1] && px[1] == px[2]) {
      out.pixels[i] = px[0];  // grey stays as it is
      continue;
    }
    const float v = 255.0f * (wr[px[0]] + wg[px[1]] + wb[px[2]]);
    out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  }
  return out;
}

GrayImage resize_gray(const GrayImage& image, std::uint32_t width, std::uint32_t height) {
  return {width, height, resize_triangle_gray(image.pixels.data(), image.width, image.height, width, height)};
}

TemplateStats template_stats(const GrayImage& tpl) {
  TemplateStats st;
  const std::size_t n = tpl.pixels.size();
  if (n == 0) return st;
  double sum = 0;
  for (std::uint8_t v : tpl.pixels) sum += v;
  st.mean = sum / static_cast<double>(n);
  st.deviations.resize(n);
  double sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = tpl.pixels[i] - st.mean;
    st.deviations[i] = d;
    sq += d * d;
  }
  st.norm = std::sqrt(sq);
  return st;
}

double ncc_at(const GrayImage& image, std::uint32_t tw, std::uint32_t th, const std::vector<double>& deviations,
              double norm, std::uint32_t x, std::uint32_t y) {
  if (tw == 0 || th == 0) return 0.0;
  double sum = 0;
  for (std::uint32_t j = 0; j < th; ++j) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y + j) * image.width + x;
    for (std::uint32_t i = 0; i < tw; ++i) sum += row[i];
  }
  const double mean = sum / (static_cast<double>(tw) * th);
  double sq = 0, cross = 0;
  std::size_t at = 0;
  for (std::uint32_t j = 0; j < th; ++j) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y + j) * image.width + x;
    for (std::uint32_t i = 0; i < tw; ++i) {
      const double d = row[i] - mean;
      sq += d * d;
      cross += d * deviations[at++];
    }
  }
  const double den = norm * std::sqrt(sq);
  if (den <= 1e-9) return 0.0;
  return cross / den;
}

std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t m = std::max(width, height);
  if (m <= 1400) return 1;
  return std::max<std::uint32_t>(2, m / 1000);
}

Result<TemplateMatch> match_template_gray(const GrayImage& image, const GrayImage& tpl) {
  if (tpl.width > image.width || tpl.height > image.height) return fail("テンプレートが画面より大きい");
  const std::uint32_t f = reduction_factor(image.width, image.height);
  // Proposed top-left corners at full resolution.
  std::vector<std::pair<std::int64_t, std::int64_t>> places;
  if (f == 1) {
    for (const Best& c : coarse_candidates(image, tpl)) places.emplace_back(c.x, c.y);
  } else {
    const GrayImage small_image = reduce(image, f);
    // Text-sized templates are reduced once for every phase of the coarse grid: the template
    // less its first ox columns and oy rows lies on the grid when the template sits at an
    // offset (ox, oy) below it, and so matches the reduced screen pixel for pixel. Larger ones
    // keep enough of their shape at any phase.
    const bool phased = std::min(tpl.width, tpl.height) / f <= 8 && std::min(tpl.width, tpl.height) > 2 * f;
    const std::uint32_t phases = phased ? f : 1;
    for (std::uint32_t oy = 0; oy < phases; ++oy) {
      for (std::uint32_t ox = 0; ox < phases; ++ox) {
        const GrayImage part = ox || oy ? crop_gray(tpl, ox, oy, tpl.width - ox, tpl.height - oy) : tpl;
        const GrayImage small_tpl = reduce(part, f);
        // A reduced template can come out larger than the reduced image only by rounding (never
        // here, as both sides divide alike); there is then no proposal from this phase.
        if (small_tpl.width > small_image.width || small_tpl.height > small_image.height) continue;
        for (const Best& c : coarse_candidates(small_image, small_tpl)) {
          places.emplace_back(static_cast<std::int64_t>(c.x) * f - ox, static_cast<std::int64_t>(c.y) * f - oy);
        }
      }
    }
  }
  if (places.empty()) places.emplace_back(0, 0);
  const std::int64_t r = 4 * static_cast<std::int64_t>(f) + 2;
  const std::int64_t max_x = image.width - tpl.width, max_y = image.height - tpl.height;
  Best best;
  for (const auto& [bx, by] : places) {
    Grid fine;
    fine.x0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(bx - r, 0, max_x));
    fine.x1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(bx + r, 0, max_x));
    fine.y0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(by - r, 0, max_y));
    fine.y1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(by + r, 0, max_y));
    fine.step = 1;
    const Best b = search_pass(image, tpl, fine);
    // Windows may overlap: an equal score keeps the position that comes first in scan order.
    if (b.score > best.score || (b.score == best.score && std::pair{b.y, b.x} < std::pair{best.y, best.x})) best = b;
  }
  TemplateMatch m;
  m.x = best.x;
  m.y = best.y;
  m.w = tpl.width;
  m.h = tpl.height;
  m.cx = best.x + tpl.width / 2;
  m.cy = best.y + tpl.height / 2;
  m.score = best.score;
  return m;
}

}  // namespace korvane::desktop
