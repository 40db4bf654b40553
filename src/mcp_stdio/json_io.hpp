#pragma once
// The JSON reading and writing korvane-mcp does, in one place.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::mcp_stdio {

/// Exactly one JSON value with white space around it. Error: the reader's description and
/// position ("EOF while parsing a value at line 1 column 0").
Result<nlohmann::json> parse_json(std::string_view text);

/// Compact JSON, object keys in byte order, non-ASCII as it is.
std::string write_json(const nlohmann::json& value);

/// The text in double quotes with \t \r \n \0 \" \\ escaped and other non-printable
/// characters and combining marks as \u{hex}.
std::string debug_quote(std::string_view text);

}  // namespace korvane::mcp_stdio

namespace korvane::mcp_stdio {

/// One incoming JSON-RPC message. An absent "id" or "params" is null.
struct McpRequest {
  std::string jsonrpc;
  nlohmann::json id;
  std::string method;
  nlohmann::json params;
};

/// Reads one input line as an `McpRequest`: an object with the string members "jsonrpc" and
/// "method", any "id" and "params", other members ignored, none twice. Error: the reader's
/// description and position.
Result<McpRequest> decode_mcp_request(std::string_view line);

}  // namespace korvane::mcp_stdio
