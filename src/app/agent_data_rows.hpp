#pragma once
#include <vector>

#include "app/command_table.hpp"
#include "app/startup.hpp"

namespace korvane::app {

/// Appends the rows of the memory hub, librarian, history and usage commands.
void add_agent_data_rows(std::vector<CommandRow>& rows);

/// Fills the start-up hook's two usage-monitor services: the Claude monitor emits
/// "usage://updated", the Codex monitor "usage://codex", both through the application handle.
void add_usage_monitors(StartupServices& services);

}  // namespace korvane::app
