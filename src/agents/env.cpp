/*
 * Turns the contract's variable names into environment pairs, passing the discovery file's native
 * path through text::lossy_utf8 because the pairs hold plain strings.
 */
#include "agents/env.hpp"

#include "agents/contract.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace korvane::agents {

std::filesystem::path socket_info_file() { return fs::config_dir() / "socket-info.json"; }

EnvPairs socket_info_env() {
  return {{std::string(contract::kSocketInfoVar), text::lossy_utf8(socket_info_file().native())}};
}

EnvPairs session_id_env(const std::string& session_id) { return {{std::string(contract::kSessionIdVar), session_id}}; }

}  // namespace korvane::agents
