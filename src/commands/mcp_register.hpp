#pragma once
// Registration of outside HTTP MCP servers with the `claude` program (its "mcp add/get/list"
// subcommands, found on PATH at every call) and questions about what it has recorded.
//
// Thread: any thread but the window's main loop (the command rows run them on the worker pool):
// each call blocks while its child runs, "add" and every query at most its time limit, after
// which the child is killed with its process group and reaped.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::commands {

struct McpServerStatus {
  std::string name;
  bool connected = false;
};

/// {"name", "connected"} in that order.
nlohmann::ordered_json to_json(const McpServerStatus& status);

/// How long the queries wait for their `claude` child.
struct McpQueryLimits {
  std::chrono::milliseconds get{10'000};
  std::chrono::milliseconds list{12'000};
};

/// Registers an HTTPS MCP server in the user's scope; an existing one counts as registered.
Result<void> mcp_add_http(const std::string& name, const std::string& url, const std::optional<std::string>& client_id,
                          std::optional<std::uint16_t> callback_port);

/// Whether `claude mcp get NAME` succeeds.
Result<bool> mcp_server_exists(const std::string& name, const McpQueryLimits& limits = {});

/// Whether the "Status:" line of `claude mcp get NAME` reports the server as connected.
Result<bool> mcp_server_connected(const std::string& name, const McpQueryLimits& limits = {});

/// Every server line of `claude mcp list` with its connected flag, in listing order.
Result<std::vector<McpServerStatus>> mcp_connection_status(const McpQueryLimits& limits = {});

/// Whether ~/.claude.json holds mcpServers.korvane and ~/.claude/CLAUDE.md holds the
/// instruction block's start marker. Never fails.
bool mcp_already_configured();

/// korvane-mcp beside the running executable (not checked for existence).
Result<std::string> mcp_cli_path();

/// The connection rule for one trimmed output line.
bool reports_connected(std::string_view line);

}  // namespace korvane::commands
