#pragma once
#include <vector>

#include "app/command_table.hpp"

namespace korvane::app {

/// Appends the rows of the audio commands.
void add_audio_rows(std::vector<CommandRow>& rows);

}  // namespace korvane::app
