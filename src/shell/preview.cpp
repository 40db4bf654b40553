/*
 * Translates between preview addresses and file paths and works out which bytes of a file to send,
 * without opening files or keeping state. preview_uri and preview_path undo each other. Decoding
 * an address does not consult in_scope, so a caller has to make that check itself, with the
 * decoded path. decide_range takes the file's size from its caller.
 */
#include "shell/preview.hpp"

#include <charconv>

#include "app/assets.hpp"
#include "app/context.hpp"

namespace korvane::shell {

namespace {
// The whole text must be digits: from_chars takes no sign or space for an unsigned type, reports
// overflow through ec, and stops early at the x of "12x", which the end check catches.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size) {
  // For an empty file 0 stands in as the last byte, since size - 1 would wrap.
  RangeDecision whole{RangeOutcome::Whole, {0, size == 0 ? 0 : size - 1}};
  if (!header) return whole;
  std::string_view h = trim_ascii(*header);
  if (h.substr(0, 6) != "bytes=") return whole;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return whole;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  auto a = trim_ascii(h.substr(0, dash));
  auto b = trim_ascii(h.substr(dash + 1));
  ByteRange r;
  if (a.empty()) {
    auto n = number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeOutcome::Unsatisfiable, {}};
    // With size 1000, "-100" starts at 900 and "-5000" at 0, where subtracting would wrap.
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
  } else {
    auto first = number(a);
    if (!first) return whole;
    std::optional<std::uint64_t> last;
    if (!b.empty()) {
      last = number(b);
      if (!last || *last < *first) return whole;
    }
    // Also catches size 0, so size - 1 below cannot wrap.
    if (*first >= size) return {RangeOutcome::Unsatisfiable, {}};
    r.first = *first;
    r.last = last && *last < size ? *last : size - 1;
  }
  if (r.last - r.first + 1 > kMaxRangeBytes) r.last = r.first + kMaxRangeBytes - 1;
  return {RangeOutcome::Partial, r};
}

Result<std::string> preview_path(std::string_view uri) {
  std::string_view prefix = "korvane-file://localhost";
  if (uri.substr(0, prefix.size()) != prefix) return fail("not a preview address");
  uri.remove_prefix(prefix.size());
  // Cut before decoding, so that an encoded %3F or %23 stays part of the file name.
  auto cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  std::string path = app::percent_decode(uri);
  if (path.empty() || path.front() != '/') return fail("not a preview address");
  if (path.find('\0') != std::string::npos) return fail("not a preview address");
  return path;
}

std::string preview_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "korvane-file://localhost";
  // Unsigned, so that a UTF-8 byte such as 0xC3 indexes kHex with 12 and 3, not with a negative
  // number.
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool in_scope(const std::vector<std::string>& scope, std::string_view path) {
  for (const auto& pattern : scope) {
    if (app::glob_match(pattern, path)) return true;
  }
  return false;
}

}  // namespace korvane::shell
