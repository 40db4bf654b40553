#pragma once
// Locating a small grey picture (a learned template) inside a larger one (a screenshot) by
// zero-mean normalised cross-correlation: a coarse pass on reduced copies when the searched
// picture is large, then a fine pass at every position of a small window around each of the
// coarse pass's best peaks. Synchronous; any thread; no shared state.
//
// The coarse pass only proposes places: a region cut from the screen at any offset is found
// where it is, with its full-resolution score, because every proposal is judged at full
// resolution. Within each window the answer is the one the plain search gives position by
// position in double precision (scan order, strict improvement, the same score to the last
// bit). It is reached faster: exact integer sums rank every position (window sums from
// integral images, dot products on several threads), and only the positions that come within
// rounding distance of the best are scored again the plain way to pick the winner.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::desktop {

/// 8-bit grey pixels, top row first; pixel (x, y) is element y * width + x.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

/// The best match: top-left corner, the template's size as given, its centre and the score.
struct TemplateMatch {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint32_t cx = 0;  // x + w / 2
  std::uint32_t cy = 0;  // y + h / 2
  double score = 0;
};

/// Mean, per-pixel deviations from it and the square root of their squared sum.
struct TemplateStats {
  double mean = 0;
  std::vector<double> deviations;
  double norm = 0;
};

/// The BT.709 luma of every pixel of the image file (alpha ignored, grey kept).
/// Error: "画像読込失敗 {path}: {error}".
Result<GrayImage> to_gray(const std::string& path);

/// The grey value of one 8-bit RGB pixel: round(255 · (0.2126 r + 0.7152 g + 0.0722 b)) over
/// r, g, b in 0..1, in single precision.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b);

/// The grey picture scaled with the triangle filter (kernel widened when shrinking).
GrayImage resize_gray(const GrayImage& image, std::uint32_t width, std::uint32_t height);

TemplateStats template_stats(const GrayImage& tpl);

/// The score of the template (its size, deviations and norm) with its top-left corner at (x, y),
/// which the caller keeps inside the image. 0 for an empty or uniform template or patch.
double ncc_at(const GrayImage& image, std::uint32_t tw, std::uint32_t th, const std::vector<double>& deviations,
              double norm, std::uint32_t x, std::uint32_t y);

/// The reduction factor of the coarse pass for a searched picture of this size.
std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height);

/// The best position of the template in the image. Error: "テンプレートが画面より大きい".
Result<TemplateMatch> match_template_gray(const GrayImage& image, const GrayImage& tpl);

}  // namespace korvane::desktop
