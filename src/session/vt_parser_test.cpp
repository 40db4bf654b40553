/*
 * Tests the escape-sequence parser by writing its handler calls out as text and comparing that
 * text with an expected string. One table of inputs is run twice, with each input given whole and
 * then cut into single bytes, so both ways of feeding must lead to the same log. A last test keeps
 * one parser through several calls and looks at the log between them, which shows when an action
 * is reported and not only that it is.
 */
#include "session/vt_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::session {
namespace {

// Writes every action as compact text: printed characters as themselves (UTF-8), a control as
// <0A>, a CSI sequence as {intermediates|groups|final} with groups split by ';', sub-parameters
// by ':' and a trailing '!' when the ignore flag was set.
class Recorder final : public VtHandler {
 public:
  // Grows over the recorder's whole life and is never cleared, so checks between calls compare
  // everything reported so far.
  std::string log;

  // `print_ascii` is not overridden, so its default passes a run here one character at a time. How
  // the parser cuts text into runs therefore leaves no trace in the log.
  void print(char32_t c) override {
    char buf[4];
    std::size_t n = 0;
    if (c < 0x80) {
      buf[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9, for example, gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
      buf[n++] = static_cast<char>(0xC0 | (c >> 6));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buf[n++] = static_cast<char>(0xE0 | (c >> 12));
      buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      buf[n++] = static_cast<char>(0xF0 | (c >> 18));
      buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    // The length is passed because `buf` has no terminating NUL.
    log.append(buf, n);
  }
  void execute(std::uint8_t byte) override {
    static constexpr char kHex[] = "0123456789ABCDEF";
    log += '<';
    log += kHex[byte >> 4];
    log += kHex[byte & 15];
    log += '>';
  }
  void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates, bool ignore,
                    std::uint8_t final_byte) override {
    log += '{';
    for (auto b : intermediates) log += static_cast<char>(b);
    log += '|';
    for (std::size_t g = 0; g < params.group_count(); ++g) {
      if (g > 0) log += ';';
      const auto values = params.group(g);
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) log += ':';
        log += std::to_string(values[i]);
      }
    }
    log += '|';
    log += static_cast<char>(final_byte);
    if (ignore) log += '!';
    log += '}';
  }
};

// No separator follows the last number: a trailing ';' would add one more, empty parameter, which
// reads as 0.
std::string many_params(int count) {
  std::string s = "\x1b[";
  for (int i = 1; i <= count; ++i) s += std::to_string(i) + (i < count ? ";" : "");
  return s + "m";
}

