#pragma once
// `RpcRequest`: the body of one host request, a method and its parameters.
#include <string_view>

#include "base/result.hpp"
#include "mcp_host/methods.hpp"
#include "mcp_tools/args.hpp"

namespace korvane::mcp_host {

/// One decoded request: one of methods() and its parameters as its tool declares them (and
/// "session_id" when the handler reads the caller).
struct RpcRequest {
  const Method* method = nullptr;
  mcp_tools::Args params;
};

/// The wire name of a request's method ("session_send").
std::string_view method_name(const RpcRequest& r);

/// Decodes a request body: the object form {"method", "params"} in either order, or the
/// array form [method, params]. Error: the reader's description and position
/// ("missing field `params` at line 1 column 25"). Pure; safe on any thread.
Result<RpcRequest> decode_request(std::string_view body);

}  // namespace korvane::mcp_host
