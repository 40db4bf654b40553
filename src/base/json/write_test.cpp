/*
 * Checks the writer in two ways: against exact text, and by parsing its output again. The tables
 * sit on the points where the layout changes, and random doubles and mixed documents then test
 * that nothing is lost on the way back. The round trips rely on parse, so a fault in the reader
 * can fail them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace korvane::json {
namespace {

// Neighbouring rows mark the switch to scientific form: 1e15 is plain and 1e16 is not, 0.00001 is
// plain and 1e-6 is not. 9007199254740992.0 has 16 digits before the point, the most that plain
// form allows.
TEST(JsonWrite, FloatsInShortestRoundTripLayout) {
  struct Case {
    double value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1.5, "1.5"},
      {1e3, "1000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-123.456, "-123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {9007199254740992.0, "9007199254740992.0"},
      {1.2345678901234568e16, "1.2345678901234568e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {0.00001, "0.00001"},
      {0.0001234, "0.0001234"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-1.5e300, "-1.5e300"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_float(c.value), c.expected);
  }
  // Goes through the value writer, to show that it uses the same float layout inside a list.
  EXPECT_EQ(to_string(Value::array({-std::numeric_limits<double>::infinity(), 2.0})), "[null,2.0]");
}

TEST(JsonWrite, EveryFiniteDoubleReadsBackExactly) {
  // The fixed seed gives the same doubles on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double d;
    // Random bits rather than random values reach tiny, huge and negative numbers alike.
    std::memcpy(&d, &bits, sizeof d);
    // NaN and infinities are written as null, which does not read back as a number.
    if (!std::isfinite(d)) continue;
    const std::string text = format_float(d);
    auto back = parse(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    // A whole value must keep its ".0" or exponent, or the reader would return an integer.
    ASSERT_TRUE(back->is_number_float()) << text;
    const double r = back->get<double>();
    // Comparing bytes also catches a lost sign of zero, which == would miss.
    ASSERT_EQ(std::memcmp(&r, &d, sizeof d), 0) << text;
  }
}

// Slash, DEL and U+2028 stay raw. In the bad input row the literal is split after \xff because a
// hex escape would otherwise swallow the b that follows.
TEST(JsonWrite, StringsEscapeOnlyWhatJsonNeeds) {
  EXPECT_EQ(quote(std::string("\x01\x08\x0c\n\r\t\"\\/\x7f\x1f", 11) + "\xc3\xa9\xe2\x80\xa8"),
            "\"\\u0001\\b\\f\\n\\r\\t\\\"\\\\/\x7f\\u001f\xc3\xa9\xe2\x80\xa8\"");
  // The length is given because a plain literal would end at the NUL.
  EXPECT_EQ(quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
  // Text that is not UTF-8 still gives valid JSON.
  EXPECT_EQ(quote("a\xff"
                  "b\xc3"),
            "\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\"");
  EXPECT_EQ(quote("\xef\xbf\xbd"), "\"\xef\xbf\xbd\"");
}

// Keys sort by byte value at each level: B is 0x42, _ is 0x5F, a is 0x61, and é starts with 0xC3.
// List elements keep their places.
TEST(JsonWrite, GenericValuesSortKeysByBytesCompactAndPretty) {
  auto v = parse(R"({"b":[1,-2,1.5,true,null,"x"],"a":{},"B":{"z":[],"y":[{}]},"\u00e9":0,"_":1})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_string(*v),
            "{\"B\":{\"y\":[{}],\"z\":[]},\"_\":1,\"a\":{},\"b\":[1,-2,1.5,true,null,\"x\"],\"\xc3\xa9\":0}");
  EXPECT_EQ(to_string_pretty(*v),
            "{\n"
            "  \"B\": {\n"
            "    \"y\": [\n"
            "      {}\n"
            "    ],\n"
            "    \"z\": []\n"
            "  },\n"
            "  \"_\": 1,\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    true,\n"
            "    null,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"\xc3\xa9\": 0\n"
            "}");
  EXPECT_EQ(to_string_pretty(Value(5)), "5");
}

TEST(JsonWrite, TypedRecordsKeepTheirOrder) {
  const std::optional<std::string> none;
  // add returns a reference to the temporary writer; plain auto copies it before the temporary
  // ends.
  const auto record = ObjectWriter().add("port", 5000).add("token", "t").add("pid", std::uint64_t{12});
  EXPECT_EQ(record.compact(), R"({"port":5000,"token":"t","pid":12})");
  EXPECT_EQ(record.pretty(), "{\n  \"port\": 5000,\n  \"token\": \"t\",\n  \"pid\": 12\n}");
  // An empty optional is dropped by add_if but written as null by add. The nested record keeps z
  // before a, while the parsed value had its keys sorted before it was added.
  const auto reply = ObjectWriter()
                         .add("ok", false)
                         .add_if("error", std::optional<std::string>("bad"))
                         .add_if("data", none)
                         .add("missing", none)
                         .add("nested", ObjectWriter().add("z", 1).add("a", 2))
                         .add("generic", *parse(R"({"z":1,"a":2})"));
  EXPECT_EQ(reply.compact(),
            R"({"ok":false,"error":"bad","missing":null,"nested":{"z":1,"a":2},"generic":{"a":2,"z":1}})");
}

TEST(JsonWrite, WrittenTextReadsBackAsTheSameValue) {
  const std::vector<std::string> inputs = {
      R"({"a":[1,-1,18446744073709551615,-9223372036854775808,0.5,-0.0,1e300],"b":"\u0000\u001f\"\\é😀","c":{"d":[[],{}]}})",
      R"([true,false,null,"",{"":""}])",
      R"("\ud83d\ude00 \u2028")",
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    auto v = parse(in);
    ASSERT_TRUE(v) << v.error();
    for (const auto& text : {to_string(*v), to_string_pretty(*v)}) {
      auto back = parse(text);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, *v);
      // Value equality treats 1 and 1.0, or 0.0 and -0.0, as equal, so the texts are compared as
      // well.
      EXPECT_EQ(to_string(*back), to_string(*v));
    }
  }
}

}  // namespace
}  // namespace korvane::json
