/*
 * Feeds byte strings through a VtParser into a Grid and checks the flattened screen, the cursor,
 * the alternate-buffer flag and the log of recent characters. The main test runs a table of inputs
 * with a fresh parser and grid for each entry, while others keep one pair through many inputs,
 * because a stale row or a broken ring only shows after earlier changes. Expected screens are
 * written as a sparse map of rows that a helper expands to full height. A second renderer works
 * from single cells, which gives the flattened text something independent to be compared with.
 */
#include "session/grid.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvane::session {
namespace {

// Takes a string rather than a character, so multi-byte units such as "x\n" can be repeated; n = 0
// gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The flattened screen with the given rows set and every other row blank.
std::string screen(const std::map<std::size_t, std::string>& rows) {
  std::string out;
  for (std::size_t r = 0; r < Grid::rows; ++r) {
    if (auto it = rows.find(r); it != rows.end()) out += it->second;
    // A blank row still contributes its newline, so an empty screen is Grid::rows newlines and not
    // an empty string.
    out += '\n';
  }
  return out;
}

// Parser and grid persist between calls, so a later input continues from the cursor, buffers and
// rows that the earlier ones left.
struct Fed {
  VtParser parser;
  Grid grid;
  void operator()(std::string_view bytes) { parser.advance(grid, bytes); }
};

struct Case {
  const char* name;
  std::string input;
  std::map<std::size_t, std::string> rows;
  std::size_t cursor_row;
  // Can be 200, one past the last column 199: a full row parks the cursor there, and the wrap
  // waits for the next printed character.
  std::size_t cursor_col;
};

// Expected rows count from 0 while CSI parameters count from 1, so "\x1b[60;1H" addresses row 59.
// In the case of a wrap on the last row, 200 a's fill row 59, then "b" scrolls them up to row 58,
// pushes "top" off the screen and lands at the start of row 59.
TEST(Grid, AppliesPrintsControlsAndCursorSequences) {
  const std::string a200 = repeat("a", 200);
  // Some literals are split in two after an escape such as \x1b or \x07, because a following hex
  // digit would otherwise be read as part of that escape.
  const std::vector<Case> cases = {
      {"new grid is blank", "", {}, 0, 0},
      {"200 characters fill the row and park the cursor past it", a200, {{0, a200}}, 0, 200},
      {"the 201st character wraps to the next row", a200 + "X", {{0, a200}, {1, "X"}}, 1, 1},
      {"a wrap on the last row scrolls first", "top\x1b[60;1H" + a200 + "b", {{58, a200}, {59, "b"}}, 59, 1},
      {"line feed on the last row scrolls and blanks it",
       "top\r\nsecond\x1b[60;1Hlast\n",
       {{0, "second"}, {58, "last"}},
       59,
       0},
      {"line feed also returns to column 0", "ab\ncd", {{0, "ab"}, {1, "cd"}}, 1, 2},
      {"carriage return overwrites", "abc\rX", {{0, "Xbc"}}, 0, 1},
      {"backspace stops at column 0", "a\b\b\bX", {{0, "X"}}, 0, 1},
      {"backspace from past the end", a200 + "\bX", {{0, repeat("a", 199) + "X"}}, 0, 200},
      {"tab from column 195 lands on 199", "\x1b[196G\tX", {{0, repeat(" ", 199) + "X"}}, 0, 200},
      {"tab from column 8 lands on 16", "\x1b[9G\tX", {{0, repeat(" ", 16) + "X"}}, 0, 17},
      {"tab from past the end", a200 + "\t", {{0, a200}}, 0, 199},
      {"CSI A and CSI 0 A move up one row each", "\x1b[5;1H\x1b[A\x1b[0AX", {{2, "X"}}, 2, 1},
      {"CSI A stops at row 0", "\x1b[3;1H\x1b[9AX", {{0, "X"}}, 0, 1},
      {"CSI 999 B stops at row 59", "\x1b[999BX", {{59, "X"}}, 59, 1},
      {"CSI C stops at column 199", "\x1b[500CX", {{0, repeat(" ", 199) + "X"}}, 0, 200},
      {"CSI D from past the end", a200 + "\x1b[DX", {{0, repeat("a", 199) + "X"}}, 0, 200},
      {"CSI 5 G goes to column 4", "\x1b[5GX", {{0, "    X"}}, 0, 5},
      {"CSI d picks the row", "\x1b[7dX\x1b[0dY", {{0, " Y"}, {6, "X"}}, 0, 2},
      {"CSI H with ;5 goes to row 0 column 4", "\x1b[9;9H\x1b[;5HX", {{0, "    X"}}, 0, 5},
      {"CSI f is CSI H", "\x1b[2;3fX", {{1, "  X"}}, 1, 3},
      {"CSI H clamps to the last cell", "\x1b[100;300HX", {{59, repeat(" ", 199) + "X"}}, 59, 200},
      {"CSI K after a full row blanks column 199", a200 + "\x1b[K", {{0, repeat("a", 199)}}, 0, 200},
      {"CSI J after a full row keeps the row and blanks below",
       a200 + "\r\nbelow\x1b[A\x1b[200G" + "X\x1b[J",
       {{0, repeat("a", 199) + "X"}},
       0,
       200},
      {"CSI 0 J from mid-row", "abcdef\r\nrow1\x1b[1;3H\x1b[0J", {{0, "ab"}}, 0, 2},
      {"CSI 1 J erases above and through the cursor",
       "one\r\ntwo\r\nthree\x1b[2;2H\x1b[1J",
       {{1, "  o"}, {2, "three"}},
       1,
       1},
      {"CSI 2 J and 3 J erase everything", "one\r\ntwo\x1b[2Jx\x1b[3J", {}, 1, 4},
      {"CSI 5 J does nothing", "one\x1b[5J", {{0, "one"}}, 0, 3},
      {"CSI K from mid-row", "abcdef\x1b[3G\x1b[K", {{0, "ab"}}, 0, 2},
      {"CSI 1 K erases through the cursor", "abcdef\x1b[3G\x1b[1K", {{0, "   def"}}, 0, 2},
      {"CSI 2 K erases the row", "abcdef\x1b[3G\x1b[2K", {}, 0, 2},
      {"CSI 7 K does nothing", "abcdef\x1b[3G\x1b[7K", {{0, "abcdef"}}, 0, 2},
      {"attributes and other finals change nothing",
       "\x1b[1;31mred\x1b[0m\x1b[2;5r\x1b[3L\x1b[2P\x1b[s\x1b[u\x1b[?25l\x1b[4h!",
       {{0, "red!"}},
       0,
       4},
      {"OSC, DCS and ESC sequences change nothing",
       "\x1b]0;title\x07"
       "a\x1bP1$r\x1b\\b\x1b"
       "7c\x1b"
       "8",
       {{0, "abc"}},
       0,
       3},
      {"one cell per character whatever its width", "日本語のテキスト", {{0, "日本語のテキスト"}}, 0, 8},
      {"trailing blanks vanish, inner ones stay", "a  b   ", {{0, "a  b"}}, 0, 7},
      {"alternate buffer starts blank and homes the cursor", "main\r\nscreen\x1b[?1049hALT", {{0, "ALT"}}, 0, 3},
      {"leaving the alternate buffer shows the primary as it was",
       "main\r\nscreen\x1b[?1049h\x1b[10;10HALT\x1b[?1049l",
       {{0, "main"}, {1, "screen"}},
       9,
       12},
      {"re-entering the alternate buffer blanks it again",
       "\x1b[?1049hold\x1b[?1049l\x1b[?1049hnew",
       {{0, "new"}},
       0,
       3},
      {"modes 47 and 1047 switch too, among other groups", "main\x1b[?25;47hA\x1b[?1047lB\x1b[?1;1047h", {}, 0, 0},
      {"CSI 1049 h without the question mark does nothing", "main\x1b[1049h", {{0, "main"}}, 0, 4},
      {"CSI ? 25 h does nothing", "main\x1b[?25h", {{0, "main"}}, 0, 4},
      {"scrolling in the alternate buffer keeps the primary",
       "keep\x1b[?1049h" + repeat("x\n", 70) + "\x1b[?1049l",
       {{0, "keep"}},
       59,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair per case keeps one input's cursor, buffers and parser state out of the next.
    Fed fed;
    fed(c.input);
    EXPECT_EQ(fed.grid.flatten(), screen(c.rows));
    EXPECT_EQ(fed.grid.cursor_row(), c.cursor_row);
    EXPECT_EQ(fed.grid.cursor_col(), c.cursor_col);
  }
}

// The active buffer rendered from its cells alone, without the grid's cached row texts.
std::string render_cells(const Grid& g) {
  std::string out;
  for (std::size_t r = 0; r < Grid::rows; ++r) {
    // Trailing blanks are dropped to match flatten(), while a blank row shrinks to n = 0 and
    // leaves only its newline.
    std::size_t n = Grid::cols;
    while (n > 0 && g.cell(r, n - 1) == U' ') --n;
    for (std::size_t c = 0; c < n; ++c) {
      const char32_t ch = g.cell(r, c);
      // Encodes the cell as UTF-8 by hand, choosing the length by code point. For example U+65E5
      // takes the three-byte branch: 0x65E5 >> 12 is 6, giving E6, and the next two groups of six
      // bits give 97 and A5.
      if (ch < 0x80) {
        out += static_cast<char>(ch);
      } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
      } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
      } else {
        // Code points from 0x10000 up need four bytes; the last step of the test below prints
        // U+1F600, which becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
      }
    }
    out += '\n';
  }
  return out;
}

