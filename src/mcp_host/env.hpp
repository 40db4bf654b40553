#pragma once
// The environment the in-app MCP host gives to agent programs, and where it writes its
// discovery file. Pure helpers: they read no state of the host.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "agents/env.hpp"

namespace korvane::mcp_host {

using EnvPairs = agents::EnvPairs;

/// HOME taken as a path (also when empty), or the temporary folder when HOME is unset, joined
/// with ".config/korvane/socket-info.json". Computed afresh at each call.
std::filesystem::path info_path();

/// The temporary folder as text, lossy UTF-8, without trailing "/" ("/" gives "").
std::string tmp_dir();

/// Exactly one pair: KORVANE_SOCKET_INFO = the discovery file's full path.
EnvPairs pty_env();

/// Exactly one pair: KORVANE_SESSION_ID = the id text unchanged.
EnvPairs session_env(const std::string& session_id);

}  // namespace korvane::mcp_host
