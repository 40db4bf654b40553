#pragma once
// The environment pairs through which every agent program learns where the MCP host's
// discovery file is and which session it runs in. Pure helpers: they read no running state.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvane::agents {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

/// The MCP host's discovery file: socket-info.json in korvane's published-files folder
/// (fs::config_dir). Computed afresh at each call.
std::filesystem::path socket_info_file();

/// Exactly one pair: KORVANE_SOCKET_INFO = socket_info_file() as text.
EnvPairs socket_info_env();

/// Exactly one pair: KORVANE_SESSION_ID = the id text unchanged.
EnvPairs session_id_env(const std::string& session_id);

}  // namespace korvane::agents
