/*
 * Checks the parameter decoder against a small made-up list and then checks the real tool table.
 * The decoder cases compare whole error texts, positions included, so a change of wording or of
 * where a fault is noticed shows up here. The table test ties the rows to the reader's limit on
 * parameters.
 */
#include "mcp_tools/args.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace korvane::mcp_tools {
namespace {

// One parameter of each type, two of them optional.
const std::vector<Param> kProbe = {{"name", Type::Text, Need::Required},
                                   {"on", Type::Flag, Need::Optional},
                                   {"x", Type::I32, Need::Required},
                                   {"secs", Type::U64, Need::Optional}};

// kProbe has static storage, which the decoded Args needs: it keeps a span of the list and
// searches it on later reads.
Result<Args> decode(std::string_view body) { return json::decode<Args>(body, Args::reader(kProbe, "Probe")); }

TEST(ToolArgs, EachParameterIsDecodedByItsDeclaredType) {
  // In the object cases the column counts the characters read when the fault is noticed. A wrong
  // value is noticed at its own end, so the 5 in {"name":5 gives column 9; a missing field is
  // known only at the closing brace, so {"x":1} gives column 7.
  struct Case {
    const char* body;
    const char* error;  // "" when it decodes
  } cases[] = {
      {R"({"name":"a","x":-2147483648})", ""},
      {R"({"x":1,"name":"","on":null,"secs":null,"other":[{"deep":1}]})", ""},
      {R"({"name":"a","x":1,"on":false,"secs":18446744073709551615})", ""},
      {R"({"x":1})", "missing field `name` at line 1 column 7"},
      {R"({"name":"a"})", "missing field `x` at line 1 column 12"},
      {R"({"name":5,"x":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null,"x":1})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"a","x":"1"})", "invalid type: string \"1\", expected i32 at line 1 column 19"},
      {R"({"name":"a","x":1.0})", "invalid type: floating point `1.0`, expected i32 at line 1 column 19"},
      {R"({"name":"a","x":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 26"},
      {R"({"name":"a","x":1,"on":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 28"},
      {R"({"name":"a","x":1,"secs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"name":"a","name":"b","x":1})", "duplicate field `name` at line 1 column 18"},
      {R"(["a",true,1,2])", "invalid type: sequence, expected struct Probe at line 1 column 0"},
      {R"(null)", "invalid type: null, expected struct Probe at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = decode(c.body);
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(ToolArgs, ValuesAreReadByNameTypeAndNeed) {
  // The keys come in another order than declared, and the escape must come back as the two UTF-8
  // bytes C3 A9.
  const auto r = decode(R"({"secs":7,"x":-3,"name":"n\u00e9"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text("name"), "n\xC3\xA9");
  EXPECT_EQ(r->i32("x"), -3);
  EXPECT_EQ(r->opt_u64("secs"), 7u);
  EXPECT_EQ(r->opt_flag("on"), std::nullopt);
  // A name the list does not declare with that type and need is a fault in the handler.
  EXPECT_THROW((void)r->text("x"), std::logic_error);
  // Name and type both match here; the need alone makes it throw.
  EXPECT_THROW((void)r->opt_text("name"), std::logic_error);
  EXPECT_THROW((void)r->i32("y"), std::logic_error);
  // A default Args has an empty list, so even an optional read throws instead of giving nothing.
  EXPECT_THROW((void)Args().opt_text("session_id"), std::logic_error);
}

TEST(ToolTable, EveryToolOnceWithDistinctParametersThatFitTheReader) {
  std::set<std::string_view> names;
  for (const Tool& tool : tools()) {
    SCOPED_TRACE(tool.name);
    EXPECT_TRUE(names.insert(tool.name).second) << "listed twice";
    // Comparing addresses proves that the lookup gives the table's own row and not a copy.
    EXPECT_EQ(find_tool(tool.name), &tool);
    EXPECT_FALSE(tool.description.empty());
    std::set<std::string_view> params;
    for (const Param& p : tool.params) {
      EXPECT_TRUE(params.insert(p.name).second) << p.name;
      // The caller's id is korvane-mcp's to add, never the agent's to give.
      EXPECT_NE(p.name, "session_id");
    }
    // Room for the caller's id beside the declared ones.
    EXPECT_LT(tool.params.size(), Args::kMaxParams);
  }
  // Adding or removing a tool means changing this count.
  EXPECT_EQ(names.size(), 22u);
  EXPECT_EQ(find_tool("Click"), nullptr);
  EXPECT_EQ(find_tool("ping"), nullptr);
}

}  // namespace
}  // namespace korvane::mcp_tools
