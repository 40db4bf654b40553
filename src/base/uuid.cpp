/*
 * Makes random UUIDs, parses their common text forms and writes them out as lowercase hyphenated
 * text. Parsing first strips a urn prefix or braces, then checks the length, then packs the hex
 * digits into 16 bytes in the order to_string writes them, so a parsed value prints in one
 * canonical form.
 */
#include "base/uuid.hpp"

#include "base/token.hpp"

namespace korvane {

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> b;
  secure_random_bytes(b.data(), b.size());
  // Overwrites the bits that mark version 4 and the variant, leaving 122 random: AB becomes 4B
  // here, and FF becomes BF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only s is lowered, so prefix must be given in lower case.
bool ieq_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  std::string_view s = text;
  if (ieq_prefix(s, "urn:uuid:")) {
    s.remove_prefix(9);
  } else if (!s.empty() && s.front() == '{') {
    if (s.size() < 2 || s.back() != '}') return fail("invalid UUID: unbalanced braces");
    s = s.substr(1, s.size() - 2);
  }
  const bool hyphenated = s.size() == 36;
  // Of 36 characters four must be hyphens, so either length leaves exactly 32 digits and the index
  // into bytes stays in range.
  if (!hyphenated && s.size() != 32) {
    return fail("invalid UUID length: expected 32 or 36 characters, found " + std::to_string(text.size()));
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return fail("invalid UUID: expected '-' at position " + std::to_string(i + 1));
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) {
      return fail(std::string("invalid UUID character: found '") + c + "' at position " + std::to_string(i + 1));
    }
    // Even digits fill the high half and odd ones the low half: "4b" gives 40, then 4B.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes land at text indexes 8, 13, 18 and 23, where parse expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xF]);
  }
  return out;
}

}  // namespace korvane
