// The reader's texts and positions are matched by agents and their tests, so every row pins the
// exact text, column included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace korvane::json {
namespace {

// One row of a parse table. The input is a std::string rather than a literal so that rows can
// compute their text, as the long digit and deep nesting rows do.
struct ParseCase {
  std::string name;
  std::string input;
  std::string expected;  // compact text of the value, or the error text
};

// Returns n copies of s joined together, or an empty text when n is 0. The count constructor of
// std::string repeats just a single character, while the nesting rows need a whole opener such as
// {"a": on each level.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Runs a table through parse. A row passes on its text alone, so a value is judged through the
// writer: key order and float layout in to_string count as well as what the reader did.
void check(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse(c.input);
    // Success and failure share one column, so a row that expects an error also fails when the
    // text parses, and the mismatch shows the value. EXPECT rather than ASSERT lets the remaining
    // rows run after a mismatch.
    EXPECT_EQ(v ? to_string(*v) : v.error(), c.expected);
  }
}

TEST(JsonParse, SyntaxFaultsNameTheFaultAndWhereTheReaderStood) {
  // Cut text and wrong text are told apart: "nul" is an EOF fault, "nulx" an unexpected byte. The
  // depth limit falls on the 128th opener whatever its kind. With objects each level takes five
  // bytes, so 127 levels fill 635 and the next brace is refused at column 636.
  check({
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"blanks only", "   ", "EOF while parsing a value at line 1 column 3"},
      {"a line feed counts a line", "\n", "EOF while parsing a value at line 2 column 0"},
      {"not JSON", "x", "expected value at line 1 column 1"},
      {"second value", "1 2", "trailing characters at line 1 column 3"},
      {"two objects", "{}{}", "trailing characters at line 1 column 3"},
      {"open object", "{", "EOF while parsing an object at line 1 column 1"},
      {"object cut after a member", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"list cut after a comma", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"key after comma not a string", "{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"no colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"object without comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"list without comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"list trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"object trailing comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"bad escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"bad hex escape", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"short hex escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"trailing surrogate alone", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", "\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate then other", "\"\\uD800\\u0041\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"control character", "\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"raw line feed in string", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"invalid UTF-8 in string", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"minus alone", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", "-a", "invalid number at line 1 column 2"},
      {"point at end", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point letter", "1.a", "invalid number at line 1 column 3"},
      {"exponent at end", "1e", "EOF while parsing a value at line 1 column 2"},
      {"exponent letter", "1e+x", "invalid number at line 1 column 4"},
      {"too large", "1e400", "number out of range at line 1 column 5"},
      {"too many digits", std::string(400, '9'), "number out of range at line 1 column 400"},
      {"cut literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"wrong literal", "nulx", "expected ident at line 1 column 4"},
      {"wrong literal early", "tx", "expected ident at line 1 column 2"},
      {"on a later line", "{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"trailing on a later line", "[1]\n\n x", "trailing characters at line 3 column 2"},
      {"128 levels", std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {"128 levels through objects", repeat("{\"a\":", 127) + "{", "recursion limit exceeded at line 1 column 636"},
      {"columns count bytes", "\"\xc3\xa9\" x", "trailing characters at line 1 column 6"},
  });
}

// An integer that fits 64 bits stays exact, and one past either limit becomes a double instead of
// an error. A fraction or exponent makes a float even when the value is whole, so 1e3 comes back
// as 1000.0. -0 must be a float too, since an integer cannot hold the sign of zero.
TEST(JsonParse, NumbersStayIntegersOnlyWhenWrittenAsFittingIntegers) {
  // Underflow and overflow differ: 1e-400 quietly becomes zero and keeps its sign, while 1e400 is
  // an error in the table of faults. Zero digits stay zero under a huge exponent.
  check({
      {"unsigned max", "18446744073709551615", "18446744073709551615"},
      {"past unsigned max", "18446744073709551616", "1.8446744073709552e19"},
      {"signed min", "-9223372036854775808", "-9223372036854775808"},
      {"past signed min", "-9223372036854775809", "-9.223372036854776e18"},
      {"negative zero", "-0", "-0.0"},
      {"zero", "0", "0"},
      {"fraction", "5.0", "5.0"},
      {"exponent", "1e3", "1000.0"},
      {"capital exponent", "1E-2", "0.01"},
      {"tiny rounds to zero", "1e-400", "0.0"},
      {"tiny negative", "-1e-400", "-0.0"},
      {"zero with huge exponent", "0e999999999999", "0.0"},
      {"long fraction", "0.30000000000000004", "0.30000000000000004"},
  });
  // The written text cannot show whether 1 is held as signed or unsigned, so the stored kinds are
  // asked directly.
  auto v = parse("[1,-1,1.5]");
  // Stops the test here on a failed parse, because the lines below dereference the result.
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  // is_number_integer is also true for unsigned values, hence the second condition.
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
}

TEST(JsonParse, ValuesKeepTheLastDuplicateAndResolveEscapes) {
  check({
      {"last duplicate wins", R"({"b":1,"a":2,"a":3})", R"({"a":3,"b":1})"},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u00e9")", "\"\\\"\\\\/\\b\\f\\n\\r\\t\xc3\xa9\""},
      {"surrogate pair", R"("\uD83D\uDE00")", "\"\xf0\x9f\x98\x80\""},
      {"white space around", " \t\r\n[ 1 , { \"a\" : null } ]\n ", R"([1,{"a":null}])"},
      {"127 levels", std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
  });
}

TEST(JsonDescribe, FoundValuesAreNamedAsInTheMessages) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1e3", "floating point `1000.0`"},
      {"-0", "floating point `-0.0`"},
      {"[]", "sequence"},
      {"{}", "map"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("\t\r\n\u0000")", R"(string "\t\r\n\0")"},
      {R"("\u001b\u007f\u00ad")", R"(string "\u{1b}\u{7f}\u{ad}")"},
      {"\"e\xcc\x81 \xc3\xa9 \xe2\x80\x8b \xf0\x9f\x98\x80 '\"",
       "string \"e\\u{301} \xc3\xa9 \\u{200b} \xf0\x9f\x98\x80 '\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = parse(c.input);
    // Needed before *v is read; unlike check, a failed parse here ends the whole table.
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(describe(*v), c.expected);
  }
  // Bytes that are not UTF-8 are shown as the replacement character.
  EXPECT_EQ(debug_quote("a\xff"), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace korvane::json
