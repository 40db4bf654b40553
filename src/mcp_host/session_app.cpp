/*
 * Connects the host's application interface to the session core. Events are turned into JSON text
 * and handed to the shared sink; the session tools go to the orchestrate functions over the
 * registry held here, and what those return, errors included, is passed back unchanged.
 */
#include "mcp_host/session_app.hpp"

#include "session/orchestrate.hpp"

namespace korvane::mcp_host {
namespace {

// The view points into the caller's string, so it must not outlive `s`. An absent id stays absent
// instead of turning into an empty one.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

SessionHostApp::SessionHostApp(session::Registry registry, std::shared_ptr<session::EventSink> events)
    : registry_(std::move(registry)), events_(std::move(events)) {}

Result<void> SessionHostApp::emit(std::string_view event, const json::Value& payload) {
  events_->emit(event, json::to_string(payload));
  return ok();
}

json::Value SessionHostApp::list_sessions(const std::optional<std::string>& caller) {
  return orchestrate::list(registry_, view(caller));
}

Result<json::Value> SessionHostApp::read_session(const std::string& id) { return orchestrate::read(registry_, id); }

Result<json::Value> SessionHostApp::send_to_session(const std::string& id, const std::string& text, bool submit,
                                                    const std::optional<std::string>& caller) {
  return orchestrate::send(registry_, id, text, submit, view(caller));
}

Result<json::Value> SessionHostApp::wait_for_session(const std::string& id, std::uint64_t timeout_secs) {
  return orchestrate::wait(registry_, id, timeout_secs);
}

std::optional<std::string> SessionHostApp::session_cwd(const std::string& id) {
  return orchestrate::cwd_of(registry_, id);
}

}  // namespace korvane::mcp_host
