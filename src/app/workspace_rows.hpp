#pragma once
#include <vector>

#include "app/command_table.hpp"

namespace korvane::app {

/// Appends the rows of the file, git, plugin workspace, MCP registration and window commands.
void add_workspace_rows(std::vector<CommandRow>& rows);

}  // namespace korvane::app
