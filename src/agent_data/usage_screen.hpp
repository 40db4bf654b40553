#pragma once
// Reading the `claude` program's usage panel: the screen text becomes a one-line Japanese
// summary (share used in the current session and week, and the time left until each resets)
// and a cleaned copy of the screen. Pure functions of the text, the time and the local zone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_data/civil_time.hpp"

namespace korvane::usage {

/// The summary when the screen shows nothing the parser knows; the monitor retries on it.
inline constexpr std::string_view kNoUsage = "利用状況なし";

struct Clock12 {
  unsigned hour = 0;  ///< 0..23
  std::uint32_t minute = 0;
  bool operator==(const Clock12&) const = default;
};

/// The screen's lines without frames, prompts and hints, in screen order.
std::vector<std::string> kept_lines(std::string_view screen);
/// The percentage in one of the three kept lines after the first line containing `label`.
std::optional<std::uint32_t> find_pct_after(const std::vector<std::string>& lines, std::string_view label);
/// The text after "resets " in one of the five kept lines after the label line.
std::optional<std::string> find_resets_after(const std::vector<std::string>& lines, std::string_view label);
/// "5pm", "9:30am", "12am".
std::optional<Clock12> parse_clock(std::string_view text);
/// A duration in Japanese units: "2時間15分", "0分"; the long form counts days ("3日4時間").
std::string format_remaining(std::int64_t duration_ms, bool long_form);

/// (summary, raw) of a screen at `now_ms` (ms since the epoch) in `zone`.
std::pair<std::string, std::string> extract_usage(std::string_view screen, std::int64_t now_ms,
                                                  const agent_data::LocalZone& zone);
/// The same at the current time in the process's zone.
std::pair<std::string, std::string> extract_usage(std::string_view screen);

}  // namespace korvane::usage
