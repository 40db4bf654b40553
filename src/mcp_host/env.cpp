/*
 * Passes paths and variable pairs on from the agents helpers; the one thing added is trimming the
 * temporary folder's text.
 */
#include "mcp_host/env.hpp"

#include <cstdlib>

#include "agents/env.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace korvane::mcp_host {

std::filesystem::path info_path() { return agents::socket_info_file(); }

std::string tmp_dir() {
  // Repeated slashes go too: "/t//" becomes "/t".
  std::string t = text::lossy_utf8(fs::temp_dir().native());
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

EnvPairs pty_env() { return agents::socket_info_env(); }

EnvPairs session_env(const std::string& session_id) { return agents::session_id_env(session_id); }

}  // namespace korvane::mcp_host
