#pragma once
// Addresses given to the in-app browser and the dev preview, read the way a web browser reads
// what is typed into its address bar, with the schemes each view may load.
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::desktop {

/// Schemes a page from the web may be loaded from.
inline constexpr std::string_view kWebSchemes[] = {"http", "https"};

/// Parses `text` as an absolute address and answers its serialised form (scheme and host in
/// lower case, default port dropped, "/" for an empty path of a web address). The error is the
/// parser's description: "relative URL without a base" for text without a scheme, "empty
/// host", "invalid port number", "invalid domain character", ...; an address whose scheme is
/// not among `schemes` fails with "scheme `{scheme}` is not allowed here".
Result<std::string> parse_address(std::string_view text, std::span<const std::string_view> schemes);

}  // namespace korvane::desktop
