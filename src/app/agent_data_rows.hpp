#pragma once
#include <vector>

#include "app/command_table.hpp"

namespace korvane::app {

/// Appends the rows of the history and usage commands.
void add_agent_data_rows(std::vector<CommandRow>& rows);

}  // namespace korvane::app