TEST(Grid, FlattenFollowsEveryChange) {
  // Flattening between changes must never show a stale row.
  const std::vector<std::string> steps = {
      "first row",
      "\rFIRST",
      "\r\n\u65E5\u672C",
      "\x1b[1;3H\x1b[K",
      "\x1b[2;1H\x1b[1K",
      repeat("w", 201),
      "\x1b[60;1Hbottom\n",
      "\n\n",
      "\x1b[?1049halt",
      "\x1b[5;5Hx\n",
      "\x1b[?1049l",
      "after",
      "\x1b[?1049h",
      "\x1b[?1049l\x1b[3;1H\x1b[J",
      "\x1b[2J",
      repeat("line\r\n", 65),
      "\x1b[1J",
      "\x1b[1;1H\xf0\x9f\x98\x80\x08\x08z",
  };
  // One grid goes through the whole list, so the steps depend on their order: each starts with the
  // cursor and buffer left by the one before.
  Fed fed;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("after step " + std::to_string(i));
    fed(steps[i]);
    // Flattening after each step also gives the grid a chance to cache row texts, which the next
    // step must then invalidate. Comparing only at the end would miss a row that was stale in
    // between.
    EXPECT_EQ(fed.grid.flatten(), render_cells(fed.grid));
  }
}

