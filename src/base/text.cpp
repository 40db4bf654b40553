/*
 * Decodes, repairs, escapes, trims and lowercases text held as UTF-8 bytes. One validating step
 * measures the sequence at a position, or the invalid bytes to skip there, and the decoding,
 * checking and escaping functions walk the input with it, so they agree on what is valid. Trimming
 * and lowercasing go through decode_one, which builds on the same step. Positions count bytes, and
 * the trimming functions return views into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <utf8proc.h>

namespace korvane::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of a valid UTF-8 sequence at s[pos], or 0 when invalid; on invalid input `bad` is the
// length of the maximal invalid subpart (the bytes to replace by one U+FFFD).
std::size_t sequence_length(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& bad) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const std::size_t left = s.size() - pos;
  const unsigned char c0 = b(0);
  bad = 1;
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  std::size_t need;
  // Only the second byte can have a narrower range. After E0 or F0 a low one would be an overlong
  // form, after ED a high one a surrogate, and after F4 a high one would pass U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    const unsigned char ci = b(i);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (ci < l || ci > h) return 0;
    cp = (cp << 6) | (ci & 0x3F);
    // Grows with each accepted byte: E3 82 followed by "z" leaves 2, so both bytes become one
    // replacement, while ED A0 fails at its second byte and leaves 1.
    bad = i + 1;
  }
  return need;
}

}  // namespace

// Needs pos below s.size(), since the first byte is read without a check. pos moves by at least 1,
// so loops over it end.
char32_t decode_one(std::string_view s, std::size_t& pos) {
  char32_t cp = 0;
  std::size_t bad = 1;
  const std::size_t n = sequence_length(s, pos, cp, bad);
  if (n == 0) {
    pos += bad;
    return kReplacement;
  }
  pos += n;
  return cp;
}

// Picks the shortest form. U+30B3 takes three bytes: 3 gives E3, the middle six bits 02 give 82
// and the low six bits 33 give B3. The value is not checked, so surrogates and values above
// U+10FFFF are up to the caller.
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

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    std::size_t bad = 1;
    const std::size_t n = sequence_length(bytes, pos, cp, bad);
    if (n == 0) {
      append_utf8(out, kReplacement);
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    std::size_t bad = 1;
    const std::size_t n = sequence_length(bytes, pos, cp, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string exact_form(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  const auto escape = [&](unsigned char b) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  };
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    std::size_t bad = 1;
    const std::size_t n = sequence_length(bytes, pos, cp, bad);
    if (n == 0) {
      // Byte by byte: the interface gives each one a place of its own.
      for (std::size_t i = 0; i < bad; ++i) escape(static_cast<unsigned char>(bytes[pos + i]));
      pos += bad;
    } else if (bytes[pos] == '%') {
      escape('%');
      pos += 1;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::optional<std::string> from_exact_form(std::string_view exact) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(exact.size());
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (exact[i] != '%') {
      out.push_back(exact[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%f" the sign is at 1, and 1 + 2 reaches the size
    // 3, so it is refused.
    if (i + 2 >= exact.size()) return std::nullopt;
    const int hi = hex(exact[i + 1]), lo = hex(exact[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step passes the last of the three characters.
    i += 2;
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Decodes on a copy of the position, so pos stays in front of the first character that is
    // kept.
    std::size_t next = pos;
    if (!is_unicode_space(decode_one(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t p = start;
    const char32_t c = decode_one(s, p);
    // The decoded character must end exactly at end; otherwise the tail is not one whole character
    // and trimming stops there.
    if (p != end || !is_unicode_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// In "a" followed by the three bytes of U+30B3, positions 2 and 3 both step back to 1.
std::size_t floor_char_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_one(text, pos);
    // Maps one code point to one, without looking at its neighbours, though the byte length may
    // change.
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

}  // namespace korvane::text
