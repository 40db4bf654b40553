#pragma once
// The list of tools korvane-mcp offers the agent program, as `tools/list` gives it.
#include <nlohmann/json.hpp>

namespace korvane::mcp_stdio {

/// The descriptors {name, description, inputSchema} of mcp_tools::tools(), in its order.
/// Built anew at each call; reads nothing and has no effects.
nlohmann::json tool_definitions();

}  // namespace korvane::mcp_stdio
