/*
 * Checks the usage panel reader against fixed times and zones, so the results do not depend on the
 * machine's clock. Screens come from lists of lines joined by screen_of, from byte strings drawn
 * through session::Detector, and from a fixture panel drawn the same way. One table of summaries
 * covers labels, reset times, clock changes, impossible shares and the fallback line; the later
 * tests look at the raw text, clock texts and durations on their own. The fixture is looked up
 * under KORVANE_SOURCE_DIR, while the other cases carry their input in the code.
 */
#include "agent_data/usage_screen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "session/detector.hpp"

namespace korvane::usage {
namespace {

using agent_data::days_from_civil;
using agent_data::LocalZone;

const LocalZone kTokyo = LocalZone::fixed(9 * 3600);

// Milliseconds since the epoch of a local time in a zone of fixed offset.
std::int64_t local_ms(std::int64_t y, unsigned mo, unsigned d, int h, int mi, int s, int offset_h) {
  // The offset is taken away because local time runs ahead of UTC by it: 14:30 at offset 9 is
  // 05:30 UTC.
  return ((days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) - offset_h * 3600) * 1000;
}

// New York in 2025: clocks go forward at 2:00 on 9 March and back at 2:00 on 2 November.
const LocalZone kNewYork{[](std::int64_t t) -> std::int32_t {
  // Both changes are written in UTC: 2:00 at offset -5 is 07:00, and 2:00 at offset -4 is 06:00.
  const std::int64_t spring = days_from_civil(2025, 3, 9) * 86400 + 7 * 3600;
  const std::int64_t fall = days_from_civil(2025, 11, 2) * 86400 + 6 * 3600;
  return t >= spring && t < fall ? -4 * 3600 : -5 * 3600;
}};

std::string screen_of(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) s.append(l).append("\n");
  return s;
}

// The hand-written usage panel, drawn into the detector's screen as the monitor reads it.
std::string panel_screen() {
  std::ifstream f(std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/screens/claude-usage-panel.vt", std::ios::binary);
  std::string header;
  // The first line is read off and dropped, so the detector gets just the bytes after it.
  std::getline(f, header);
  std::stringstream body;
  body << f.rdbuf();
  session::Detector d;
  d.feed(body.str());
  return d.grid().flatten();
}

// Bytes drawn into the detector's screen, as the monitor reads them.
std::string drawn(std::string_view bytes) {
  // Unlike the text from screen_of, these bytes are terminal output: escape sequences act, and a
  // new line needs a carriage return as well as a line feed to begin at the left edge.
  session::Detector d;
  d.feed(bytes);
  return d.grid().flatten();
}

TEST(UsageScreen, RecordedScreensGiveJapaneseSummaries) {
  // From here 17:00 is 2 h 30 min away and 9 October 17:00 is 3 days 2 h 30 min away; the weekly
  // text drops the minutes.
  const std::int64_t oct6_1430 = local_ms(2025, 10, 6, 14, 30, 0, 9);
  struct Case {
    std::string name;
    std::string screen;
    std::int64_t now;
    LocalZone zone;
    std::string summary;
  };
  const std::string example =
      screen_of({"current session", "12%", "resets 5pm", "current week (all models)", "40%", "resets oct 9 at 5pm"});
  // 2:30 on 9 March does not exist in New York and 1:30 on 2 November comes twice, so both rows
  // expect a percentage with no time. From 1:00 to 3:30 across the gap is 1 h 30 min of elapsed
  // time, not 2 h 30 min. In the label-line row the window holds a, b and c, so neither 12% nor 9%
  // counts and the fallback shows the label line. The cut row has 156 characters and keeps 99
  // before the mark.
  const Case cases[] = {
      {"the panel", panel_screen(), oct6_1430, kTokyo, "セッション 17% あと 2時間30分 · 週 31% あと 3日2時間"},
      {"plain lines", example, oct6_1430, kTokyo, "セッション 12% あと 2時間30分 · 週 40% あと 3日2時間"},
      {"a minute before the reset", example, local_ms(2025, 10, 6, 16, 59, 0, 9), kTokyo,
       "セッション 12% あと 1分 · 週 40% あと 3日"},
      // At 17:00 the reset is tomorrow's: 24 hours, whose day the short form does not show.
      {"at the reset", example, local_ms(2025, 10, 6, 17, 0, 0, 9), kTokyo,
       "セッション 12% あと 0分 · 週 40% あと 3日"},
      {"week reset passed this year", example, local_ms(2025, 10, 10, 12, 0, 0, 9), kTokyo,
       "セッション 12% あと 5時間 · 週 40% あと 364日5時間"},
      {"percent on the label line or too far below",
       screen_of({"current session 12%", "a", "b", "c", "9%", "current week (all models)", "x", "y", "z", "40%"}),
       oct6_1430, kTokyo, "current session 12%"},
      {"reset six lines below", screen_of({"current session", "12%", "a", "b", "c", "d", "resets 5pm"}), oct6_1430,
       kTokyo, "セッション 12%"},
      // No week label: the fallback takes the first line with a "%".
      {"week without all models", screen_of({"current week", "40%", "resets oct 9 at 5pm"}), oct6_1430, kTokyo, "40%"},
      {"daylight gap", screen_of({"current session", "12%", "resets 2:30am"}), local_ms(2025, 3, 9, 1, 0, 0, -5),
       kNewYork, "セッション 12%"},
      {"daylight overlap", screen_of({"current session", "12%", "resets 1:30am"}), local_ms(2025, 11, 2, 0, 30, 0, -4),
       kNewYork, "セッション 12%"},
      {"across the gap", screen_of({"current session", "12%", "resets 3:30am"}), local_ms(2025, 3, 9, 1, 0, 0, -5),
       kNewYork, "セッション 12% あと 1時間30分"},
      {"no 29 February", screen_of({"current week (all models)", "40%", "resets feb 29 at 5pm"}),
       local_ms(2025, 10, 6, 14, 30, 0, 9), kTokyo, "週 40%"},
      {"no at", screen_of({"current week (all models)", "40%", "resets oct 9, 5pm"}), oct6_1430, kTokyo, "週 40%"},
      {"month with comma and full stop", screen_of({"current week (all models)", "40%", "resets Sept., 9 at 5pm"}),
       local_ms(2025, 9, 6, 14, 30, 0, 9), kTokyo, "週 40% あと 3日2時間"},
      {"fallback line", screen_of({"╭────╮", "│  Rate LIMIT reached  │", "╰────╯"}), oct6_1430, kTokyo,
       "Rate LIMIT reached"},
      {"nothing known", screen_of({"hello", "> /usage", "? for shortcuts"}), oct6_1430, kTokyo, "利用状況なし"},
      {"fallback cut", screen_of({std::string(150, 'u') + " usage"}), oct6_1430, kTokyo, std::string(99, 'u') + "…"},
      // A share outside 0..100 or not a plain number once read as its trailing digits ("250%",
      // "3%", "309%"): the report is then the offending line, which the interface calls unreadable.
      {"share above 100", screen_of({"current session", "250% used", "current week (all models)", "40% used"}),
       oct6_1430, kTokyo, "250% used"},
      {"negative share", screen_of({"current session", "-3% used"}), oct6_1430, kTokyo, "-3% used"},
      {"negative share on a drawn panel",
       drawn("\x1b[2J\x1b[HCurrent session\r\n-3% used\r\nCurrent week (all models)\r\n40% used\r\n"), oct6_1430,
       kTokyo, "-3% used"},
      {"exponent", screen_of({"current session", "12% used", "current week (all models)", "1e309% used"}), oct6_1430,
       kTokyo, "1e309% used"},
      {"decimal", screen_of({"current session", "12.5% used"}), oct6_1430, kTokyo, "12.5% used"},
      {"too large for 32 bits", screen_of({"current session", "99999999999% used"}), oct6_1430, kTokyo,
       "99999999999% used"},
      {"0 and 100 are shares", screen_of({"current session", "0% used", "current week (all models)", "█▌ 100% used"}),
       oct6_1430, kTokyo, "セッション 0% · 週 100%"},
  };
  // The summary alone is compared; the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(extract_usage(c.screen, c.now, c.zone).first, c.summary) << c.name;
}

TEST(UsageScreen, RawKeepsOnlyTheContent) {
  const auto [summary, raw] = extract_usage(
      screen_of({"╭──────╮", "│ Current session │", "│  ━━━━ 12%  │", "", "> /usage", ">", "  ? for shortcuts",
                 "⏵⏵ accept edits on (shift+tab to cycle)", "───── ─────", "esc to interrupt"}),
      0, kTokyo);
  // Heavy rules count as frame characters at the ends of a line.
  EXPECT_EQ(raw, "Current session\n12%");
  // No "resets" line stands on this screen, so the time 0 passed above does not show in the
  // summary.
  EXPECT_EQ(summary, "セッション 12%");
  EXPECT_EQ(extract_usage("\n\n  \n", 0, kTokyo), std::make_pair(std::string("利用状況なし"), std::string()));
  const auto panel = extract_usage(panel_screen(), 0, kTokyo).second;
  // The bar and the blanks inside the line must survive: stripping works on the ends, and block
  // characters are not frame characters.
  EXPECT_NE(panel.find("Current week (all models)\n███████████████▌                                   31% used"),
            std::string::npos)
      << panel;
}

// "1:75pm" is accepted because parse_clock leaves the minute range to its callers. "0pm" and
// "12pm" both mean noon, and "5:pm" fails on its empty minute.
TEST(UsageScreen, ClockTexts) {
  struct Case {
    std::string text;
    std::optional<Clock12> clock;
  } cases[] = {
      {"5pm", Clock12{17, 0}},  {"5 PM", Clock12{17, 0}}, {"9:30am", Clock12{9, 30}}, {"12am", Clock12{0, 0}},
      {"12pm", Clock12{12, 0}}, {"0pm", Clock12{12, 0}},  {"+7am", Clock12{7, 0}},    {"1:75pm", Clock12{13, 75}},
      {"13pm", std::nullopt},   {"noon", std::nullopt},   {"17:00", std::nullopt},    {"5:pm", std::nullopt},
      {"pm", std::nullopt},     {"m", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_clock(c.text), c.clock) << c.text;
}

// 90000 s is 25 hours: the short form shows 1時間 without the day, the long form 1日1時間. 86399 s
// stays just under a day, so the long form still shows minutes.
TEST(UsageScreen, RemainingTimes) {
  struct Case {
    std::int64_t seconds;
    bool long_form;
    std::string text;
  } cases[] = {
      {59, false, "0分"},        {150, false, "2分"},        {3600, false, "1時間"},      {8100, false, "2時間15分"},
      {-5, false, "0分"},        {90000, false, "1時間"},    {3600, true, "1時間"},       {86400, true, "1日"},
      {90000, true, "1日1時間"}, {273600, true, "3日4時間"}, {86399, true, "23時間59分"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_remaining(c.seconds * 1000, c.long_form), c.text) << c.seconds;
  // Truncated toward zero: 59.9 s is no minute.
  EXPECT_EQ(format_remaining(59999, false), "0分");
}

}  // namespace
}  // namespace korvane::usage
