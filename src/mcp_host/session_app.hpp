#pragma once
// The host's application handle over the session core: events go to the application's event
// sink, the session tools to orchestration over its registry.
#include <memory>

#include "mcp_host/host_app.hpp"
#include "session/events.hpp"
#include "session/registry.hpp"

namespace korvane::mcp_host {

class SessionHostApp final : public HostApp {
 public:
  SessionHostApp(session::Registry registry, std::shared_ptr<session::EventSink> events);

  /// The sink drops what it cannot deliver, so emitting never fails here.
  Result<void> emit(std::string_view event, const json::Value& payload) override;
  json::Value list_sessions(const std::optional<std::string>& caller) override;
  Result<json::Value> read_session(const std::string& id) override;
  Result<json::Value> send_to_session(const std::string& id, const std::string& text, bool submit,
                                      const std::optional<std::string>& caller) override;
  Result<json::Value> wait_for_session(const std::string& id, std::uint64_t timeout_secs) override;
  std::optional<std::string> session_cwd(const std::string& id) override;

 private:
  const session::Registry registry_;
  const std::shared_ptr<session::EventSink> events_;
};

}  // namespace korvane::mcp_host
