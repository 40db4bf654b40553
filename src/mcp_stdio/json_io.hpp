#pragma once
// The one message shape korvane-mcp reads from the agent.
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::mcp_stdio {

/// One incoming JSON-RPC message. An absent "id" or "params" is null.
struct McpRequest {
  std::string jsonrpc;
  json::Value id;
  std::string method;
  json::Value params;
};

/// Reads one input line as an `McpRequest`: an object with the string members "jsonrpc" and
/// "method", any "id" and "params", other members ignored, none twice. Error: the reader's
/// description and position ("missing field `method` at line 1 column 24").
Result<McpRequest> decode_mcp_request(std::string_view line);

}  // namespace korvane::mcp_stdio
