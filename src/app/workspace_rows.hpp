#pragma once
#include <vector>

#include "app/command_table.hpp"

namespace korvane::app {

/// Appends the rows of the file, git, plugin workspace and MCP registration commands.
void add_workspace_rows(std::vector<CommandRow>& rows);

}  // namespace korvane::app
