#include "mcp_host/dispatch.hpp"

#include <chrono>

#include "base/proc.hpp"
#include "desktop/capture.hpp"
#include "desktop/input.hpp"
#include "desktop/ocr.hpp"
#include "desktop/template_library.hpp"
#include "desktop/text_search.hpp"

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

RpcResponse run(HostApp& app, const rpc::OpenMarkdown& r) {
  return emitted(app, "mcp://open-markdown", Value{{"path", r.path}, {"sessionId", text_or_null(r.session_id)}},
                 std::nullopt);
}

RpcResponse run(HostApp& app, const rpc::OpenDevPreview& r) {
  return emitted(app, "mcp://open-dev-preview",
                 Value{{"layout", text_or_null(r.layout)}, {"sessionId", text_or_null(r.session_id)}, {"url", r.url}},
                 std::nullopt);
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

RpcResponse run(HostApp& app, const rpc::SessionsList& r) {
  return RpcResponse::with_data(app.list_sessions(r.session_id));
}
RpcResponse run(HostApp& app, const rpc::SessionRead& r) { return from(app.read_session(r.id)); }

RpcResponse run(HostApp& app, const rpc::SessionSend& r) {
  return from(app.send_to_session(r.id, r.text, r.submit.value_or(true), r.session_id));
}

RpcResponse run(HostApp& app, const rpc::SessionWait& r) {
  return from(app.wait_for_session(r.id, r.timeout_secs.value_or(kDefaultWaitSecs)));
}

// The desktop methods call one operation each on the request's handler thread; its JSON result is
// the reply's data and its error text the reply's error, unchanged. Their pictures go into the
// process's private folder: under fixed names in the shared temporary folder, another user could
// plant a link there first, or read the screen from them.
std::string button_or_left(const std::optional<std::string>& b) { return b ? *b : "left"; }

template <class Operation>
RpcResponse in_private_folder(Operation operation) {
  auto dir = desktop::private_folder();
  if (!dir) return RpcResponse::failure(std::move(dir.error()));
  return from(operation(*dir));
}

RpcResponse run(HostApp&, const rpc::Screenshot&) {
  return in_private_folder(
      [](const std::string& dir) { return desktop::screenshot(desktop::join_folder(dir, "korvane_screenshot.png")); });
}
RpcResponse run(HostApp&, const rpc::ScreenOcr&) {
  return in_private_folder([](const std::string& dir) { return desktop::screen_ocr(dir); });
}
RpcResponse run(HostApp&, const rpc::ScreenFindText& r) {
  return in_private_folder([&](const std::string& dir) { return desktop::screen_find_text(dir, r.query); });
}
RpcResponse run(HostApp&, const rpc::ScreenFindLearned& r) {
  return in_private_folder([&](const std::string& dir) { return desktop::screen_find_learned(dir, r.name); });
}
RpcResponse run(HostApp&, const rpc::ScreenLearn& r) {
  return in_private_folder(
      [&](const std::string& dir) { return desktop::screen_learn(dir, r.name, r.x, r.y, r.w, r.h); });
}
RpcResponse run(HostApp&, const rpc::ListLearned&) { return from(desktop::list_learned()); }
RpcResponse run(HostApp&, const rpc::Click& r) { return from(desktop::click(r.x, r.y, button_or_left(r.button))); }
RpcResponse run(HostApp&, const rpc::DoubleClick& r) { return from(desktop::double_click(r.x, r.y)); }
RpcResponse run(HostApp&, const rpc::MoveMouse& r) { return from(desktop::move_mouse(r.x, r.y)); }
RpcResponse run(HostApp&, const rpc::Drag& r) {
  return from(desktop::drag(r.x1, r.y1, r.x2, r.y2, button_or_left(r.button)));
}
RpcResponse run(HostApp&, const rpc::TypeText& r) { return from(desktop::type_text(r.text)); }
RpcResponse run(HostApp&, const rpc::KeyCombo& r) { return from(desktop::key_combo(r.combo)); }
RpcResponse run(HostApp&, const rpc::Scroll& r) { return from(desktop::scroll(r.x, r.y, r.dx, r.dy)); }

}  // namespace

std::vector<std::string> notification_argv(const std::string& title, const std::string& body) {
  return proc::notify_send_argv("korvane", title, body);
}

RpcResponse dispatch(HostApp& app, const RpcRequest& request) {
  return std::visit([&app](const auto& r) { return run(app, r); }, request);
}

}  // namespace korvane::mcp_host
