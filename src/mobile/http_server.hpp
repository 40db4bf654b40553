#pragma once
// The static file server of the mobile interface: one request per connection, files read whole
// from one folder.
#include <filesystem>
#include <string>
#include <string_view>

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

/// Serves every connection of the listening socket `listen_fd` (taken over) for the rest of the
/// run, as tasks of `rt`. Returns at once.
void serve(Runtime rt, int listen_fd, std::filesystem::path folder);

}  // namespace korvane::mobile::http_server
