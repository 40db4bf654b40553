/*
 * Answers where on the screen a text stands, as a chain of calls that stops at the first failing
 * step. The entry point for the screen saves a screenshot, hands its path to the OCR, and scores
 * each returned line by how few edits turn the query into part of it. Boxes and centres stay in
 * image pixels through the matching; the last step alone divides by the scale to get a click
 * point.
 */
#include "desktop/text_search.hpp"

#include <utf8proc.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text.hpp"
#include "desktop/capture.hpp"
#include "desktop/ocr.hpp"

namespace korvane::desktop {
namespace {

// The unsigned case is tested first, so that a value above the signed maximum becomes 0 and never
// reaches the signed read.
std::int64_t integer_member(const json::Value& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;  // fractions and every other value count as 0
}

// Half the size is truncated: 20 and 31 give 35. Overflow needs both parts on the same side of
// zero, so the sign of start tells which limit to clamp to.
std::int64_t centre(std::int64_t start, std::int64_t size) {
  std::int64_t out;
  if (__builtin_add_overflow(start, size / 2, &out)) {
    return start > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

std::u32string search_normalise(std::string_view text) {
  const std::string valid = text::lossy_utf8(text);
  // The result is allocated with malloc and freed below. Null means the mapping failed; the text
  // is then searched unmapped.
  utf8proc_uint8_t* nfkc = utf8proc_NFKC(reinterpret_cast<const utf8proc_uint8_t*>(valid.c_str()));
  const std::string normal = nfkc ? reinterpret_cast<const char*>(nfkc) : valid;
  std::free(nfkc);
  std::u32string out;
  out.reserve(normal.size());
  for (std::size_t pos = 0; pos < normal.size();) {
    const char32_t c = text::decode_one(normal, pos);
    if (!text::is_unicode_space(c)) out.push_back(c);
  }
  return out;
}

// Edit distance with two rows: row[j] is the cost of matching the query so far to a substring
// ending at j. The zeros in the first row let a match begin anywhere, the minimum over the last
// row lets it end anywhere. "probe" in "prcbe1234" costs 1.
std::size_t substring_distance(const std::u32string& q, const std::u32string& t) {
  if (t.empty()) return q.size();
  std::vector<std::size_t> row(t.size() + 1, 0), next(t.size() + 1);
  for (const char32_t qc : q) {
    next[0] = row[0] + 1;
    for (std::size_t j = 1; j <= t.size(); ++j) {
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (qc == t[j - 1] ? 0 : 1)});
    }
    row.swap(next);
  }
  return *std::min_element(row.begin(), row.end());
}

Result<json::Value> best_match(const json::Value& ocr_result, const std::string& query) {
  static const json::Value kNoLines = json::Value::array();
  const json::Value* lines = &kNoLines;
  if (ocr_result.is_object()) {
    if (auto it = ocr_result.find("lines"); it != ocr_result.end() && it->is_array()) lines = &*it;
  }
  const std::u32string q = search_normalise(query);
  // Must precede the loop, which divides by q.size().
  if (q.empty()) return fail("query が空");
  std::optional<json::Value> best;
  double best_score = 0;
  for (const json::Value& line : *lines) {
    std::string text;
    if (line.is_object()) {
      if (auto it = line.find("text"); it != line.end() && it->is_string()) text = it->get<std::string>();
    }
    const std::size_t d = substring_distance(q, search_normalise(text));
    const double score = 1.0 - static_cast<double>(d) / static_cast<double>(q.size());
    // Strictly greater, so the earliest of equal lines stays. The first line is taken even at
    // score 0, which the check after the loop turns down.
    if (best && !(score > best_score)) continue;
    const json::Value empty = json::Value::object();
    const json::Value& l = line.is_object() ? line : empty;
    const std::int64_t x = integer_member(l, "x"), y = integer_member(l, "y");
    const std::int64_t w = integer_member(l, "w"), h = integer_member(l, "h");
    best = json::Value{{"center_x", centre(x, w)},
                       {"center_y", centre(y, h)},
                       {"h", h},
                       {"score", score},
                       {"text", text},
                       {"w", w},
                       {"x", x},
                       {"y", y}};
    best_score = score;
  }
  if (!best || !(best_score > 0)) return fail("'" + query + "' に一致するテキストが見つかりません");
  return json::Value{{"match", std::move(*best)}, {"query", query}};
}

Result<json::Value> find_text(const std::string& image, const std::string& query) {
  auto result = ocr(image);
  if (!result) return fail(result.error());
  return best_match(*result, query);
}

std::int64_t to_points(std::int64_t pixels, double scale) {
  const double v = std::round(static_cast<double>(pixels) / scale);
  if (std::isnan(v)) return 0;
  // This literal rounds to 2^63, the first double too large for the result type, and casting it
  // would be undefined. A scale of 0 gives an infinity that is clamped here or below, or NaN for 0
  // pixels.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

Result<json::Value> screen_find_text(const std::string& dir, const std::string& query) {
  const std::string path = join_folder(dir, "korvane_screen_find.png");
  if (auto shot = screenshot(path); !shot) return fail(shot.error());
  auto found = find_text(path, query);
  if (!found) return fail(found.error());
  const double scale = primary_scale();
  json::Value& match = (*found)["match"];
  const auto member = [&](const char* key) -> std::int64_t {
    auto it = match.find(key);
    return it != match.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  };
  match["click_x"] = to_points(member("center_x"), scale);
  match["click_y"] = to_points(member("center_y"), scale);
  (*found)["image"] = path;
  (*found)["scale"] = scale;
  return found;
}

}  // namespace korvane::desktop
