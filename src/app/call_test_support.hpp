#pragma once
// Serving one command through a real table in a test, as the shell would, and waiting for the
// answer: a main row's comes before dispatch returns, a pool or task row's from the runtime.
#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <string>
#include <utility>

#include "app/command_table.hpp"

namespace korvane::app::testing {

/// The answer to `call`; a name with no row fails the test and answers "not handled".
inline Reply call_row(const CommandTable& table, const AppHandle& app, Call call) {
  std::promise<Reply> answered;
  auto reply = answered.get_future();
  const auto d = dispatch_command(table, app, std::move(call), [&](Reply r) { answered.set_value(std::move(r)); });
  EXPECT_EQ(d, Dispatch::Handled);
  if (d != Dispatch::Handled) return std::unexpected(std::string("not handled"));
  return reply.get();
}

}  // namespace korvane::app::testing
