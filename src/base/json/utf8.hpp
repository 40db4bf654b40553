#pragma once
// UTF-8 decoding shared by the reader's checks and the writers (internal to base/json): the
// base library's decoder, under the names the reader uses.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace korvane::json::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

/// Decodes one character at s[pos] and advances pos; an invalid sequence yields U+FFFD and
/// advances past its maximal subpart (at least one byte). Surrogates and overlongs are invalid.
inline char32_t decode_utf8(std::string_view s, std::size_t& pos) { return text::decode_one(s, pos); }
/// True when s is valid UTF-8.
inline bool valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }
inline void append_utf8(std::string& out, char32_t c) { text::append_utf8(out, c); }

}  // namespace korvane::json::detail
