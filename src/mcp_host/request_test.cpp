/*
 * Checks decode_request against fixed bodies, against values read back from the decoded
 * parameters, and against the tool table that korvane-mcp also encodes from. The table-driven
 * tests loop over kDecodeCases or mcp_tools::tools(), so a new row or tool is covered without a
 * new test. For the round trip, sample_arguments builds what is sent and sample_value is called
 * again for the comparison, so it must give the same value each time. The tests share no changing
 * state and can run in any order.
 */
#include "mcp_host/request.hpp"

#include <gtest/gtest.h>

#include <set>

#include "mcp_host/request_cases.hpp"
#include "mcp_stdio/forward.hpp"

namespace korvane::mcp_host {
namespace {

TEST(HostRequestDecoding, BodiesToMethodsOrMessages) {
  for (const auto& c : testing::kDecodeCases) {
    SCOPED_TRACE(c.body);
    const auto r = decode_request(c.body);
    if (c.ok) {
      // Ends the whole test on failure, since *r below needs a value; the rows after it are then
      // not run.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(method_name(*r), c.expected);
    } else {
      ASSERT_FALSE(r) << method_name(*r);
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

TEST(HostRequestDecoding, ParameterValuesAsSent) {
  {
    // "params" comes first, so these values pass through the held form before they are decoded.
    auto r = decode_request(R"({"params":{"id":"a","session_id":"b"},"method":"session_read"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->params.text("id"), "a");
  }
  {
    auto r = decode_request(R"({"method":"session_send","params":{"id":" x ","text":"a\"\n\u00e9","submit":null}})");
    ASSERT_TRUE(r);
    const auto& send = r->params;
    EXPECT_EQ(send.text("id"), " x ");
    EXPECT_EQ(send.text("text"), "a\"\n\xC3\xA9");
    // Tests presence, not the flag's value: null counts as not given, whereas a sent false would
    // make this fail.
    EXPECT_FALSE(send.opt_flag("submit"));
    EXPECT_FALSE(send.opt_text("session_id"));
  }
  {
    // An empty object is enough because no parameter of this tool is required.
    auto r = decode_request(R"({"method":"session_spawn","params":{}})");
    ASSERT_TRUE(r);
    const auto& spawn = r->params;
    EXPECT_FALSE(spawn.opt_text("cwd") || spawn.opt_text("agent") || spawn.opt_text("label") ||
                 spawn.opt_flag("codex_full_access") || spawn.opt_text("session_id"));
  }
  {
    // The array form around a parameters object, with both ends of the i32 range; 2147483648, one
    // more, is refused in kDecodeCases.
    auto r = decode_request(R"(["move_mouse",{"x":-2147483648,"y":2147483647}])");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->params.i32("x"), INT32_MIN);
    EXPECT_EQ(r->params.i32("y"), INT32_MAX);
  }
  {
    // 2^64 - 1 does not fit a signed 64-bit integer, and a double would round it, so it must be
    // read as unsigned throughout.
    auto r = decode_request(R"({"method":"session_wait","params":{"id":"a","timeout_secs":18446744073709551615}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->params.opt_u64("timeout_secs"), UINT64_MAX);
  }
}

}  // namespace
}  // namespace korvane::mcp_host

namespace korvane::mcp_host {
namespace {

// The tool table drives both ends: what korvane-mcp sends for a tool is what the host decodes, by
// the types the table declares, and the host answers every tool and nothing else but "ping".
TEST(HostMethods, EveryToolHasOneMethodAndOnlyPingIsNoTool) {
  std::set<std::string_view> tools, methods_seen;
  for (const auto& tool : mcp_tools::tools()) tools.insert(tool.name);
  for (const Method& m : methods()) {
    SCOPED_TRACE(m.name);
    // The set would swallow a duplicate silently; the result of insert reveals it.
    EXPECT_TRUE(methods_seen.insert(m.name).second) << "listed twice";
    const auto* tool = mcp_tools::find_tool(m.name);
    if (!tool) {
      EXPECT_EQ(m.name, "ping");
      continue;
    }
    // A handler can read the caller's id only where korvane-mcp sends it.
    if (m.caller == Caller::Read) {
      EXPECT_TRUE(tool->route == mcp_tools::Route::WithCaller || tool->route == mcp_tools::Route::DeclaredWithCaller);
    }
  }
  methods_seen.erase("ping");
  // Equality works both ways: it fails for a tool without a method and for a method without a
  // tool.
  EXPECT_EQ(methods_seen, tools);
}

TEST(HostMethods, KorvaneMcpsRequestForEveryToolDecodesToTheValuesSent) {
  for (const auto& tool : mcp_tools::tools()) {
    SCOPED_TRACE(tool.name);
    const auto body = mcp_stdio::host_request(tool.name, testing::sample_arguments(tool), "caller-1");
    ASSERT_TRUE(body) << body.error();
    const auto r = decode_request(*body);
    ASSERT_TRUE(r) << *body << " -> " << r.error();
    EXPECT_EQ(method_name(*r), tool.name);
    for (const auto& p : tool.params) {
      SCOPED_TRACE(p.name);
      const json::Value sent = testing::sample_value(p);
      // Picks the accessor for text; the other types use one accessor each. Dereferencing the
      // optional ones relies on sample_arguments having sent every parameter.
      const bool required = p.need == mcp_tools::Need::Required;
      switch (p.type) {
        case mcp_tools::Type::Text:
          EXPECT_EQ(required ? r->params.text(p.name) : *r->params.opt_text(p.name), sent.get<std::string>());
          break;
        case mcp_tools::Type::Flag:
          EXPECT_EQ(*r->params.opt_flag(p.name), sent.get<bool>());
          break;
        case mcp_tools::Type::I32:
          EXPECT_EQ(r->params.i32(p.name), sent.get<std::int32_t>());
          break;
        case mcp_tools::Type::U64:
          EXPECT_EQ(*r->params.opt_u64(p.name), sent.get<std::uint64_t>());
          break;
      }
    }
    // Otherwise "session_id" is passed over as undeclared, so there is nothing to compare.
    if (r->method->caller == Caller::Read) {
      EXPECT_EQ(r->params.opt_text("session_id"), "caller-1");
    }
  }
}

// Spoils one parameter at a time and leaves the rest valid, so the error can only come from that
// one.
TEST(HostMethods, AParameterOfAnotherTypeIsRefusedWithTheReadersText) {
  for (const auto& tool : mcp_tools::tools()) {
    for (const auto& p : tool.params) {
      SCOPED_TRACE(std::string(tool.name) + "." + std::string(p.name));
      json::Value args = testing::sample_arguments(tool);
      std::string expected;
      switch (p.type) {
        case mcp_tools::Type::Text:
          args[std::string(p.name)] = 5;
          expected = "invalid type: integer `5`, expected a string";
          break;
        case mcp_tools::Type::Flag:
          args[std::string(p.name)] = "x";
          expected = "invalid type: string \"x\", expected a boolean";
          break;
        case mcp_tools::Type::I32:
          args[std::string(p.name)] = "x";
          expected = "invalid type: string \"x\", expected i32";
          break;
        case mcp_tools::Type::U64:
          args[std::string(p.name)] = "x";
          expected = "invalid type: string \"x\", expected u64";
          break;
      }
      const auto r = decode_request(json::to_string(json::Value{{"method", tool.name}, {"params", args}}));
      ASSERT_FALSE(r);
      // Only the start is compared, because the column varies with the tool's name and the members
      // before the wrong value.
      EXPECT_TRUE(r.error().starts_with(expected + " at line 1 column ")) << r.error();
    }
  }
}

}  // namespace
}  // namespace korvane::mcp_host
