#pragma once
// Carries one MCP tool call to the in-app MCP host of the running application.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::mcp_stdio {

/// The text every call gets while the application cannot be found.
inline constexpr std::string_view kNotRunning = "korvane GUI is not running (no socket-info.json found)";

/// KORVANE_SOCKET_INFO when set to valid UTF-8 (empty included), else HOME (the temporary
/// folder when HOME is unset) joined with ".config/korvane/socket-info.json".
std::filesystem::path socket_info_path();

/// KORVANE_SESSION_ID as given, unless unset, not UTF-8, empty or only white space.
std::optional<std::string> caller_session_id();

/// The host request body for a tool call (compact, keys in byte order). Errors: "unknown tool: {}",
/// "missing title", "missing body", "missing path", "missing url".
Result<std::string> host_request(std::string_view tool, const nlohmann::json& args,
                                 const std::optional<std::string>& session_id);

/// Turns the raw bytes the host sent back into the tool's result:
/// {"content": [{"text": <reply, compact, keys in byte order>, "type": "text"}]}, with
/// "isError": true when the host's reply says "ok": false. Error: "parse: ... -- raw=...".
Result<nlohmann::json> tool_result(std::string_view http_reply);

/// One tool call: finds the application afresh, sends one request, waits for the reply.
/// Blocks for as long as the host keeps the connection open.
Result<nlohmann::json> handle_tool_call(std::string_view tool, const nlohmann::json& args);

}  // namespace korvane::mcp_stdio
