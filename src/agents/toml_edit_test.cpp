/*
 * Checks the editor through its public functions, mostly with tables of input and expected text.
 * Edits are compared as whole documents, so a changed comment, blank line or spacing fails a row
 * just as a wrong value does. The edited document is then queried, which shows that toml++ reads
 * the spliced text the same way.
 */
#include "agents/toml_edit.hpp"

#include <gtest/gtest.h>

namespace korvane::toml_edit {
namespace {

// The key and string columns differ where the key can be bare. The empty key must be quoted, and
// UTF-8 text passes through without escapes.
TEST(TomlEdit, QuotingOfKeysAndStrings) {
  struct Row {
    std::string in, key, string;
  } rows[] = {
      {"korvane", "korvane", "\"korvane\""},
      {"/work/my app", "\"/work/my app\"", "\"/work/my app\""},
      {"a.b", "\"a.b\"", "\"a.b\""},
      {"", "\"\"", "\"\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"", "\"say \\\"hi\\\"\\\\\""},
      {"tab\tline\n\x01", "\"tab\\tline\\n\\u0001\"", "\"tab\\tline\\n\\u0001\""},
      {"日本", "\"日本\"", "\"日本\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(key_text(row.in), row.key);
    EXPECT_EQ(quote(row.in), row.string);
  }
}

// Text that only looks like structure (a header inside a multi-line string, "=" in a string,
// a date-time with a space) must not mislead the editor.
TEST(TomlEdit, EditsLandInTheRightPlaceAroundTrickyValues) {
  struct Row {
    const char* name;
    std::string before, after;
  } rows[] = {
      {"header-like line inside a multi-line string", "note = \"\"\"\n[t]\nx = 1\n\"\"\"\n[t]\ny = 2\n",
       "note = \"\"\"\n[t]\nx = 1\n\"\"\"\n[t]\ny = 2\nk = \"v\"\n"},
      {"literal multi-line string ending in extra quotes", "[t]\ns = '''a''''' # c\n\n[u]\n",
       "[t]\ns = '''a''''' # c\nk = \"v\"\n\n[u]\n"},
      {"date-time with a space and an array of tables after", "[t]\nwhen = 1979-05-27 07:32:00Z\n[[t.list]]\nn = 1\n",
       "[t]\nwhen = 1979-05-27 07:32:00Z\nk = \"v\"\n[[t.list]]\nn = 1\n"},
      {"dotted key below the key is replaced", "[t]\nk.a = 1\nk.b = 2\nz = 0\n", "[t]\nz = 0\nk = \"v\"\n"},
      {"existing value replaced in place", "[t]\nk = [1,\n  2] # old\n", "[t]\nk = \"v\" # old\n"},
      {"quoted header spelled with spaces", "[ \"t\" ]\nq = 'x'\n", "[ \"t\" ]\nq = 'x'\nk = \"v\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = Document::parse(row.before);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // Each row already has a [t] header, so this must succeed without changing the text; the
    // difference between before and after comes from set_raw.
    ASSERT_TRUE(doc->ensure_header_table({"t"}).has_value());
    auto r = doc->set_raw({"t"}, "k", quote("v"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(doc->text(), row.after);
    EXPECT_EQ(doc->get_string({"t", "k"}), "v");
  }
}

// The rows cover both insertion points: after the opening bracket when the array is empty, and
// after the last element otherwise. The nested row shows that the position belongs to the outer
// array, not to [1, 2] or [3].
TEST(TomlEdit, ArrayPushKeepsLayout) {
  struct Row {
    std::string before, after;
  } rows[] = {
      {"[t]\na = []\n", "[t]\na = [\"X\"]\n"},
      {"[t]\na = [ ]\n", "[t]\na = [\"X\" ]\n"},
      {"[t]\na = [\"A\"]\n", "[t]\na = [\"A\", \"X\"]\n"},
      {"[t]\na = [\n  \"A\",\n  # last\n]\n", "[t]\na = [\n  \"A\", \"X\",\n  # last\n]\n"},
      {"[t]\na = [[1, 2], {b = [3]}]\n", "[t]\na = [[1, 2], {b = [3]}, \"X\"]\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    auto doc = Document::parse(row.before);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    auto r = doc->array_push_raw({"t"}, "a", quote("X"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(doc->text(), row.after);
    EXPECT_TRUE(doc->array_has_string({"t", "a"}, "X"));
  }
}

TEST(TomlEdit, KindsAndRefusals) {
  // `d` exists through a dotted key and `deep` through the deeper header [deep.er]; both must
  // count as tables although neither has a header.
  auto doc = Document::parse("a = 1\ns = \"x\"\ni = { p = 1 }\nd.e = 2\nl = [1]\n[h]\n[deep.er]\n[[arr]]\n");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->kind({"a"}), NodeKind::OtherValue);
  EXPECT_EQ(doc->kind({"s"}), NodeKind::String);
  EXPECT_EQ(doc->kind({"i"}), NodeKind::InlineTable);
  EXPECT_EQ(doc->kind({"d"}), NodeKind::Table);
  EXPECT_EQ(doc->kind({"l"}), NodeKind::Array);
  EXPECT_EQ(doc->kind({"h"}), NodeKind::Table);
  EXPECT_EQ(doc->kind({"deep"}), NodeKind::Table);
  EXPECT_EQ(doc->kind({"arr"}), NodeKind::Array);
  EXPECT_EQ(doc->kind({"nope"}), NodeKind::Absent);
  // An edit that would break the document is refused and leaves the text as it was.
  const std::string before = doc->text();
  // The splice itself works and gives `k = not toml`; the refusal comes from parsing the result,
  // before the text is stored.
  EXPECT_FALSE(doc->set_raw({"h"}, "k", "not toml").has_value());
  EXPECT_EQ(doc->text(), before);
  // Defining the same table twice is invalid TOML, so parse must fail.
  EXPECT_FALSE(Document::parse("[a]\nx = 1\n[a]\n").has_value());
}

}  // namespace
}  // namespace korvane::toml_edit
