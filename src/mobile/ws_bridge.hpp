#pragma once
// The mobile bridge: a token-protected WebSocket server through which a mobile client lists the
// sessions, attaches to one, types into it and reads and writes plugin files, beside the small
// HTTP server of the mobile interface.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "mobile/sessions.hpp"
#include "session/registry.hpp"
#include "session/runtime.hpp"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace korvane::mobile {

/// Where the bridge's tasks run: the shared task runtime and its blocking pool. Both outlive
/// the bridge (they live for the whole run).
struct Runtime {
  boost::asio::io_context& tasks;
  boost::asio::thread_pool& blocking;

  static Runtime of(session::Runtime& rt) { return {rt.io(), rt.blocking()}; }
};

namespace ws_bridge {

/// "0.0.0.0:0" when KORVANE_WS_BIND is exactly "0.0.0.0" or "all", else "127.0.0.1:0".
std::string bind_addr();

/// Writes ~/.config/korvane/mobile-info.json (owner-only, also over an older file); failures
/// are reported on standard error only.
void write_info(std::uint16_t port, std::uint16_t http_port, const std::string& token);

/// The ports the bridge got.
struct Listening {
  std::uint16_t port = 0;
  std::uint16_t http_port = 0;  ///< 0 when the mobile interface is not served
};

/// Binds the WebSocket and HTTP listeners, starts the HTTP server, writes the connection file and
/// starts the accept loop, all on `rt`. Fails (after its diagnostic line) only when the WebSocket
/// listener cannot be set up. Any thread.
Result<Listening> start(Runtime rt, std::shared_ptr<const SessionDirectory> sessions,
                        std::shared_ptr<const std::string> token);

/// Makes the run's token and starts the bridge as a task of `rt`; returns at once and never fails
/// (later failures are reported on standard error). Called once, from the start-up hook.
void spawn(Runtime rt, std::shared_ptr<const SessionDirectory> sessions);

/// spawn over the application's runtime and session registry.
void spawn(session::Runtime& rt, session::Registry registry);

}  // namespace ws_bridge
}  // namespace korvane::mobile
