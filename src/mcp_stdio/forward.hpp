#pragma once
// Carries one MCP tool call to the in-app MCP host of the running application.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::mcp_stdio {

/// The text every call gets while the application cannot be found.
inline constexpr std::string_view kNotRunning = "korvane GUI is not running (no socket-info.json found)";

/// How long one tool call may take from the connect to the host's close: a little above the
/// longest `session_wait` (600 s), so that only a host that has stopped answering reaches it.
inline constexpr std::chrono::milliseconds kCallDeadline = std::chrono::seconds(630);

/// The start of the error a call gets at its deadline; " within {seconds} s" follows.
inline constexpr std::string_view kNoAnswer = "korvane GUI did not answer";

/// KORVANE_SOCKET_INFO when set to valid UTF-8 (empty included), else HOME (the temporary
/// folder when HOME is unset) joined with ".config/korvane/socket-info.json".
std::filesystem::path socket_info_path();

/// KORVANE_SESSION_ID as given, unless unset, not UTF-8, empty or only white space.
std::optional<std::string> caller_session_id();

/// The host request body for a tool call, built by the tool's route (compact, keys in byte order).
/// Errors: "unknown tool: {}", and for a declared route "missing {parameter}" ("missing title",
/// "missing body", "missing path", "missing url").
Result<std::string> host_request(std::string_view tool, const nlohmann::json& args,
                                 const std::optional<std::string>& session_id);

/// Turns the raw bytes the host sent back into the tool's result:
/// {"content": [{"text": <reply, compact, keys in byte order>, "type": "text"}]}, with
/// "isError": true when the host's reply says "ok": false. Error: "parse: ... -- raw=...".
Result<nlohmann::json> tool_result(std::string_view http_reply);

/// One tool call: finds the application afresh, sends one request, waits for the reply and
/// the host's close, all within `deadline`; past it the call fails with kNoAnswer and the
/// deadline in seconds.
Result<nlohmann::json> handle_tool_call(std::string_view tool, const nlohmann::json& args,
                                        std::chrono::milliseconds deadline);

/// handle_tool_call with kCallDeadline.
Result<nlohmann::json> handle_tool_call(std::string_view tool, const nlohmann::json& args);

}  // namespace korvane::mcp_stdio
