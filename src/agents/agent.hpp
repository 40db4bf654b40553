#pragma once
// Which program runs for an agent kind, and what the agents' own configuration files must hold
// before a session starts. Preparation only helps: it never fails the session it serves.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/contract.hpp"
#include "base/result.hpp"

namespace korvane::agent {

/// KORVANE_CLAUDE_BIN / KORVANE_CODEX_BIN when set to valid text (empty included), else
/// "claude" / "codex".
std::string default_bin(agents::AgentKind kind);

/// Replaces a configuration file of the user's (fs::replace_user_file: a link is kept and its
/// target replaced, the permissions stay). The error names the step and the system's description.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

/// Registers korvane-mcp in ~/.codex/config.toml and trusts `cwd` there (codex); nothing for
/// claude. Reports what it did or skipped on standard error, one line each. Never fails.
/// Runs on the caller's thread.
void prepare(agents::AgentKind kind, const std::string& cwd);

/// Marks `cwd` as trusted in ~/.claude.json when the file exists and is a JSON object. Silent;
/// every failure leaves the file as it was.
void seed_claude_trust(const std::string& cwd);

/// Removes what a crash in the middle of rewriting ~/.claude.json, ~/.codex/config.toml or
/// ~/.claude/CLAUDE.md left beside them, including the fixed temporary names older builds used. Called once at start.
void remove_config_leftovers();

/// Where korvane-mcp is: beside the running program, else the command registered in
/// ~/.claude.json under mcpServers.korvane, else on PATH.
std::optional<std::filesystem::path> locate_korvane_mcp();

}  // namespace korvane::agent
