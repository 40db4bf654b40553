#pragma once
#include <vector>

#include "app/command_table.hpp"

namespace korvane::app {

/// Appends the rows of the vision commands.
void add_vision_rows(std::vector<CommandRow>& rows);

}  // namespace korvane::app
