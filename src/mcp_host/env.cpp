#include "mcp_host/env.hpp"

#include <cstdlib>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace korvane::mcp_host {

std::filesystem::path info_path() { return fs::config_dir() / "socket-info.json"; }

std::string tmp_dir() {
  std::string t = text::lossy_utf8(fs::temp_dir().native());
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

EnvPairs pty_env() { return {{"KORVANE_SOCKET_INFO", text::lossy_utf8(info_path().native())}}; }

EnvPairs session_env(const std::string& session_id) { return {{"KORVANE_SESSION_ID", session_id}}; }

}  // namespace korvane::mcp_host
