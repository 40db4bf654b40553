// Reading the session records that arrive in requests.
#include <nlohmann/json.hpp>

#include "base/json/decode.hpp"
#include "base/uuid.hpp"
#include "session/protocol.hpp"

namespace korvane::session {

namespace {

// Built on the first call, which the language makes thread-safe, and alive until the program ends,
// so the reference may be kept. The texts must equal those of to_json_text(AgentKind), or a kind
// that was written could not be read back.
const json::Enum<AgentKind>& agent_kind_enum() {
  static const json::Enum<AgentKind> e{{"claude", AgentKind::Claude}, {"codex", AgentKind::Codex}};
  return e;
}

const json::Enum<InputOrigin>& input_origin_enum() {
  // The refusal message is tested with the names in this order: human, agent, system.
  static const json::Enum<InputOrigin> e{
      {"human", InputOrigin::Human}, {"agent", InputOrigin::Agent}, {"system", InputOrigin::System}};
  return e;
}

// A UUID as its lowercase hyphenated text: any form the UUID reader accepts names one session.
json::Decoded<std::string> as_uuid_text(json::Source& s) {
  // The last argument is the expectation quoted on a wrong type: the number 3 gives "invalid type:
  // integer `3`, expected a formatted UUID string".
  static const auto uuid =
      json::parsed_string<Uuid>([](std::string_view t) { return Uuid::parse(t); }, "a formatted UUID string");
  auto id = uuid(s);
  if (!id) return std::unexpected(std::move(id.error()));
  // The text is rebuilt from the parsed value, so an id given in uppercase compares equal to the
  // same id in lowercase.
  return id->to_string();
}

const json::Struct<CreateSessionArgs>& create_args_struct() {
  // The order of the entries is also the order of the array form: cwd is element one, parentId
  // element nine. A missing claudeArgs leaves the list empty, but a null one is refused, unlike a
  // null label.
  static const auto s = json::Struct<CreateSessionArgs>("CreateSessionArgs")
                            .required("cwd", &CreateSessionArgs::cwd, json::as_string)
                            .required("cols", &CreateSessionArgs::cols, json::as_u16)
                            .required("rows", &CreateSessionArgs::rows, json::as_u16)
                            .optional("label", &CreateSessionArgs::label, json::as_string)
                            .defaulted("claudeArgs", &CreateSessionArgs::claude_args, json::as_string_list)
                            .optional("command", &CreateSessionArgs::command, json::as_string)
                            .optional<AgentKind>("agentKind", &CreateSessionArgs::agent_kind,
                                                 [](json::Source& src) { return agent_kind_enum()(src); })
                            .optional("spawnedBy", &CreateSessionArgs::spawned_by, as_uuid_text)
                            .optional("parentId", &CreateSessionArgs::parent_id, as_uuid_text);
  return s;
}

}  // namespace

Result<CreateSessionArgs> read_create_session_args(const nlohmann::json& args) {
  return json::decode_value<CreateSessionArgs>(args, [](json::Source& s) { return create_args_struct()(s); });
}

// The result has two layers: a failed Result means a refused value, while a successful one may
// still hold an empty optional, which is how null arrives. Callers must check both.
Result<std::optional<AgentKind>> read_agent_kind(const nlohmann::json& v) {
  return json::decode_value<std::optional<AgentKind>>(
      v, json::optional<AgentKind>([](json::Source& s) { return agent_kind_enum()(s); }));
}

Result<std::optional<InputOrigin>> read_input_origin(const nlohmann::json& v) {
  return json::decode_value<std::optional<InputOrigin>>(
      v, json::optional<InputOrigin>([](json::Source& s) { return input_origin_enum()(s); }));
}

}  // namespace korvane::session
