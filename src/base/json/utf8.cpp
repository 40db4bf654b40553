/*
 * Decodes UTF-8 to code points, encodes code points to UTF-8 and checks whole texts. The check
 * walks the text through the decoder, so both agree on what is malformed. The functions share no
 * state; a caller's position is all that carries over from one character to the next.
 */
#include "base/json/utf8.hpp"

namespace korvane::json::detail {

// pos must be below s.size(), because the first byte is read without a check.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need = 0;
  char32_t c = 0;
  // The allowed range of the second byte rules out overlongs, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a character. Skipping one byte keeps callers'
    // loops moving.
    ++pos;
    return kReplacement;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kReplacement;
    }
    const unsigned char b = byte(i);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    // The offending byte is left unread, since it may start the next character: E2 82 41 gives one
    // replacement and leaves pos at the 41.
    if (b < min || b > max) {
      pos = i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

bool valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = decode_utf8(s, pos);
    // A real U+FFFD in the text is three bytes long; a replacement for bad input never is.
    if (c == kReplacement && pos - start != 3) return false;
    // Length alone is not proof: F0 9F 98 cut before its fourth byte also advances three, so the
    // bytes themselves are compared.
    if (c == kReplacement && s.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

// Picks the shortest form by range, so 0x20AC becomes E2 82 AC. The value is not checked; callers
// must pass a valid code point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace korvane::json::detail
