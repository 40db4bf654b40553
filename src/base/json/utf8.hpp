#pragma once
// UTF-8 decoding shared by the reader's checks and the writers (internal to base/json).
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::json::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

/// Decodes one character at s[pos] and advances pos; an invalid sequence yields U+FFFD and
/// advances past its maximal subpart (at least one byte). Surrogates and overlongs are invalid.
char32_t decode_utf8(std::string_view s, std::size_t& pos);
/// True when s is valid UTF-8.
bool valid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t c);

}  // namespace korvane::json::detail
