#pragma once
// The methods the host answers: each tool of mcp_tools::tools() with its handler, and "ping".
#include <span>
#include <string_view>

#include "mcp_host/host_app.hpp"
#include "mcp_host/http.hpp"
#include "mcp_tools/args.hpp"

namespace korvane::mcp_host {

/// Whether a handler reads the caller's "session_id", which korvane-mcp adds on some routes:
/// decoded (a string or null) when read, passed over like any undeclared member when ignored.
enum class Caller { Ignored, Read };

/// One method: its wire name (a tool's, or "ping", which has no parameters) and its handler,
/// which runs on the request's handler thread with the parameters decoded by their types.
struct Method {
  std::string_view name;
  Caller caller;
  RpcResponse (*run)(HostApp& app, const mcp_tools::Args& args);
};

/// Every method, in the order the decoder's messages list them. Static; safe on any thread.
std::span<const Method> methods();

}  // namespace korvane::mcp_host
