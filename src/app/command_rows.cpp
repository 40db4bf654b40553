// The rows of the command table, grouped by the component that holds their bodies.
#include "app/startup.hpp"
#include "app/workspace_rows.hpp"

namespace korvane::app {

namespace {

// In-app browser and dev-preview commands.
void add_devview_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"devview_picked", RunMode::Main, [](const Args& a) -> Reply {
                    auto info = a.json_value("info");
                    if (!info) return std::unexpected(info.error());
                    a.app().emit("devview://picked", json_text(*info));
                    return json_null();
                  }});
}

}  // namespace

std::vector<CommandRow> command_rows() {
  std::vector<CommandRow> rows;
  add_devview_rows(rows);
  add_workspace_rows(rows);
  return rows;
}

}  // namespace korvane::app
