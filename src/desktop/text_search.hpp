#pragma once
// Finding a piece of text on the screen: OCR lines searched for the query with an approximate
// substring distance over NFKC-normalised text without white space. Synchronous; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::desktop {

/// NFKC, then every White_Space character removed; letter case kept. Scalar values.
std::u32string search_normalise(std::string_view text);

/// The smallest number of unit edits that turns `query` into some substring of `text`
/// (|query| when the text is empty).
std::size_t substring_distance(const std::u32string& query, const std::u32string& text);

/// The best line of an OCR result for the query: {"match": {center_x, center_y, h, score, text,
/// w, x, y}, "query"}. Errors: "query が空", "'{query}' に一致するテキストが見つかりません".
Result<json::Value> best_match(const json::Value& ocr_result, const std::string& query);

/// OCR of the image, then best_match. Errors: those of `ocr` first, then best_match's.
Result<json::Value> find_text(const std::string& image, const std::string& query);

/// A fresh screenshot "{dir}/korvane_screen_find.png", find_text, and the click point in
/// logical points (click_x, click_y) with "image" and "scale" added.
Result<json::Value> screen_find_text(const std::string& dir, const std::string& query);

/// round(value / scale) with halves away from zero, clamped to 64 bits; 0 when not a number.
std::int64_t to_points(std::int64_t pixels, double scale);

}  // namespace korvane::desktop
