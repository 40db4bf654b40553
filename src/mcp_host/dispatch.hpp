#pragma once
// Carries out one decoded host request on the calling connection thread.
#include <string>
#include <string_view>
#include <vector>

#include "mcp_host/host_app.hpp"
#include "mcp_host/http.hpp"
#include "mcp_host/request.hpp"

namespace korvane::mcp_host {

/// The reply to one request. Never fails otherwise: every failure is {"ok": false, "error"}.
/// Blocks for as long as the method takes (a submitted send 1.5 s, a wait up to its limit).
RpcResponse dispatch(HostApp& app, const RpcRequest& request);

/// The argument list of the desktop notification for `notify`: an argv, never a shell line.
std::vector<std::string> notification_argv(const std::string& title, const std::string& body);

}  // namespace korvane::mcp_host
