#pragma once
// The host's side of the loopback protocol: one HTTP/1.1 request per connection, refused
// early for a wrong method or token, answered with one `RpcResponse`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::mcp_host {

/// The reply body of every request: {"ok"} with "error" on failure and "data" with a result,
/// written in that order (never sorted, never null placeholders).
struct RpcResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<nlohmann::json> data;

  static RpcResponse success() { return {true, std::nullopt, std::nullopt}; }
  static RpcResponse with_data(nlohmann::json data) { return {true, std::nullopt, std::move(data)}; }
  static RpcResponse failure(std::string error) { return {false, std::move(error), std::nullopt}; }
};

/// Compact JSON, members in the order ok, error, data; non-ASCII written as it is.
std::string encode(const RpcResponse& r);

/// Turns a request body into the reply: decoding and carrying out. A decoding failure is
/// returned as the error text (without the "parse: " lead-in), which becomes a 400 refusal.
using BodyHandler = std::function<Result<RpcResponse>(std::string_view body)>;

/// How long a client may take and how many are read at once.
struct ServeLimits {
  /// For the request line and the headers, from the first read. korvane-mcp sends its whole
  /// request at once, so a client still short of a head after this is idle or hostile.
  std::chrono::milliseconds head_deadline = std::chrono::seconds(5);
  /// For the body, once the headers are in.
  std::chrono::milliseconds body_deadline = std::chrono::seconds(30);
  /// Connections whose head or body is being read at the same time. At the cap the oldest
  /// connection that has not shown the token is closed to make room; only when every one has,
  /// further clients wait in the listen queue.
  std::size_t max_connections = 512;
};

/// Serves one accepted connection to its end on the calling thread, handler included. Takes
/// ownership of `fd`. Reading the head and the body each has a deadline.
/// Errors: the I/O fault that ended the connection (read error, a line that is not UTF-8,
/// end of stream inside the body, a failed write).
Result<void> handle_conn(int fd, const std::string& token, const BodyHandler& handle, ServeLimits limits = {});

/// Writes the head and then the body of a reply with the given status. The caller keeps `fd`.
Result<void> write_response(int fd, std::uint16_t status, const RpcResponse& r);

/// Serves every connection of the listening IPv4 socket `listener` (taken over) for the rest of
/// the run: one thread reads the heads and bodies of all of them, a bounded number at a time;
/// each request whose body is in is then carried out and answered on a handler thread of its
/// own. Returns at once.
void serve_listener(int listener, std::shared_ptr<const std::string> token, BodyHandler handle,
                    ServeLimits limits = {});

/// The Content-Length rule: an unsigned decimal number with one optional leading "+"; any
/// other text, or a number beyond 64 bits, counts as 0.
std::uint64_t parse_content_length(std::string_view value);

}  // namespace korvane::mcp_host
