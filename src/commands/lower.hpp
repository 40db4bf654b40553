#pragma once
#include <string>
#include <string_view>

namespace korvane::commands {

/// The Unicode lowercase form of UTF-8 text, code point by code point; invalid input becomes
/// U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace korvane::commands
