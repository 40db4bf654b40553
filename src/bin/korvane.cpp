// korvane: the desktop application. No command-line arguments of its own.
#include <memory>

#include "app/agent_data_rows.hpp"
#include "app/app_handle.hpp"
#include "base/fd.hpp"
#include "mcp_host/server.hpp"
#include "mcp_host/session_app.hpp"
#include "mobile/ws_bridge.hpp"
#include "session/commands.hpp"
#include "shell/run.hpp"

int main() {
  // Before any door opens: every peer of the host and the bridge costs a descriptor.
  korvane::raise_open_file_limit();
  korvane::app::StartupServices services;
  korvane::app::add_usage_monitors(services);
  services.mcp_host = [](korvane::app::AppHandle app) {
    auto& sessions = app.sessions();
    korvane::mcp_host::spawn(std::make_shared<korvane::mcp_host::SessionHostApp>(sessions.registry, sessions.events));
  };
  services.mobile_bridge = [](korvane::app::AppHandle app) {
    korvane::mobile::ws_bridge::spawn(app.runtime(), app.sessions().registry);
  };
  return korvane::shell::run(services);
}
