#pragma once
// The rows of the in-app browser and the dev preview.
#include <vector>

#include "app/command_table.hpp"
#include "desktop/webviews.hpp"

namespace korvane::app {

void add_webview_rows(std::vector<CommandRow>& rows);

namespace decode {
/// {x, y, w, h} of numbers (other keys ignored), or an array of exactly four numbers.
Result<desktop::Bounds> bounds(const nlohmann::json& v);
}  // namespace decode

}  // namespace korvane::app
