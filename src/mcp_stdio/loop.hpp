#pragma once
// korvane-mcp's JSON-RPC loop over standard input and output: one message at a time.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::mcp_stdio {

/// The server's name and version as "initialize" announces them.
inline constexpr std::string_view kServerName = "korvane";
inline constexpr std::string_view kServerVersion = "0.28.0";
inline constexpr std::string_view kProtocolVersion = "2024-11-05";

/// Carries out one "tools/call" (the forwarding to the host in the real program).
using ToolCaller = std::function<Result<nlohmann::json>(std::string_view tool, const nlohmann::json& args)>;

/// The response line (without its line feed) for one input line with its line end removed,
/// or nothing when no response is due (an empty line, a message without id).
std::optional<std::string> handle_line(std::string_view line, const ToolCaller& call_tool);

/// `McpResponse` as one compact line: jsonrpc, id, then "result" or "error" {code, message}.
std::string response_line(const nlohmann::json& id, const Result<nlohmann::json>& outcome);

/// Reads lines from `in_fd` and answers on `out_fd` until the input ends or cannot be read
/// (0) or the output cannot be written (101, after a line on standard error). Ignores SIGPIPE
/// for the whole process.
int run(int in_fd, int out_fd, const ToolCaller& call_tool);

}  // namespace korvane::mcp_stdio
