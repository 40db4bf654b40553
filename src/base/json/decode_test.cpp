// Typed decoding: the same decoders over text (errors placed where the reader stood) and over
// parsed values (errors without a position).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace korvane::json {
namespace {

struct Move {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<std::string> button;
};

// The order of these calls is behaviour, not style. The array form fills members by position, so
// "[1,2,null]" gives x 1, y 2 and no button, and of several missing members the first declared is
// named: an object holding just a button reports x, not y. The record name given here appears in
// the expected texts as "struct Move".
const Struct<Move>& move_decoder() {
  static const auto decoder = Struct<Move>("Move")
                                  .required("x", &Move::x, as_i32)
                                  .required("y", &Move::y, as_i32)
                                  .optional("button", &Move::button, as_string);
  return decoder;
}

// Flattens success and failure into one string so that a table needs just one expected column. An
// absent button prints as "-", so no case should use "-" as a real button value.
std::string show(const Result<Move>& m) {
  if (!m) return m.error();
  return std::to_string(m->x) + "," + std::to_string(m->y) + "," + m->button.value_or("-");
}

struct Case {
  std::string name;
  std::string input;
  std::string expected;
};

// Columns are byte counts. In {"x":1.5 the key and colon take 5 bytes and the number 3, so the
// refused float is placed at column 8. A refused array is not read at all, so the column stays at
// 5, before the bracket. Faults that concern the whole record, such as a missing member, are
// placed after its closing brace.
TEST(JsonDecode, RecordFromTextPlacesEachFaultWhereTheReaderStood) {
  // Faults about a byte that is merely looked at count that byte too. In "[1,2,null,4]" ten bytes
  // are consumed up to the last comma and the 4 is the eleventh, hence column 11. The expected
  // texts must match to the byte, including how floats are rewritten: 1e3 is shown as 1000.0.
  const std::vector<Case> cases = {
      {"all members", R"({"x":1,"y":-2,"button":"left"})", "1,-2,left"},
      {"any order, extra members skipped", R"({"extra":[{"deep":[1]}],"y":2,"x":1})", "1,2,-"},
      {"optional null", R"({"x":1,"y":2,"button":null})", "1,2,-"},
      {"i32 bounds", R"({"x":-2147483648,"y":2147483647})", "-2147483648,2147483647,-"},
      {"float refused", R"({"x":1.5,"y":2})", "invalid type: floating point `1.5`, expected i32 at line 1 column 8"},
      {"whole float refused", R"({"x":5.0,"y":2})",
       "invalid type: floating point `5.0`, expected i32 at line 1 column 8"},
      {"exponent refused", R"({"x":1e3,"y":2})",
       "invalid type: floating point `1000.0`, expected i32 at line 1 column 8"},
      {"negative zero refused", R"({"x":-0,"y":2})",
       "invalid type: floating point `-0.0`, expected i32 at line 1 column 7"},
      {"out of range", R"({"x":2147483648,"y":0})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
      {"below range", R"({"x":-2147483649,"y":0})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
      {"number as string", R"({"x":"10","y":0})", "invalid type: string \"10\", expected i32 at line 1 column 9"},
      {"null for required", R"({"x":null,"y":0})", "invalid type: null, expected i32 at line 1 column 9"},
      {"array for integer", R"({"x":[1],"y":0})", "invalid type: sequence, expected i32 at line 1 column 5"},
      {"value checked before missing", R"({"y":"a"})", "invalid type: string \"a\", expected i32 at line 1 column 8"},
      {"duplicate placed after the key", R"({"x":1,"x":"a","y":2})", "duplicate field `x` at line 1 column 10"},
      {"duplicate after null", R"({"button":null,"button":"l"})", "duplicate field `button` at line 1 column 23"},
      {"missing placed after the brace", R"({"x":1})", "missing field `y` at line 1 column 7"},
      {"missing in declared order", R"({"button":"l"})", "missing field `x` at line 1 column 14"},
      {"optional of wrong type", R"({"x":1,"y":2,"button":5})",
       "invalid type: integer `5`, expected a string at line 1 column 23"},
      {"array form", "[1,2,null]", "1,2,-"},
      {"array too short", "[1,2]", "invalid length 2, expected struct Move with 3 elements at line 1 column 5"},
      {"array too long", "[1,2,null,4]", "trailing characters at line 1 column 11"},
      {"array trailing comma", "[1,2,null,]", "trailing comma at line 1 column 11"},
      {"integer for record", "5", "invalid type: integer `5`, expected struct Move at line 1 column 1"},
      {"null for record", "null", "invalid type: null, expected struct Move at line 1 column 4"},
      {"string for record", "\"a\\nb\"", "invalid type: string \"a\\nb\", expected struct Move at line 1 column 6"},
      {"text after record", R"({"x":1,"y":2} x)", "trailing characters at line 1 column 15"},
      {"syntax fault inside", R"({"x":1,"y":})", "expected value at line 1 column 12"},
      {"skipped value is checked", R"({"z":[1,],"x":1,"y":2})", "expected value at line 1 column 9"},
      {"skipped object is checked", R"({"z":{"a":1,},"x":1,"y":2})", "key must be a string at line 1 column 13"},
      {"skipped number is checked", R"({"z":-,"x":1,"y":2})", "invalid number at line 1 column 7"},
      {"skipped values nest without limit",
       "{\"z\":" + std::string(200, '[') + std::string(200, ']') + ",\"x\":1,\"y\":2}", "1,2,-"},
  };
  for (const auto& c : cases) {
    // The tables run in one loop, so the case name has to be attached to each failure to tell
    // which row broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(decode<Move>(c.input, move_decoder())), c.expected);
  }
}

// Unlike skipped values, which may nest 200 deep in the table above, a value that is kept is built
// by recursion and is therefore limited.
TEST(JsonDecode, DecodedValuesKeepTheDepthLimit) {
  struct Wrap {
    Value v;
  };
  static const auto wrap = Struct<Wrap>("Wrap").required("v", &Wrap::v, as_value);
  // The record itself is the first level.
  auto deepest = decode<Wrap>("{\"v\":" + std::string(126, '[') + std::string(126, ']') + "}", wrap);
  // One record plus 126 arrays makes 127 open containers, the deepest nesting that is accepted.
  EXPECT_TRUE(deepest) << deepest.error();
  // The 128th container is refused as it opens, so the missing closing brackets are never noticed.
  // The prefix is 5 bytes and 126 brackets are consumed, which makes 131, and the bracket being
  // looked at makes column 132.
  EXPECT_EQ(decode<Wrap>("{\"v\":" + std::string(127, '['), wrap).error(),
            "recursion limit exceeded at line 1 column 132");
}

// The same decoder as above, but a parsed value has no text to point into. The array form also
// differs: a surplus element is reported through the full length of the array, 4, where the text
// reader finds trailing characters.
TEST(JsonDecode, RecordFromValueHasNoPosition) {
  const std::vector<Case> cases = {
      {"members", R"({"x":1,"y":2,"button":"l"})", "1,2,l"},
      {"wrong type", R"({"x":"a","y":2})", "invalid type: string \"a\", expected i32"},
      {"out of range", R"({"x":1,"y":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {"missing", R"({"y":1})", "missing field `x`"},
      {"array form", "[1,2,null]", "1,2,-"},
      {"array too short", "[1]", "invalid length 1, expected struct Move with 3 elements"},
      {"array too long", "[1,2,null,4]", "invalid length 4, expected fewer elements in array"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct Move"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse(c.input);
    // Asserted before decoding, so that a table row with bad syntax shows up as a parse failure
    // and the empty result is not dereferenced.
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(show(decode_value<Move>(*v, move_decoder())), c.expected);
  }
}

// The members cover the number widths, the list and the boolean that the previous record lacks,
// and mix required, defaulted and optional.
struct Args {
  std::string cwd;
  std::uint16_t cols = 0;
  std::vector<std::string> args;
  std::optional<std::uint64_t> timeout;
  std::optional<bool> submit;
};

TEST(JsonDecode, DefaultedMembersAndKindsOfValues) {
  static const auto decoder = Struct<Args>("Args", UnknownFields::Deny)
                                  .required("cwd", &Args::cwd, as_string)
                                  .required("cols", &Args::cols, as_u16)
                                  .defaulted("args", &Args::args, as_string_list)
                                  .optional("timeout", &Args::timeout, as_u64)
                                  .optional("submit", &Args::submit, as_bool);
  // Each list element is followed by ";", which keeps an empty list "[]" distinct from a list
  // holding one empty string "[;]". Absent optional members print as "-", so a present 0 or false
  // stays visible.
  const auto show_args = [](const Result<Args>& a) -> std::string {
    if (!a) return a.error();
    std::string out = a->cwd + "," + std::to_string(a->cols) + ",[";
    for (const auto& s : a->args) out += s + ";";
    out += "]," + (a->timeout ? std::to_string(*a->timeout) : "-") + "," +
           (a->submit ? (*a->submit ? "true" : "false") : "-");
    return out;
  };
  // In the array form the reported length is the index of the first member that could not be
  // filled. For ["/t",2] the first two members are given, args at index 2 falls back to its
  // default, and timeout at index 3 is the one reported, hence length 3 for an input of two
  // elements.
  const std::vector<Case> cases = {
      {"defaults", R"({"cwd":"/t","cols":80})", "/t,80,[],-,-"},
      {"all", R"({"cwd":"","cols":0,"args":["a","b"],"timeout":0,"submit":false})", ",0,[a;b;],0,false"},
      {"null for a defaulted member", R"({"cwd":"/t","cols":1,"args":null})",
       "invalid type: null, expected a sequence"},
      {"element of wrong type", R"({"cwd":"/t","cols":1,"args":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {"u16 too large", R"({"cwd":"/t","cols":70000})", "invalid value: integer `70000`, expected u16"},
      {"u16 negative", R"({"cwd":"/t","cols":-1})", "invalid value: integer `-1`, expected u16"},
      {"u64 negative", R"({"cwd":"/t","cols":1,"timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {"u64 max", R"({"cwd":"/t","cols":1,"timeout":18446744073709551615})", "/t,1,[],18446744073709551615,-"},
      {"bool as string", R"({"cwd":"/t","cols":1,"submit":"false"})",
       "invalid type: string \"false\", expected a boolean"},
      {"unknown refused", R"({"cwd":"/t","cols":1,"foo":1})",
       "unknown field `foo`, expected one of `cwd`, `cols`, `args`, `timeout`, `submit`"},
      {"array form with default", R"(["/t",2])", "invalid length 3, expected struct Args with 5 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse(c.input);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(show_args(decode_value<Args>(*v, decoder)), c.expected);
  }
  // The undeclared key is refused as soon as it has been read, at byte 17, so the missing cols is
  // never reported.
  EXPECT_EQ(show_args(decode<Args>(R"({"cwd":"/t","foo":1})", decoder)),
            "unknown field `foo`, expected one of `cwd`, `cols`, `args`, `timeout`, `submit` at line 1 column 17");
}

// The enumerations have two, three and one names on purpose: each count gets its own wording in
// the list of expected names. The tests print the underlying integers, so reordering the
// enumerators changes the expected digits.
enum class Agent { Claude, Codex };
enum class Origin { Human, Agent, System };
enum class Only { One };

TEST(JsonDecode, EnumerationsByNameOrOneMemberObject) {
  static const Enum<Agent> agent{{"claude", Agent::Claude}, {"codex", Agent::Codex}};
  static const Enum<Origin> origin{{"human", Origin::Human}, {"agent", Origin::Agent}, {"system", Origin::System}};
  static const Enum<Only> only{{"one", Only::One}};
  // The enumeration type is taken from what calling the decoder yields, so one lambda serves all
  // three decoders. The declval expression is only inspected for its type and never run.
  const auto text = [](const auto& d, std::string_view in) -> std::string {
    using E = std::remove_cvref_t<decltype(*d(std::declval<Source&>()))>;
    auto r = decode<E>(in, Decoder<E>(d));
    return r ? std::to_string(static_cast<int>(*r)) : r.error();
  };
  const auto value = [](const auto& d, std::string_view in) -> std::string {
    using E = std::remove_cvref_t<decltype(*d(std::declval<Source&>()))>;
    // The parse result is dereferenced unchecked, so the input must be valid JSON. The temporary
    // value lives until the whole expression ends, which covers the decoding.
    auto r = decode_value<E>(*parse(in), Decoder<E>(d));
    return r ? std::to_string(static_cast<int>(*r)) : r.error();
  };
  EXPECT_EQ(text(agent, "\"codex\""), "1");
  EXPECT_EQ(text(agent, R"({"codex":null})"), "1");
  EXPECT_EQ(text(agent, R"( { "claude" : null } )"), "0");
  // Names are compared exactly, including case, and the fault is placed after the closing quote at
  // byte 8.
  EXPECT_EQ(text(agent, "\"Claude\""), "unknown variant `Claude`, expected `claude` or `codex` at line 1 column 8");
  EXPECT_EQ(text(origin, "\"x\""),
            "unknown variant `x`, expected one of `human`, `agent`, `system` at line 1 column 3");
  EXPECT_EQ(text(only, "\"x\""), "unknown variant `x`, expected `one` at line 1 column 3");
  EXPECT_EQ(text(agent, R"({"codex":1})"), "invalid type: integer `1`, expected unit at line 1 column 10");
  // The brace is consumed and the byte looked at, "}", is the second, so an empty object is
  // reported as a missing value instead of a missing name.
  EXPECT_EQ(text(agent, "{}"), "expected value at line 1 column 2");
  // The object form takes exactly one member. The fault is placed at the last byte consumed, the
  // end of null at 13, and not at the comma.
  EXPECT_EQ(text(agent, R"({"codex":null,"x":1})"), "expected value at line 1 column 13");
  EXPECT_EQ(text(agent, R"({3:null})"), "invalid type: integer `3`, expected variant identifier at line 1 column 2");
  EXPECT_EQ(text(agent, "3"), "expected value at line 1 column 1");
  // From text, anything but a string or an object is refused before it is read, so null is placed
  // at column 1 and not after its fourth byte. A parsed value names the offending type instead, as
  // the checks below show.
  EXPECT_EQ(text(agent, "null"), "expected value at line 1 column 1");

  EXPECT_EQ(value(agent, R"({"codex":null})"), "1");
  EXPECT_EQ(value(agent, "\"Claude\""), "unknown variant `Claude`, expected `claude` or `codex`");
  EXPECT_EQ(value(agent, "3"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(value(agent, R"({"claude":null,"codex":null})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value(agent, R"({"codex":1})"), "invalid type: integer `1`, expected unit");
  // Optional enumerations: null is "absent" before the enumeration is looked at.
  auto absent = decode_value<std::optional<Agent>>(nullptr, optional<Agent>(agent));
  // Two layers are checked: decoding succeeded, and the optional it yielded is empty.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST(JsonDecode, HeldValuesKeepOrderAndDuplicatesAndArePlacedByTheOuterReader) {
  // A record's parameters may come before the member that says how to read them.
  const std::string body = R"({"params":{"x":1,"x":2},"method":"move"})";
  std::optional<Held> held;
  auto r = read_text(body, [&](Source& s) {
    return s.container("a request", {}, [&](MapAccess& m) -> Decoded<void> {
      // A hand-written member loop has to take turns: ask for a key, then for its value, then
      // consume that value before asking for the next key. An empty key marks the end of the
      // object.
      for (;;) {
        auto key = m.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        auto value = m.value();
        if (!value) return std::unexpected(value.error());
        if (**key == "params") {
          auto h = (*value)->hold();
          if (!h) return std::unexpected(h.error());
          held = std::move(*h);
          continue;
        }
        if (auto name = (*value)->string("a string"); !name) return std::unexpected(name.error());
        // The body lists params first, so the held value is already filled when method is reached.
        EXPECT_EQ(held->describe(), "map");
        auto decoded = decode_held<Move>(*held, move_decoder());
        if (!decoded) {
          // Offsets inside the held copy mean nothing in the outer text, so the error arrives
          // without a position.
          EXPECT_FALSE(decoded.error().position);
          // The outer reader supplies the position where it stands now, after the string "move",
          // at byte 39. The enclosing container keeps that position and does not move it past the
          // closing brace to 40.
          return std::unexpected((*value)->place(decoded.error()));
        }
      }
    });
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `x` at line 1 column 39");
}

TEST(JsonDecode, HeldMembersComposeIntoOneRecord) {
  // A tag that may stand anywhere among the record's own members: the others are kept as text
  // and decoded together once the tag is known, duplicates included.
  const auto members_without_tag = [](std::string_view body) -> Result<Held> {
    std::string object = "{";
    auto r = read_text(body, [&](Source& s) {
      return s.container("a tagged record", {}, [&](MapAccess& m) -> Decoded<void> {
        for (;;) {
          auto key = m.next_key();
          if (!key) return std::unexpected(key.error());
          if (!*key) return {};
          auto value = m.value();
          if (!value) return std::unexpected(value.error());
          auto h = (*value)->hold();
          if (!h) return std::unexpected(h.error());
          // The tag is dropped only after hold() has consumed its value; skipping earlier would
          // leave the reader standing in front of that value when the next key is asked for.
          if (**key == "type") continue;
          // A length above 1 means that a member already follows the opening brace, so a comma is
          // due.
          if (object.size() > 1) object += ',';
          // The key was unescaped when read and must be quoted again, while the held value is
          // appended as its own text.
          object += quote(**key) + ":" + h->text();
        }
      });
    });
    if (!r) return fail(r.error());
    return Held::from_text(object + "}");
  };
  auto held = members_without_tag(R"({"x":1,"type":"move","y":{"z":[2]}})");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->text(), R"({"x":1,"y":{"z":[2]}})");
  EXPECT_EQ(decode_held<Move>(*held, move_decoder()).error().text(), "invalid type: map, expected i32");

  auto twice = members_without_tag(R"({"x":1,"type":"move","x":2})");
  ASSERT_TRUE(twice);
  // Joining the members as text keeps both x members, so the decoder can still refuse them.
  // Building a parsed object would have merged them into one.
  EXPECT_EQ(decode_held<Move>(*twice, move_decoder()).error().text(), "duplicate field `x`");
  // After the colon all 14 bytes are consumed. A fault at the end of the text does not count a
  // byte beyond it, so the column is 14.
  EXPECT_EQ(members_without_tag(R"({"x":1,"type":)").error(), "EOF while parsing a value at line 1 column 14");
}

TEST(JsonDecode, CustomStringConversionsReportTheirOwnText) {
  // The conversion returns its own message without a position, and the decoder adds where the
  // string ended: one blank and five bytes of string give column 6 below.
  const Decoder<int> even = parsed_string<int>([](std::string_view s) -> Result<int> {
    if (s.size() % 2 != 0) return fail("odd length: " + std::string(s));
    return static_cast<int>(s.size());
  });
  EXPECT_EQ(decode<int>("\"ab\"", even).value(), 2);
  EXPECT_EQ(decode<int>(" \"abc\"", even).error(), "odd length: abc at line 1 column 6");
  // A value of the wrong type is refused before the conversion is called, so the text is the
  // standard one.
  EXPECT_EQ(decode<int>("1", even).error(), "invalid type: integer `1`, expected a string at line 1 column 1");
}

}  // namespace
}  // namespace korvane::json
