// The bridge over the application's own registry, with a session of the fake claude program.
#include "mobile/registry_sessions.hpp"

#include <future>

#include <gtest/gtest.h>

#include "base/proc.hpp"
#include "mobile/ws_bridge.hpp"
#include "session/session_test_support.hpp"

namespace korvane::mobile {
namespace {

class RegistryBridgeTest : public korvane::testing::SessionFixture {};

TEST_F(RegistryBridgeTest, FakeAgentSessionIsListedDrivenAndStreamed) {
  auto [id, id_text] = create(args());
  ASSERT_TRUE(wait_output(id, "for shortcuts"));
  const std::string token = "RegistryTokenRegistryToken012345";
  auto started = ws_bridge::start(Runtime::of(*ctx_.runtime), registry_sessions(ctx_.registry),
                                  std::make_shared<const std::string>(token));
  ASSERT_TRUE(started) << started.error();

  proc::RunRequest spec;
  spec.argv = {"/usr/bin/python3", std::string(KORVANE_SOURCE_DIR) + "/tests/mobile/bridge_client.py", "registry"};
  spec.env = {{"BRIDGE_PORT", std::to_string(started->port)},
              {"BRIDGE_TOKEN", token},
              {"HTTP_PORT", std::to_string(started->http_port)},
              {"SESSION_A", id_text},
              {"HOME", home_.path().string()}};
  spec.timeout = std::chrono::seconds(60);
  auto out = proc::run(spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->success()) << out->out << out->err;
  // The typed line ended in a carriage return: the session records the system as its origin.
  EXPECT_EQ(ctx_.registry.get(id)->input_origin(), session::InputOrigin::System);
}

}  // namespace
}  // namespace korvane::mobile
