/*
 * Turns session records and their enumerations into JSON text, JSON values and diagnostic names.
 * The enumeration functions return views of string literals, so their results never dangle. The
 * record writers put the lowercase texts under camelCase keys, pass members that may be absent
 * through opt, and serialise through compact when the result is text. A StatusEvent has its own
 * list of keys, separate from that of SessionMeta, so a change to a key they share must be made in
 * both.
 */
#include "session/protocol.hpp"

#include <nlohmann/json.hpp>

namespace korvane::session {

std::string_view to_json_text(SessionStatus s) {
  switch (s) {
    case SessionStatus::Starting:
      return "starting";
    case SessionStatus::Running:
      return "running";
    case SessionStatus::AwaitingInput:
      return "awaiting-input";
    case SessionStatus::AwaitingApproval:
      return "awaiting-approval";
    case SessionStatus::Error:
      return "error";
    case SessionStatus::Exited:
      return "exited";
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer; it matches
  // the default status of the records. Without a default label, compilers can still warn about an
  // enumerator the switch lacks.
  return "starting";
}

std::string_view diagnostic_name(SessionStatus s) {
  switch (s) {
    case SessionStatus::Starting:
      return "Starting";
    case SessionStatus::Running:
      return "Running";
    case SessionStatus::AwaitingInput:
      return "AwaitingInput";
    case SessionStatus::AwaitingApproval:
      return "AwaitingApproval";
    case SessionStatus::Error:
      return "Error";
    case SessionStatus::Exited:
      return "Exited";
  }
  return "Starting";
}

std::string_view to_json_text(AgentKind k) {
  switch (k) {
    case AgentKind::Claude:
      return "claude";
    case AgentKind::Codex:
      return "codex";
  }
  return "claude";
}

std::string_view diagnostic_name(AgentKind k) {
  switch (k) {
    case AgentKind::Claude:
      return "Claude";
    case AgentKind::Codex:
      return "Codex";
  }
  return "Claude";
}

std::string_view to_json_text(InputOrigin o) {
  switch (o) {
    case InputOrigin::Human:
      return "human";
    case InputOrigin::Agent:
      return "agent";
    case InputOrigin::System:
      return "system";
  }
  return "system";
}

std::string_view diagnostic_name(InputOrigin o) {
  switch (o) {
    case InputOrigin::Human:
      return "Human";
    case InputOrigin::Agent:
      return "Agent";
    case InputOrigin::System:
      return "System";
  }
  return "System";
}

namespace {

// J cannot be deduced from the argument, so callers name it. An empty optional becomes null
// instead of dropping its key: an absent exit code gives null, while an exit code of 0 stays 0.
template <class J, class T>
J opt(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// Both forms are built from one list of members, so their keys and values cannot drift apart.
template <class J>
J meta_value(const SessionMeta& m) {
  // With ordered_json the order of these assignments is the order of the keys in the text, so
  // moving a line changes the output.
  J j = J::object();
  j["id"] = m.id;
  j["label"] = m.label;
  j["cwd"] = m.cwd;
  j["status"] = to_json_text(m.status);
  j["createdAt"] = m.created_at;
  j["exitCode"] = opt<J>(m.exit_code);
  j["usesCic"] = m.uses_cic;
  j["cicTabId"] = opt<J>(m.cic_tab_id);
  j["lastCicAtMs"] = opt<J>(m.last_cic_at_ms);
  j["tokens"] = opt<J>(m.tokens);
  j["contextPct"] = opt<J>(m.context_pct);
  j["parentId"] = opt<J>(m.parent_id);
  j["agentKind"] = to_json_text(m.agent_kind);
  j["spawnedBy"] = opt<J>(m.spawned_by);
  j["inputOrigin"] = to_json_text(m.input_origin);
  return j;
}

template <class J>
std::string compact(const J& j) {
  // Indent -1 keeps the text on one line, and false leaves non-ASCII characters as UTF-8. The
  // replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string to_json(const SessionMeta& m) { return compact(meta_value<nlohmann::ordered_json>(m)); }

nlohmann::json to_value(const SessionMeta& m) { return meta_value<nlohmann::json>(m); }

std::string to_json(const StatusEvent& e) {
  using J = nlohmann::ordered_json;
  J j = J::object();
  j["id"] = e.id;
  j["status"] = to_json_text(e.status);
  j["exitCode"] = opt<J>(e.exit_code);
  j["approvalTool"] = opt<J>(e.approval_tool);
  j["inputOrigin"] = to_json_text(e.input_origin);
  j["usesCic"] = e.uses_cic;
  j["cicTabId"] = opt<J>(e.cic_tab_id);
  j["lastCicAtMs"] = opt<J>(e.last_cic_at_ms);
  j["tokens"] = opt<J>(e.tokens);
  j["contextPct"] = opt<J>(e.context_pct);
  return compact(j);
}

}  // namespace korvane::session
