#include "mcp_host/request.hpp"

#include <gtest/gtest.h>

#include "mcp_host/request_cases.hpp"

namespace korvane::mcp_host {
namespace {

TEST(HostRequestDecoding, BodiesToMethodsOrMessages) {
  for (const auto& c : testing::kDecodeCases) {
    SCOPED_TRACE(c.body);
    const auto r = decode_request(c.body);
    if (c.ok) {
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
    auto r = decode_request(R"({"params":{"id":"a","session_id":"b"},"method":"session_read"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<rpc::SessionRead>(*r).id, "a");
  }
  {
    auto r = decode_request(R"({"method":"session_send","params":{"id":" x ","text":"a\"\n\u00e9","submit":null}})");
    ASSERT_TRUE(r);
    const auto& send = std::get<rpc::SessionSend>(*r);
    EXPECT_EQ(send.id, " x ");
    EXPECT_EQ(send.text, "a\"\n\xC3\xA9");
    EXPECT_FALSE(send.submit);
    EXPECT_FALSE(send.session_id);
  }
  {
    auto r = decode_request(R"({"method":"session_spawn","params":{}})");
    ASSERT_TRUE(r);
    const auto& spawn = std::get<rpc::SessionSpawn>(*r);
    EXPECT_FALSE(spawn.cwd || spawn.agent || spawn.label || spawn.codex_full_access || spawn.session_id);
  }
  {
    auto r = decode_request(R"(["move_mouse",{"x":-2147483648,"y":2147483647}])");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<rpc::MoveMouse>(*r).x, INT32_MIN);
    EXPECT_EQ(std::get<rpc::MoveMouse>(*r).y, INT32_MAX);
  }
  {
    auto r = decode_request(R"({"method":"session_wait","params":{"id":"a","timeout_secs":18446744073709551615}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<rpc::SessionWait>(*r).timeout_secs, UINT64_MAX);
  }
}

}  // namespace
}  // namespace korvane::mcp_host
