#pragma once
// The fixed list of tools korvane-mcp offers the agent program.
#include <nlohmann/json.hpp>

namespace korvane::mcp_stdio {

/// The 22 tool descriptors {name, description, inputSchema}, in the order the agents see.
/// Built anew at each call; reads nothing and has no effects.
nlohmann::json tool_definitions();

}  // namespace korvane::mcp_stdio
