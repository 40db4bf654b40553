/*
 * Turns the text of a usage panel into a one-line Japanese summary and the cleaned lines behind
 * it. extract_usage has kept_lines drop frames, prompts and hints, then looks below two fixed
 * labels for a percentage and a reset text. The reset text goes through parse_clock to
 * session_reset or week_reset, which yield epoch seconds, and format_remaining words the distance
 * from now. An impossible percentage ends the work early, and a screen without a percentage below
 * either label falls back to the first line that looks related. The functions share no mutable
 * state; time and zone are arguments, except in the one-argument overload.
 */
#include "agent_data/usage_screen.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "base/text.hpp"

namespace korvane::usage {

using agent_data::LocalZone;

namespace {

constexpr std::string_view kSessionLabel = "current session";
constexpr std::string_view kWeekLabel = "current week (all models)";
constexpr std::size_t kSummaryChars = 100;

// Characters that may be stripped from the ends of a line. Block characters such as █ are absent,
// so a drawn usage bar survives into the raw text.
bool is_frame(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\u2500':
    case U'\u2501':
    case U'\u2502':
    case U'\u2503':
    case U'\u256D':
    case U'\u256E':
    case U'\u256F':
    case U'\u2570':
      return true;
    default:
      return false;
  }
}

// Strips both ends and leaves frame characters inside the text. The result is a view into `s`, so
// the caller must keep that string alive. Finding a character's start from the back relies on
// valid UTF-8, which kept_lines ensures with lossy_utf8.
std::string_view trim_frames(std::string_view s) {
  // From the front.
  for (;;) {
    std::size_t pos = 0;
    if (s.empty()) break;
    const char32_t c = text::decode_one(s, pos);
    if (!is_frame(c)) break;
    s.remove_prefix(pos);
  }
  // From the back: step to the start of the last character.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t c = text::decode_one(s, pos);
    if (!is_frame(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool only_rules(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = text::decode_one(s, pos);
    if (c != U' ' && c != U'\u2500' && c != U'\u2501') return false;
  }
  return true;
}

std::optional<std::size_t> label_index(const std::vector<std::string>& lines, std::string_view label) {
  const std::string needle = ascii_lower(label);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (ascii_lower(lines[i]).find(needle) != std::string::npos) return i;
  return std::nullopt;
}

// An optional "+", then only digits, fitting 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string_view before_paren(std::string_view s) {
  const auto cut = s.find(" (");
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

// Rounds toward negative infinity where C++ division truncates: second -1 belongs to day -1, not
// day 0. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Takes today's local time if it is still ahead, else 24 hours later. At 14:30 "5pm" is 2 h 30 min
// away; at 17:00 exactly it counts as passed and becomes tomorrow's. A local time that
// resolve_local gives no instant for yields nothing.
std::optional<std::int64_t> session_reset(std::string_view reset, std::int64_t now_s, const LocalZone& zone) {
  const std::string t = ascii_lower(text::trim(before_paren(reset)));
  const auto clock = parse_clock(t);
  if (!clock || clock->minute >= 60) return std::nullopt;
  const std::int64_t local_now = now_s + zone.offset_at(now_s);
  const std::int64_t today = floor_div(local_now, 86400);
  auto at = agent_data::resolve_local(zone, today * 86400 + clock->hour * 3600 + clock->minute * 60);
  if (!at) return std::nullopt;
  if (*at <= now_s) *at += 86400;
  return at;
}

// Expects lower case. Commas go before full stops, so "sept.," becomes "sept", while "sept,."
// would keep its comma and match no month.
std::optional<unsigned> month_of(std::string word) {
  while (!word.empty() && word.back() == ',') word.pop_back();
  while (!word.empty() && word.back() == '.') word.pop_back();
  static const std::array<std::pair<std::string_view, unsigned>, 24> kMonths{{
      {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
      {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
      {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
      {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
  }};
  for (const auto& [name, m] : kMonths)
    if (word == name) return m;
  return std::nullopt;
}

std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  std::string cur;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_one(s, pos);
    if (text::is_unicode_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(start, pos - start));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Reads a text shaped like "oct 9 at 5pm" and ignores words after the fourth. The text carries no
// year, so the current local year is tried first and the next one when that instant has passed: on
// 10 October 2025 this text means 2026.
std::optional<std::int64_t> week_reset(std::string_view reset, std::int64_t now_s, const LocalZone& zone) {
  const auto words = words_of(ascii_lower(text::trim(before_paren(reset))));
  if (words.size() < 4 || words[2] != "at") return std::nullopt;
  const auto month = month_of(words[0]);
  const auto day = parse_u32(words[1]);
  const auto clock = parse_clock(words[3]);
  if (!month || !day || !clock || clock->minute >= 60) return std::nullopt;
  const std::int64_t local_now = now_s + zone.offset_at(now_s);
  const std::int64_t year = agent_data::civil_from_days(floor_div(local_now, 86400)).year;
  const auto instant_in = [&](std::int64_t y) -> std::optional<std::int64_t> {
    if (!agent_data::valid_date(y, *month, *day)) return std::nullopt;
    return agent_data::resolve_local(
        zone, agent_data::days_from_civil(y, *month, *day) * 86400 + clock->hour * 3600 + clock->minute * 60);
  };
  const auto first = instant_in(year);
  // A date missing from this year, such as 29 February in 2025, ends the search; next year is
  // tried for a passed date, not an invalid one.
  if (!first) return std::nullopt;
  if (*first > now_s) return first;
  return instant_in(year + 1);
}

// Counts decoded characters, not bytes, so a cut cannot split one. A text of 100 characters is
// returned whole; one of 101 keeps its first 99 and gains "…", which makes 100 again.
std::string limit_chars(std::string s) {
  std::size_t pos = 0, chars = 0;
  while (pos < s.size()) {
    if (chars == kSummaryChars - 1) {
      // A 100th character exists only when more than one is left.
      std::size_t probe = pos;
      text::decode_one(s, probe);
      if (probe == s.size()) return s;
      return s.substr(0, pos) + "…";
    }
    text::decode_one(s, pos);
    ++chars;
  }
  return s;
}

}  // namespace

std::vector<std::string> kept_lines(std::string_view screen) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = screen.find('\n', start);
    std::string_view piece = screen.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const std::string lossy = text::lossy_utf8(piece);
    const std::string_view line = text::trim(trim_frames(lossy));
    const bool hint =
        line.find("? for shortcuts") != std::string_view::npos || line.find("accept edits") != std::string_view::npos ||
        line.find("shift+tab") != std::string_view::npos || line.find("esc to interrupt") != std::string_view::npos;
    const bool prompt = line == ">" || line.starts_with("> ");
    if (!line.empty() && !hint && !prompt && !only_rules(line)) out.emplace_back(line);
    // Checked after the piece is used, so text after the last line feed is kept as well.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {

// The percentage below a label: none found, a share of 0..100, or a figure no share can be.
struct PctReading {
  // None is the default, so `return {}` means no figure was found. `value` has meaning for Share
  // alone, `line` for Share and Impossible.
  enum class Kind { None, Share, Impossible } kind = Kind::None;
  std::uint32_t value = 0;
  std::size_t line = 0;  ///< the kept line it stood on
};

// Tries the first "%" on each of the three lines below the label and stops at the first with a
// digit right before it. In "███ 31% used" the walk back ends at the "3" after a blank, giving a
// share of 31. "250%" and "-3%" come back as Impossible and end the search too, so a later line
// cannot supply a figure in their place.
PctReading read_pct_after(const std::vector<std::string>& lines, std::string_view label) {
  const auto at = label_index(lines, label);
  if (!at) return {};
  for (std::size_t i = *at + 1; i < lines.size() && i <= *at + 3; ++i) {
    const std::string& l = lines[i];
    const auto pct = l.find('%');
    if (pct == std::string::npos || pct == 0) continue;
    std::size_t begin = pct;
    while (begin > 0 && l[begin - 1] >= '0' && l[begin - 1] <= '9') --begin;
    if (begin == pct) continue;
    // Only a plain whole number stands alone before its "%": the digits of "-3%", "1e309%",
    // "12.5%" or "x250%" are the tail of some other figure, which the panel never draws.
    const bool alone = begin == 0 || l[begin - 1] == ' ' || l[begin - 1] == '\t';
    const auto v = parse_u32(std::string_view(l).substr(begin, pct - begin));
    if (alone && v && *v <= 100) return {PctReading::Kind::Share, *v, i};
    return {PctReading::Kind::Impossible, 0, i};
  }
  return {};
}

}  // namespace

std::optional<std::uint32_t> find_pct_after(const std::vector<std::string>& lines, std::string_view label) {
  const auto r = read_pct_after(lines, label);
  if (r.kind == PctReading::Kind::Share) return r.value;
  return std::nullopt;
}

std::optional<std::string> find_resets_after(const std::vector<std::string>& lines, std::string_view label) {
  const auto at = label_index(lines, label);
  if (!at) return std::nullopt;
  for (std::size_t i = *at + 1; i < lines.size() && i <= *at + 5; ++i) {
    if (ascii_lower(lines[i]).starts_with("resets "))
      return std::string(text::trim(std::string_view(lines[i]).substr(7)));
  }
  return std::nullopt;
}

// Needs an "am" or "pm" ending, so "17:00" is refused. Minutes are not limited to 59 here;
// session_reset and week_reset check that themselves.
std::optional<Clock12> parse_clock(std::string_view input) {
  const std::string lower = ascii_lower(input);
  std::string_view t = text::trim(lower);
  if (t.size() < 2) return std::nullopt;
  const bool pm = t.ends_with("pm");
  if (!pm && !t.ends_with("am")) return std::nullopt;
  const std::string_view body = text::trim(t.substr(0, t.size() - 2));
  std::optional<std::uint32_t> hour, minute;
  if (const auto colon = body.find(':'); colon != std::string_view::npos) {
    hour = parse_u32(body.substr(0, colon));
    minute = parse_u32(body.substr(colon + 1));
  } else {
    hour = parse_u32(body);
    minute = 0;
  }
  if (!hour || !minute || *hour > 12) return std::nullopt;
  // 12 becomes 0 before the afternoon adds 12, so "12am" is hour 0 and "12pm" is hour 12.
  unsigned h = *hour == 12 ? 0 : *hour;
  if (pm) h += 12;
  return Clock12{h, *minute};
}

// Counts whole minutes and shows a negative duration as 0分. The long form drops minutes from one
// day on; the short form drops whole days, so exactly 24 hours reads 0分. For 273600 s, 4560
// minutes are 3 days and 240 minutes, hence 3日4時間.
std::string format_remaining(std::int64_t duration_ms, bool long_form) {
  const std::int64_t s = duration_ms / 1000;
  const std::int64_t m = std::max<std::int64_t>(s / 60, 0);
  const std::int64_t d = m / 1440, h = (m % 1440) / 60, n = m % 60;
  if (long_form && s >= 86400) return h == 0 ? fmt::format("{}日", d) : fmt::format("{}日{}時間", d, h);
  if (m % 1440 < 60) return fmt::format("{}分", n);
  if (n == 0) return fmt::format("{}時間", h);
  return fmt::format("{}時間{}分", h, n);
}

std::pair<std::string, std::string> extract_usage(std::string_view screen, std::int64_t now_ms, const LocalZone& zone) {
  const auto lines = kept_lines(screen);
  std::string raw;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) raw += '\n';
    raw += lines[i];
  }
  // Rounding down keeps the remaining time positive: a reset later than now_s is at least one
  // whole second later, so it also lies after now_ms.
  const std::int64_t now_s = floor_div(now_ms, 1000);
  const auto remaining = [&](std::optional<std::int64_t> at, bool long_form) -> std::string {
    if (!at) return "";
    return " あと " + format_remaining(*at * 1000 - now_ms, long_form);
  };
  // A panel showing a share no limit can have is a screen misread: the whole report is
  // unreadable, shown as that line, rather than a figure the user would act on.
  for (const auto label : {kSessionLabel, kWeekLabel}) {
    // Both labels are checked before a part is built, so a bad weekly figure also replaces a good
    // session figure.
    const auto r = read_pct_after(lines, label);
    if (r.kind == PctReading::Kind::Impossible)
      return {limit_chars(std::string(text::trim(lines[r.line]))), std::move(raw)};
  }
  std::vector<std::string> parts;
  if (auto pct = find_pct_after(lines, kSessionLabel)) {
    const auto reset = find_resets_after(lines, kSessionLabel);
    parts.push_back(fmt::format("セッション {}%{}", *pct,
                                remaining(reset ? session_reset(*reset, now_s, zone) : std::nullopt, false)));
  }
  if (auto pct = find_pct_after(lines, kWeekLabel)) {
    const auto reset = find_resets_after(lines, kWeekLabel);
    parts.push_back(
        fmt::format("週 {}%{}", *pct, remaining(reset ? week_reset(*reset, now_s, zone) : std::nullopt, true)));
  }
  std::string summary;
  if (!parts.empty()) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) summary += " · ";
      summary += parts[i];
    }
  } else {
    // Reached when neither label gave a percentage. The first line with a "%" or one of the words
    // below is shown instead, such as "Rate LIMIT reached"; kNoUsage remains when no line
    // qualifies.
    summary = std::string(kNoUsage);
    for (const auto& l : lines) {
      const std::string lower = ascii_lower(l);
      bool hit = l.find('%') != std::string::npos;
      for (std::string_view w : {"usage", "token", "session", "limit", "resets"})
        hit = hit || lower.find(w) != std::string::npos;
      if (hit) {
        summary = std::string(text::trim(l));
        break;
      }
    }
  }
  return {limit_chars(std::move(summary)), std::move(raw)};
}

std::pair<std::string, std::string> extract_usage(std::string_view screen) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return extract_usage(screen, now, LocalZone::system());
}

}  // namespace korvane::usage
