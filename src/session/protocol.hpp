#pragma once
// The records and enumerations in which the session core describes a session to the interface,
// the mobile bridge and the agents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/contract.hpp"

namespace korvane::session {

enum class SessionStatus : std::uint8_t { Starting, Running, AwaitingInput, AwaitingApproval, Error, Exited };
using agents::AgentKind;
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

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace korvane::session {

/// The description of one session, as the session commands return it.
struct SessionMeta {
  std::string id;
  std::string label;
  std::string cwd;
  SessionStatus status = SessionStatus::Starting;
  std::int64_t created_at = 0;
  std::optional<std::int32_t> exit_code;
  bool uses_cic = false;
  std::optional<std::string> cic_tab_id;
  std::optional<std::int64_t> last_cic_at_ms;
  std::optional<std::string> tokens;
  std::optional<std::uint32_t> context_pct;
  std::optional<std::string> parent_id;
  AgentKind agent_kind = AgentKind::Claude;
  std::optional<std::string> spawned_by;
  InputOrigin input_origin = InputOrigin::System;
};

/// The payload of "session://state".
struct StatusEvent {
  std::string id;
  SessionStatus status = SessionStatus::Starting;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> approval_tool;
  InputOrigin input_origin = InputOrigin::System;
  bool uses_cic = false;
  std::optional<std::string> cic_tab_id;
  std::optional<std::int64_t> last_cic_at_ms;
  std::optional<std::string> tokens;
  std::optional<std::uint32_t> context_pct;
};

/// The argument "args" of session_create.
struct CreateSessionArgs {
  std::string cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> label;
  std::vector<std::string> claude_args;
  std::optional<std::string> command;
  std::optional<AgentKind> agent_kind;
  std::optional<std::string> spawned_by;  ///< lowercase hyphenated UUID text once read
  std::optional<std::string> parent_id;   ///< lowercase hyphenated UUID text once read
};

/// Compact JSON text, keys in declared order (id first).
std::string to_json(const SessionMeta& m);
/// The generic-value form: the same keys, which a generic value keeps in byte order.
nlohmann::json to_value(const SessionMeta& m);
/// Compact JSON text, keys in declared order.
std::string to_json(const StatusEvent& e);

}  // namespace korvane::session

namespace korvane::session {

/// Reads the "args" of session_create from an already-parsed value (object or nine-element
/// array). The error text has no position; the dispatcher puts its own lead-in before it.
Result<CreateSessionArgs> read_create_session_args(const nlohmann::json& args);
/// Reads an AgentKind: "codex", {"codex": null}; null is absent.
Result<std::optional<AgentKind>> read_agent_kind(const nlohmann::json& v);
/// Reads an InputOrigin: "human", {"human": null}; null is absent.
Result<std::optional<InputOrigin>> read_input_origin(const nlohmann::json& v);

}  // namespace korvane::session
