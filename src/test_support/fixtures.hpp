#pragma once
// Where the tests' fixtures are: the source tree and the fake agent programs in it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support/env.hpp"

namespace korvane::testing {

inline std::filesystem::path source_dir() {
  const char* d = std::getenv("KORVANE_SOURCE_DIR");
  return d ? std::filesystem::path(d) : std::filesystem::path(KORVANE_SOURCE_DIR);
}

/// The fake agent of the given name: "fake_agent_claude" or "fake_agent_codex".
inline std::string fake_agent(const std::string& name) { return (source_dir() / "tests/fixtures" / name).string(); }

}  // namespace korvane::testing
