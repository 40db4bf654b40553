#pragma once
// The static file server of the mobile interface: one request per connection, files read whole
// from one folder.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "mobile/door.hpp"

namespace korvane::mobile::http_server {

/// KORVANE_DIST_MOBILE when set (any value), else "dist-mobile" beside the executable when it
/// exists, else the interface's build output in the source tree.
std::filesystem::path resolve_dist_mobile();

/// The Content-Type header for a file, by its extension (case-sensitive).
std::string_view content_type(const std::filesystem::path& file);

/// The file a request target names, relative to the folder: the query dropped, "/" mapped to
/// "mobile-plugin.html", empty and ".." segments removed. Empty when nothing is left.
std::string relative_target(std::string_view target);

/// The target of a request's first line: its second blank-separated word, "/" when there is none.
std::string_view request_target(std::string_view first_line);

}  // namespace korvane::mobile::http_server

namespace korvane::mobile {
struct Runtime;
}

namespace korvane::mobile::http_server {

/// How long a connection may take for its request head, and how many connections are held at
/// once (the oldest is closed to make room): the WebSocket port's rules, shorter in tests.
struct Limits {
  std::chrono::milliseconds head_deadline = door::kHeadDeadline;
  std::size_t max_connections = door::kMaxStrangers;
};

/// Serves every connection of the listening socket `listen_fd` (taken over) for the rest of the
/// run, as tasks of `rt`. Returns at once.
void serve(Runtime rt, int listen_fd, std::filesystem::path folder, Limits limits = {});

}  // namespace korvane::mobile::http_server
