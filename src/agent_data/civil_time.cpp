/*
 * Converts between dates and day counts, parses RFC 3339 text and finds the instant of a local
 * wall-clock time. rfc3339_ms() reads fixed columns through digits() and calls valid_date() before
 * days_from_civil(), which checks nothing itself. resolve_local() works only from the offsets its
 * LocalZone reports. Text or times that name no single instant give nullopt.
 */
#include "agent_data/civil_time.hpp"

#include <ctime>

namespace korvane::agent_data {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last. 2000-03-01 becomes era 5, day 0:
  // 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  // Shifting negative years first makes the division round down, so year -1 falls in era -1 and
  // yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing. For the era's last day, 146096, they give
  // 145999 / 365 = 399; without the final term it would be year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool valid_date(std::int64_t y, unsigned m, unsigned d) {
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const unsigned last = m == 2 && leap ? 29 : kDays[m - 1];
  return d <= last;
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> rfc3339_ms(std::string_view s) {
  // YYYY-MM-DD(T|t| )HH:MM:SS[.frac](Z|z|(+|-)HH:MM)
  unsigned year, month, day, hour, minute, second;
  // The length test comes before the first direct index, so every fixed column up to 18 is in
  // range.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!valid_date(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    int kept = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (kept < 3) {
        millis = millis * 10 + (s[pos] - '0');
        ++kept;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Pads short fractions: ".5" becomes 500, while ".1239" was already cut to 123.
    while (kept < 3) {
      millis *= 10;
      ++kept;
    }
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    unsigned oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // Subtracted later, because local time is UTC plus the offset: 09:00 at +09:00 (32400 s) is
    // 00:00 UTC.
    offset = (static_cast<std::int64_t>(oh) * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                            static_cast<std::int64_t>(second) - offset;
  return secs * 1000 + millis;
}

LocalZone LocalZone::system() {
  return {[](std::int64_t unix_s) -> std::int32_t {
    const std::time_t t = static_cast<std::time_t>(unix_s);
    std::tm tm{};
    // A time that cannot be converted is treated as UTC.
    if (!::localtime_r(&t, &tm)) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
  }};
}

LocalZone LocalZone::fixed(std::int32_t offset_s) {
  return {[offset_s](std::int64_t) { return offset_s; }};
}

std::optional<std::int64_t> resolve_local(const LocalZone& zone, std::int64_t local_s) {
  // Zones change their offset rarely: the offsets in force a day before and a day after are the
  // only ones this wall-clock time can carry.
  std::optional<std::int64_t> found;
  int count = 0;
  for (std::int64_t probe : {local_s - 86400, local_s + 86400}) {
    const std::int64_t candidate = local_s - zone.offset_at(probe);
    // A candidate counts only if its own offset leads back to it. In a gap neither does; in an
    // overlap both do, so count is 0 or 2.
    if (zone.offset_at(candidate) != local_s - candidate) continue;
    // Without a nearby change both probes give the same instant, which must count once.
    if (found && *found == candidate) continue;
    found = candidate;
    ++count;
  }
  if (count != 1) return std::nullopt;
  return found;
}

}  // namespace korvane::agent_data
