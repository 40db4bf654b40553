#pragma once
// Calendar arithmetic and the two time texts the agents' files carry: RFC 3339 instants and the
// local wall-clock time of the user's zone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace korvane::agent_data {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  ///< 1..12
  unsigned day = 1;    ///< 1..31
};

/// Days since 1970-01-01 of a proleptic Gregorian date (no range check).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
/// The date of a day count since 1970-01-01.
CivilDate civil_from_days(std::int64_t days);
/// True when the date exists (month 1..12, day within the month, leap years included).
bool valid_date(std::int64_t y, unsigned m, unsigned d);

/// The instant an RFC 3339 date and time names, in whole milliseconds since the Unix epoch
/// (finer digits dropped), e.g. "2025-01-01T09:00:00+09:00" or "2025-01-01T00:00:00.123Z".
std::optional<std::int64_t> rfc3339_ms(std::string_view text);

/// A local time zone: the offset from UTC, in seconds, in force at an instant (seconds since the
/// epoch). The default reads the process's zone (TZ and the system's zone files).
struct LocalZone {
  std::function<std::int32_t(std::int64_t unix_s)> offset_at;
  static LocalZone system();
  static LocalZone fixed(std::int32_t offset_s);
};

/// The one instant at which the local wall-clock time `local_s` (seconds of local time counted
/// like seconds since the epoch) occurs; nothing in a gap (clocks jump forward) or an overlap
/// (clocks fall back), where it names no instant or two.
std::optional<std::int64_t> resolve_local(const LocalZone& zone, std::int64_t local_s);

}  // namespace korvane::agent_data
