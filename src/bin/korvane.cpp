// korvane: the desktop application. No command-line arguments of its own.
#include <memory>

#include "agent_data/codex_usage.hpp"
#include "agent_data/usage.hpp"
#include "app/app_handle.hpp"
#include "mcp_host/server.hpp"
#include "mcp_host/session_app.hpp"
#include "mobile/ws_bridge.hpp"
#include "session/commands.hpp"
#include "shell/run.hpp"

int main() {
  korvane::app::StartupServices services;
  services.usage_monitor = [](korvane::app::AppHandle app) {
    korvane::usage::MonitorDeps deps;
    // The session core's event door holds the application weakly: the monitor lives on the runtime
    // that the application owns.
    deps.emit = [events = app.sessions().events](const korvane::usage::UsageEvent& e) {
      events->emit("usage://updated", korvane::usage::to_json(e));
    };
    korvane::usage::spawn(app.runtime(), std::move(deps));
  };
  services.codex_usage_monitor = [](korvane::app::AppHandle app) {
    korvane::codex_usage::MonitorDeps deps;
    deps.emit = [events = app.sessions().events](const korvane::usage::UsageEvent& e) {
      events->emit("usage://codex", korvane::usage::to_json(e));
    };
    korvane::codex_usage::spawn(app.runtime(), std::move(deps));
  };
  services.mcp_host = [](korvane::app::AppHandle app) {
    auto& sessions = app.sessions();
    korvane::mcp_host::spawn(
        std::make_shared<korvane::mcp_host::SessionHostApp>(sessions.registry, sessions.events));
  };
  services.mobile_bridge = [](korvane::app::AppHandle app) {
    korvane::mobile::ws_bridge::spawn(app.runtime(), app.sessions().registry);
  };
  return korvane::shell::run(services);
}
