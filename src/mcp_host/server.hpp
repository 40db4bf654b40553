#pragma once
// The host's listener on the IPv4 loopback address and its discovery file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "mcp_host/http.hpp"

namespace korvane::mcp_host {

class HostApp;

/// Where a started host listens.
struct Endpoint {
  std::uint16_t port = 0;
  std::string token;
};

/// The discovery file's text: pretty form, members port, token, pid in that order, no final
/// line break.
std::string discovery_text(std::uint16_t port, const std::string& token, std::uint32_t pid);

/// Makes the token, binds 127.0.0.1:0, writes the discovery file at `info` (0600) and starts
/// serving (serve_listener): one detached thread reads every connection, and each request is
/// carried out with `handler` on a handler thread. Failures are logged with the "[mcp-host]" prefix; only a failed bind
/// or local address ends the start (the error is returned), a failed file write does not.
Result<Endpoint> start_listener(BodyHandler handler, const std::filesystem::path& info, ServeLimits limits = {});

/// Decodes each body as an `RpcRequest` and carries it out against `app`.
BodyHandler request_handler(std::shared_ptr<HostApp> app);

/// Starts the host for the application at start-up, once: requests are decoded and carried
/// out against `app`, which every connection thread shares. Returns at once.
void spawn(std::shared_ptr<HostApp> app);

}  // namespace korvane::mcp_host
