#pragma once
// What the in-app MCP host needs of the application: events to the interface and the session
// core's orchestration. The application implements it over its session registry and event
// sink; tests implement it over theirs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::mcp_host {

/// Every member may be called from any connection thread, several at once.
class HostApp {
 public:
  virtual ~HostApp() = default;
  /// Sends an event with its payload to every webview. Error: the shell's text.
  virtual Result<void> emit(std::string_view event, const json::Value& payload) = 0;
  /// {"sessions": [...]}, the caller's own flagged. Never fails.
  virtual json::Value list_sessions(const std::optional<std::string>& caller) = 0;
  /// The session's screen as text with its agent, label and status.
  virtual Result<json::Value> read_session(const std::string& id) = 0;
  /// Types `text` into the session and, with `submit`, a carriage return 1.5 s later.
  virtual Result<json::Value> send_to_session(const std::string& id, const std::string& text, bool submit,
                                              const std::optional<std::string>& caller) = 0;
  /// Blocks until the session settles or `timeout_secs` (capped at 600) pass.
  virtual Result<json::Value> wait_for_session(const std::string& id, std::uint64_t timeout_secs) = 0;
  /// The working folder of the session with that id text, if there is one.
  virtual std::optional<std::string> session_cwd(const std::string& id) = 0;
};

}  // namespace korvane::mcp_host
