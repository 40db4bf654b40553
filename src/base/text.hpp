#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::text {

/// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD (maximal subparts, as the
/// Unicode standard recommends), so the result is always valid UTF-8.
std::string lossy_utf8(std::string_view bytes);

/// True when the bytes are valid UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The byte-exact text form of a file name or path, for names that need not be UTF-8: valid
/// UTF-8 stays as it is, "%" becomes "%25" and every byte outside valid UTF-8 becomes "%" and
/// two upper-case hex digits. Names travel to the interface in this form beside their display
/// text (`lossy_utf8`) and come back in it.
std::string exact_form(std::string_view bytes);

/// The bytes an exact form stands for; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> from_exact_form(std::string_view exact);

/// Removes leading and trailing Unicode White_Space characters. Input must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

/// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

/// Decodes one UTF-8 character at s[pos]; returns the code point and advances pos. Invalid
/// input yields U+FFFD and advances by the length of the maximal invalid subpart (at least 1).
char32_t decode_one(std::string_view s, std::size_t& pos);

/// Appends the UTF-8 form of c.
void append_utf8(std::string& out, char32_t c);

/// The largest index <= pos that is not inside a multi-byte character (pos clamped to size).
std::size_t floor_char_boundary(std::string_view s, std::size_t pos);

/// The Unicode lowercase form of UTF-8 text, code point by code point; invalid input becomes
/// U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace korvane::text