TEST(Grid, AlternateBufferFlag) {
  Fed fed;
  fed("\x1b[?1049h");
  EXPECT_TRUE(fed.grid.alt_active());
  fed("\x1b[?1049l");
  EXPECT_FALSE(fed.grid.alt_active());
  // Neither 1049 without the question mark nor the private mode 1050 may turn the flag on, so it
  // stays false from the step before.
  fed("\x1b[1049h\x1b[?1050h");
  EXPECT_FALSE(fed.grid.alt_active());
}

TEST(Grid, ScrollingKeepsRowOrderOverManyTurns) {
  // Rows live in a ring; after more scrolls than rows the order must still be intact.
  Fed fed;
  // The last line also ends in a line feed, so the cursor finishes on a blank row 59 and the text
  // fills rows 0 to 58.
  for (int i = 0; i < 1000; ++i) fed("line " + std::to_string(i) + "\r\n");
  std::map<std::size_t, std::string> rows;
  for (std::size_t r = 0; r < 59; ++r) rows[r] = "line " + std::to_string(941 + r);
  EXPECT_EQ(fed.grid.flatten(), screen(rows));
  // Edits after the scrolling check that cursor addressing finds the right rows in the turned
  // ring. Row 1 is erased whole; in row 0 the erase runs through column 4, which blanks "line "
  // and leaves 941 in place.
  fed("\x1b[2;1H\x1b[2K\x1b[1;5H\x1b[1K");
  rows[0] = "     941";
  rows.erase(1);
  EXPECT_EQ(fed.grid.flatten(), screen(rows));
}

TEST(Grid, RecentLogHoldsPrintedCharactersOnly) {
  Fed fed;
  // Line ends, the cursor move, the erase, the title and the tab leave nothing in the log, and
  // erasing the screen does not take back what was logged. The invalid byte FF is logged as
  // U+FFFD.
  fed("a\r\nb\x1b[Cc\x1b[2J\x1b]0;x\x07\t日\xff");
  EXPECT_EQ(fed.grid.recent(), "abc日\uFFFD");
}

TEST(Grid, RecentLogTrimsAtCharacterBoundary) {
  struct TrimCase {
    const char* name;
    std::string fill;  // exactly the capacity
    std::size_t cut;   // bytes the trim must drop
  };
  const std::string jp = "日";  // three bytes
  // A trim drops 65536 bytes, or more if that would split a character. In the second case the
  // character occupies bytes 65535 to 65537, so the cut moves on to 65538; in the third it ends at
  // 65535 and the cut stays at 65536.
  const std::vector<TrimCase> cases = {
      {"cut on a boundary", std::string(Grid::kRecentCapacity, 'x'), 65536},
      {"cut inside a character moves past it",
       std::string(65535, 'x') + jp + std::string(Grid::kRecentCapacity - 65538, 'y'), 65538},
      {"cut right after a character", std::string(65533, 'x') + jp + std::string(Grid::kRecentCapacity - 65536, 'y'),
       65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill has to be exactly at the bound: nothing is dropped yet, and the single "z" then
    // sets off the trim.
    ASSERT_EQ(c.fill.size(), Grid::kRecentCapacity);
    Fed fed;
    fed(c.fill);
    EXPECT_EQ(fed.grid.recent().size(), Grid::kRecentCapacity);
    EXPECT_EQ(fed.grid.recent_dropped(), 0u);
    fed("z");
    EXPECT_EQ(fed.grid.recent_dropped(), c.cut);
    EXPECT_EQ(fed.grid.recent(), c.fill.substr(c.cut) + "z");
  }
}

TEST(Grid, RecentLogTrimsOnMultiByteAppend) {
  // A character whose bytes would pass the bound triggers the trim even when one byte fits.
  Fed fed;
  // Leaves two bytes free, one too few for the three-byte character that follows.
  fed(std::string(Grid::kRecentCapacity - 2, 'x'));
  fed("日");
  // The trim comes before the append: the old text loses 65536 bytes, then the three new ones are
  // added whole.
  EXPECT_EQ(fed.grid.recent().size(), Grid::kRecentCapacity - 2 - 65536 + 3);
  EXPECT_TRUE(fed.grid.recent().ends_with("日"));
}

}  // namespace
}  // namespace korvane::session
