#pragma once
// The records and enumerations in which the session core describes a session to the interface,
// the mobile bridge and the agents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::session {

enum class SessionStatus : std::uint8_t { Starting, Running, AwaitingInput, AwaitingApproval, Error, Exited };
enum class AgentKind : std::uint8_t { Claude, Codex };
enum class InputOrigin : std::uint8_t { Human, Agent, System };

/// JSON texts ("awaiting-input", "codex", "human").
std::string_view to_json_text(SessionStatus s);
std::string_view to_json_text(AgentKind k);
std::string_view to_json_text(InputOrigin o);
/// Diagnostic names ("AwaitingInput", "Codex", "Human").
std::string_view diagnostic_name(SessionStatus s);
std::string_view diagnostic_name(AgentKind k);
std::string_view diagnostic_name(InputOrigin o);

}  // namespace korvane::session
