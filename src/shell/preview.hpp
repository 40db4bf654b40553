#pragma once
// The file-preview scheme's request handling that needs no window: the path of a preview
// address, the scope check and the byte range of a Range header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::shell {

/// A byte range to send, inclusive of both ends.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

enum class RangeOutcome : std::uint8_t { Whole, Partial, Unsatisfiable };

struct RangeDecision {
  RangeOutcome outcome = RangeOutcome::Whole;
  ByteRange range;
};

/// At most this many bytes go into one partial answer; a player asks again for the rest.
inline constexpr std::uint64_t kMaxRangeBytes = 8u << 20;

/// Decides what a Range header asks of a file of `size` bytes: a single "bytes=a-b", "bytes=a-"
/// or "bytes=-n" range, clamped to the file and to kMaxRangeBytes. An absent, malformed or
/// multi-range header is answered whole, as HTTP allows.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size);

/// The absolute file path that a preview address names ("korvane-file://localhost/<percent-
/// encoded path>"), or an error text.
Result<std::string> preview_path(std::string_view uri);

/// The address under which the page finds a local file.
std::string preview_uri(std::string_view path);

/// True when the path lies within one of the scope's patterns.
bool in_scope(const std::vector<std::string>& scope, std::string_view path);

}  // namespace korvane::shell
