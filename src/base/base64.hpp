#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvane::base64 {

/// Standard alphabet (RFC 4648 section 4), padded with "=".
std::string encode(std::string_view bytes);

/// Decodes the standard alphabet with padding; nullopt on any fault.
std::optional<std::string> decode(std::string_view text);

}  // namespace korvane::base64