// The log expected when the values 1 to `count` were kept. `count` is what survives, not what was
// sent: 40 parameters sent are matched by 32 here, with the ignore flag set.
std::string first_groups(int count, bool ignore) {
  std::string s = "{|";
  for (int i = 1; i <= count; ++i) s += std::to_string(i) + (i < count ? ";" : "");
  return s + "|m" + (ignore ? "!" : "") + "}";
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

const std::vector<Case>& cases() {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x7fb" would
  // be one oversized escape, not DEL and a 'b'. In the overlong case C0 and AF are each invalid
  // alone, E0 is broken off by 80, which is below its lower bound A0, and then 80 and AF are
  // strays: five replacements.
  static const std::vector<Case> table = {
      {"text and controls", "a\r\nb\tc\x07", "a<0D><0A>b<09>c<07>"},
      {"delete is ignored",
       "a\x7f"
       "b",
       "ab"},
      {"CSI without parameters has one empty group", "\x1b[A\x1b[m", "{|0|A}{|0|m}"},
      {"empty parameters read as zero", "\x1b[;5H\x1b[3;;H", "{|0;5|H}{|3;0;0|H}"},
      {"private marker is an intermediate", "\x1b[?1049h\x1b[>4;1m", "{?|1049|h}{>|4;1|m}"},
      {"colon sub-parameters stay in their group", "\x1b[38:2:255:0:0;1m", "{|38:2:255:0:0;1|m}"},
      {"values saturate at 65535", "\x1b[99999B", "{|65535|B}"},
      {"intermediates after parameters", "\x1b[2 q", "{ |2|q}"},
      {"too many intermediates set the ignore flag", "\x1b[1 !\"p", "{ !|1|p!}"},
      {"32 parameters fit", many_params(32), first_groups(32, false)},
      {"a 33rd parameter is dropped and flagged", many_params(40), first_groups(32, true)},
      {"private marker after a parameter voids the sequence", "\x1b[1?hx", "x"},
      {"parameter byte after an intermediate voids the sequence", "\x1b[ 1qx", "x"},
      {"controls inside CSI execute in place", "\x1b[2\nA", "<0A>{|2|A}"},
      {"cancel aborts a sequence",
       "\x1b[2\x18"
       "A",
       "<18>A"},
      {"substitute aborts a sequence",
       "\x1b[2\x1a"
       "A",
       "<1A>A"},
      {"escape restarts a sequence", "\x1b[2\x1b[3A", "{|3|A}"},
      {"OSC ended by BEL", "\x1b]0;title\x07x", "x"},
      {"OSC with UTF-8 ended by ST", "\x1b]0;t\xc3\xaftle\x1b\\x", "x"},
      {"OSC ignores controls", "\x1b]0;a\nb\x07x", "x"},
      {"DCS string", "\x1bPq#0;2;0;0;0\x07still\x1b\\y", "y"},
      {"APC, PM and SOS strings", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\w", "w"},
      {"ESC sequences print nothing",
       "\x1b"
       "7\x1b(B\x1b#8z",
       "z"},
      {"controls inside ESC execute", "\x1b\r(Bz", "<0D>z"},
      {"UTF-8 text", "日本語 ❯ ╭─", "日本語 ❯ ╭─"},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"stray continuation and invalid bytes",
       "a\x80"
       "b\xff"
       "c",
       "a\uFFFDb\uFFFDc"},
      {"truncated sequence before ASCII",
       "\xe6\x97"
       "a",
       "\uFFFDa"},
      {"truncated sequence before ESC", "\xe6\x97\x1b[A", "\uFFFD{|0|A}"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"raw C1 byte is not a CSI",
       "\x9b"
       "1A",
       "\uFFFD1A"},
      {"encoded C1 controls are dropped",
       "a\xc2\x9b"
       "1Ab\xc2\xa0",
       "a1Ab\u00A0"},
      {"a character breaks off a CSI sequence and prints",
       "\x1b[1\xc3\xa9"
       "2A",
       "\u00E92A"},
      {"a character breaks off an ESC sequence and prints", "\x1b(\xe6\x97\xa5x", "\u65E5x"},
      {"a character after a lone ESC prints", "\x1b\xe6\x97\xa5x", "\u65E5x"},
  };
  return table;
}

TEST(VtParser, ReportsActions) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new parser for each case, so a sequence left open by one input cannot change the next
    // result.
    VtParser parser;
    Recorder rec;
    parser.advance(rec, c.input);
    EXPECT_EQ(rec.log, c.expected);
  }
}

TEST(VtParser, ByteByByteFeedingGivesTheSameActions) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    VtParser parser;
    Recorder rec;
    // With one byte per call `whole_utf8` never has a complete character, so multi-byte text is
    // decoded by `utf8_byte` instead.
    for (char b : c.input) parser.advance(rec, std::string_view(&b, 1));
    EXPECT_EQ(rec.log, c.expected);
  }
}

TEST(VtParser, SequenceStateCarriesAcrossCalls) {
  // Everything before the last byte leaves the parser mid-sequence; the next call completes it.
  VtParser parser;
  Recorder rec;
  parser.advance(rec, "\x1b[?10");
  // The value goes on from the 10 already held: 10, 104, 1049.
  parser.advance(rec, "49");
  EXPECT_EQ(rec.log, "");
  // The 'h' completes the sequence, while E2 9D leaves the decoder waiting for one more byte.
  parser.advance(rec, "h\xe2\x9d");
  EXPECT_EQ(rec.log, "{?|1049|h}");
  // The held code 0x9D shifted by six bits, plus 0x2F, makes U+276F.
  parser.advance(rec, "\xaf");
  EXPECT_EQ(rec.log, "{?|1049|h}❯");
}

}  // namespace
}  // namespace korvane::session
