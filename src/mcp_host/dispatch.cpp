#include "mcp_host/dispatch.hpp"

#include <chrono>
#include <type_traits>

#include "base/proc.hpp"

namespace korvane::mcp_host {
namespace {

using json::Value;

constexpr std::uint64_t kDefaultWaitSecs = 120;
// The notification program normally returns at once; one stuck on a missing notification
// service must not hold the agent's call for ever.
constexpr std::chrono::seconds kNotifyLimit{10};

Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

RpcResponse from(Result<Value> r) {
  if (!r) return RpcResponse::failure(std::move(r.error()));
  return RpcResponse::with_data(std::move(*r));
}

RpcResponse emitted(HostApp& app, std::string_view event, const Value& payload, std::optional<Value> data) {
  if (auto e = app.emit(event, payload); !e) return RpcResponse::failure(std::move(e.error()));
  return data ? RpcResponse::with_data(std::move(*data)) : RpcResponse::success();
}

RpcResponse run(HostApp&, const rpc::Ping&) { return RpcResponse::with_data(Value{{"pong", true}}); }

RpcResponse run(HostApp& app, const rpc::Notify& n) {
  // Shown at once; neither a missing program nor its failure changes the reply.
  (void)proc::run({.argv = notification_argv(n.title, n.body), .timeout = kNotifyLimit});
  (void)app.emit("mcp://notify", Value{{"body", n.body}, {"title", n.title}});
  return RpcResponse::success();
}

// The Markdown viewer and the dev preview arrive with a later piece of work. Until then the
// interface would take the request and show nothing, so the agent is told instead of being
// answered a success for a file nobody sees.
RpcResponse run(HostApp&, const rpc::OpenMarkdown&) {
  return RpcResponse::failure("open_markdown: the Markdown viewer is not available in this build yet");
}

RpcResponse run(HostApp&, const rpc::OpenDevPreview&) {
  return RpcResponse::failure("open_dev_preview: the dev preview is not available in this build yet");
}

RpcResponse run(HostApp& app, const rpc::SessionSpawn& r) {
  // The new session inherits the caller's folder unless the agent named one (even "").
  std::optional<std::string> cwd = r.cwd;
  if (!cwd && r.session_id) cwd = app.session_cwd(*r.session_id);
  const Value payload = {{"agent", text_or_null(r.agent)},
                         {"codexFullAccess", r.codex_full_access ? Value(*r.codex_full_access) : Value(nullptr)},
                         {"cwd", text_or_null(cwd)},
                         {"label", text_or_null(r.label)},
                         {"spawnedBy", text_or_null(r.session_id)}};
  return emitted(app, "mcp://spawn-session", payload,
                 Value{{"note", "起動を要求しました。id は sessions_list で確認してください。"}, {"spawned", true}});
}

RpcResponse run(HostApp& app, const rpc::SessionKill& r) {
  if (r.session_id && *r.session_id == r.id) return RpcResponse::failure("自分自身は kill できません");
  return emitted(app, "mcp://kill-session", Value{{"id", r.id}}, Value{{"id", r.id}, {"killed", true}});
}

RpcResponse run(HostApp& app, const rpc::SessionsList& r) { return RpcResponse::with_data(app.list_sessions(r.session_id)); }
RpcResponse run(HostApp& app, const rpc::SessionRead& r) { return from(app.read_session(r.id)); }

RpcResponse run(HostApp& app, const rpc::SessionSend& r) {
  return from(app.send_to_session(r.id, r.text, r.submit.value_or(true), r.session_id));
}

RpcResponse run(HostApp& app, const rpc::SessionWait& r) {
  return from(app.wait_for_session(r.id, r.timeout_secs.value_or(kDefaultWaitSecs)));
}

// The desktop methods arrive with a later piece of work; until then they answer a failure
// that names the method, so an agent learns which tool is missing.
template <class T>
RpcResponse run(HostApp&, const T&) {
  RpcRequest request{T{}};
  return RpcResponse::failure(std::string(method_name(request)) + ": desktop tools are not available in this build yet");
}

}  // namespace

std::vector<std::string> notification_argv(const std::string& title, const std::string& body) {
  // "--" so that a title or body beginning with "-" is shown, not read as an option.
  return {"notify-send", "--app-name=korvane", "--", title, body};
}

RpcResponse dispatch(HostApp& app, const RpcRequest& request) {
  return std::visit([&app](const auto& r) { return run(app, r); }, request);
}

}  // namespace korvane::mcp_host
