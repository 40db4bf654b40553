#pragma once
// The rows of the desktop Chrome: its windows and tabs, the relaunch with the DevTools port,
// the DevTools listing and tab pictures, and its bookmarks.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/command_table.hpp"

namespace korvane::cdp {
class Client;
}

namespace korvane::app {

void add_chrome_rows(std::vector<CommandRow>& rows);

/// The DevTools client of the application's runtime: one per runtime, with its connection cache.
std::shared_ptr<cdp::Client> devtools_client(Runtime& runtime);

/// The DevTools port: 9222, unless KORVANE_CDP_PORT names another (for tests of our own).
std::uint16_t devtools_port();

}  // namespace korvane::app
