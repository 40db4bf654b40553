#include "base/json/json.hpp"

#include <gtest/gtest.h>

namespace korvane::json {
namespace {

TEST(JsonParse, EmptyAndBlankTextReportTheEndOfInput) {
  EXPECT_EQ(parse("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse("   ").error(), "EOF while parsing a value at line 1 column 3");
}

}  // namespace
}  // namespace korvane::json

namespace korvane::json {
namespace {

// The shape of an agent's request line: a type fault names the member's kind, a missing member
// is placed after the closing brace, and the same decoder reads parsed values without position.
struct Request {
  std::string jsonrpc;
  std::optional<Value> id;
  std::string method;
  std::optional<Value> params;
};

TEST(JsonUsage, RequestLineDecodesWithPositionsAndValuesWithout) {
  static const auto request = Struct<Request>("Request")
                                  .required("jsonrpc", &Request::jsonrpc, as_string)
                                  .optional("id", &Request::id, as_value)
                                  .required("method", &Request::method, as_string)
                                  .optional("params", &Request::params, as_value);
  auto r = decode<Request>(R"({"jsonrpc":"2.0","id":{"b":1,"a":2},"method":"x","params":[1]})", request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_string(*r->id), R"({"a":2,"b":1})");
  EXPECT_EQ(decode<Request>(R"({"jsonrpc":"2.0","id":7})", request).error(),
            "missing field `method` at line 1 column 24");
  EXPECT_EQ(decode<Request>(R"({"jsonrpc":2})", request).error(),
            "invalid type: integer `2`, expected a string at line 1 column 12");
  EXPECT_EQ(decode<Request>(R"({"id":1,"id":2})", request).error(), "duplicate field `id` at line 1 column 12");
  EXPECT_EQ(decode<Request>("5", request).error(),
            "invalid type: integer `5`, expected struct Request at line 1 column 1");
  EXPECT_EQ(decode_value<Request>(*parse(R"({"jsonrpc":"2.0"})"), request).error(), "missing field `method`");
}

}  // namespace
}  // namespace korvane::json
