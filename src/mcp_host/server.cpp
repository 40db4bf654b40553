/*
 * Opens the host's HTTP endpoint on loopback and connects it to the decoder and the dispatcher.
 * start_listener binds a port, publishes it with a fresh token in the discovery file, and hands
 * the socket to serve_listener. For a request, the handler decodes the body and dispatches the
 * result to the HostApp, or returns the decoder's message as the error.
 */
#include "mcp_host/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/token.hpp"

namespace korvane::mcp_host {
namespace {

void log_host_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

Result<void> write_discovery(const std::filesystem::path& info, const std::string& text) {
  std::error_code ec;
  // A bare file name has no parent to create; ec then stays clear.
  if (info.has_parent_path()) std::filesystem::create_directories(info.parent_path(), ec);
  if (ec) return fail(fs::os_error(ec.value()));
  // Written to a temporary file and renamed, so a reader never sees half a file; 0600 because
  // the token inside lets anyone who reads it drive the sessions.
  return fs::atomic_replace(info, text, {.mode = fs::ReplaceMode::HiddenSynced, .permissions = 0600});
}

}  // namespace

// dump() adds the token's quotes and any escapes; doubled braces print as one.
std::string discovery_text(std::uint16_t port, const std::string& token, std::uint32_t pid) {
  return fmt::format("{{\n  \"port\": {},\n  \"token\": {},\n  \"pid\": {}\n}}", port, nlohmann::json(token).dump(),
                     pid);
}

Result<Endpoint> start_listener(BodyHandler handler, const std::filesystem::path& info, ServeLimits limits) {
  auto token = std::make_shared<const std::string>(random_token());

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1024) != 0) {
    // Read before close, which may overwrite errno. The || chain stops at the first failing call,
    // so errno belongs to that one.
    const std::string err = fs::os_error(errno);
    if (listener >= 0) ::close(listener);
    log_host_line(fmt::format("[mcp-host] bind failed: {}", err));
    return fail("bind failed: " + err);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string err = fs::os_error(errno);
    ::close(listener);
    log_host_line(fmt::format("[mcp-host] local_addr: {}", err));
    return fail("local_addr: " + err);
  }
  const std::uint16_t port = ntohs(addr.sin_port);

  // Done after listen, so a client that reads the file can already connect. A failed write is only
  // logged and the server still starts.
  if (auto written = write_discovery(info, discovery_text(port, *token, static_cast<std::uint32_t>(::getpid())));
      !written)
    log_host_line(fmt::format("[mcp-host] info write failed: {}", written.error()));
  else log_host_line(fmt::format("[mcp-host] info written: {}", info.string()));
  log_host_line(fmt::format("[mcp-host] listening on 127.0.0.1:{}", port));

  serve_listener(listener, token, std::move(handler), limits);
  return Endpoint{port, *token};
}

}  // namespace korvane::mcp_host

#include "mcp_host/dispatch.hpp"
#include "mcp_host/env.hpp"
#include "mcp_host/request.hpp"

namespace korvane::mcp_host {

// The handler shares ownership of app, keeping it alive as long as the handler exists; app must
// not be null.
BodyHandler request_handler(std::shared_ptr<HostApp> app) {
  return [app = std::move(app)](std::string_view body) -> Result<RpcResponse> {
    auto request = decode_request(body);
    if (!request) return fail(std::move(request.error()));
    return dispatch(*app, *request);
  };
}

// The result can be dropped because start_listener has already logged its errors.
void spawn(std::shared_ptr<HostApp> app) { (void)start_listener(request_handler(std::move(app)), info_path()); }

}  // namespace korvane::mcp_host
