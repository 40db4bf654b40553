/*
 * Checks the text functions against tables of byte strings and expected results, covering invalid
 * UTF-8, reversible escaping, trimming, lowercasing and character boundaries. Rows are traced by
 * name or input, so a failure shows which one broke. Several tests also check a general rule on
 * every row, such as valid output or an unbroken round trip.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace korvane::text {
namespace {

// The number of replacements is the point: a truncated E3 82 gives one, but ED A0 80 gives three,
// since ED refuses A0 and the two bytes left are each invalid alone. Some literals are split
// because a hex escape would otherwise swallow a following letter such as "b".
TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  } rows[] = {
      {"ascii", "abc", "abc"},
      {"valid multibyte kept", "\xe3\x82\xb3\xf0\x9f\x98\x80", "\xe3\x82\xb3\xf0\x9f\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"truncated three-byte is one replacement", "\xe3\x82", "\xef\xbf\xbd"},
      {"truncated then ascii", "\xe3\x82z", "\xef\xbf\xbdz"},
      {"overlong two-byte", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"invalid lead byte", "\xff", "\xef\xbf\xbd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lossy_utf8(row.in), row.out);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(row.in)));
    // Holds in both directions: valid input comes back unchanged, and invalid input must differ
    // from its repaired form.
    EXPECT_EQ(is_valid_utf8(row.in), row.in == row.out);
  }
}

TEST(ExactForm, KeepsEveryByteOfANameAndLeavesUtf8Readable) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string exact;
  } rows[] = {
      {"plain", "notes.txt", "notes.txt"},
      {"spaces, quotes, newline, dash", "-a b\"'\n.md", "-a b\"'\n.md"},
      {"other scripts", "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80", "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80"},
      {"percent sign", "100%.txt", "100%25.txt"},
      {"text that looks escaped", "%ff", "%25ff"},
      {"invalid byte", "bad\xffname.txt", "bad%FFname.txt"},
      {"truncated sequence byte by byte", "a\xe3\x82", "a%E3%82"},
      {"invalid beside valid", "\xe3\x82\xb3\x80/x", "\xe3\x82\xb3%80/x"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(exact_form(row.bytes), row.exact);
    EXPECT_TRUE(is_valid_utf8(exact_form(row.bytes)));
    // Reversal must give back the original bytes, including those that were never UTF-8.
    EXPECT_EQ(from_exact_form(row.exact), row.bytes);
  }
  // These lack digits, have wrong ones or, in "%%41", have a second percent sign where the first
  // digit belongs.
  for (const char* broken : {"%", "a%f", "%zz", "%%41"}) {
    SCOPED_TRACE(broken);
    EXPECT_EQ(from_exact_form(broken), std::nullopt);
  }
  // Lower-case digits are accepted on the way back, although exact_form writes upper-case ones.
  EXPECT_EQ(from_exact_form("%e3%82%B3"), "\xe3\x82\xb3");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t abc \n"), "abc");
  EXPECT_EQ(trim("\xe3\x80\x80x\xe3\x80\x80"), "x");  // ideographic space U+3000
  EXPECT_EQ(trim("\xc2\xa0y\xe2\x80\xa8"), "y");      // NBSP, line separator
  EXPECT_EQ(trim("\xe2\x80\x8bz"), "\xe2\x80\x8bz");  // zero-width space is not White_Space
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_EQ(trim(" \xe3\x82\xb3 "), "\xe3\x82\xb3");
  EXPECT_EQ(trim("   "), "");
}

// The Greek row ends in the ordinary small sigma, not the word-final one, because letters are
// mapped without regard to their place in the word.
TEST(UnicodeLower, LowersEveryCodePointAndReplacesInvalidBytes) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"ABC def", "abc def"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"ΣΑΣ", "σασ"},
      {"ＡＢ", "ａｂ"},
      {"日本", "日本"},
      {"A\xff"
       "B",
       "a\xEF\xBF\xBD"
       "b"},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(unicode_lower(row.in), row.out);
  }
}

TEST(FloorCharBoundary, NeverSplitsACharacter) {
  const std::string s =
      "a\xe3\x82\xb3"
      "b";  // a, U+30B3 (3 bytes), b
  EXPECT_EQ(floor_char_boundary(s, 0), 0u);
  EXPECT_EQ(floor_char_boundary(s, 1), 1u);
  // Indexes 2 and 3 lie inside the three-byte character and fall back to its start at 1, while 4
  // is already the start of "b".
  EXPECT_EQ(floor_char_boundary(s, 2), 1u);
  EXPECT_EQ(floor_char_boundary(s, 3), 1u);
  EXPECT_EQ(floor_char_boundary(s, 4), 4u);
  // A position past the end is clamped to the size.
  EXPECT_EQ(floor_char_boundary(s, 99), s.size());
}

}  // namespace
}  // namespace korvane::text
