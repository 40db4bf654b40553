/*
 * Turns one decoded request into a call on the app or on a desktop operation and wraps the outcome
 * as a reply. The request already points at its row of the method table, so dispatch() just runs
 * that row's handler with the request's parameters. Handlers mainly emit an event to the app, pass
 * on the app's answer about a session, or run a desktop operation; those that take pictures first
 * obtain the private folder. Failures come back as Result values, which a few small helpers turn
 * into failure replies. No mutable state is kept here between requests.
 */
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
using mcp_tools::Args;

// Seconds that session_wait passes on when the request has no timeout_secs; a given 0 stays 0.
constexpr std::uint64_t kDefaultWaitSecs = 120;
// The notification program normally returns at once; one stuck on a missing notification
// service must not hold the agent's call for ever.
constexpr std::chrono::seconds kNotifyLimit{10};

// Keeps the key of an absent text in the payload, with null as its value. An empty string stays
// "", so the receiver can tell "not given" from "given as empty".
Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

// Takes the result by value so that its error or its data can be moved into the reply.
RpcResponse from(Result<Value> r) {
  if (!r) return RpcResponse::failure(std::move(r.error()));
  return RpcResponse::with_data(std::move(*r));
}

// Emits first and looks at `data` only when that worked, so a failed emit cannot carry a success
// reply's data. nullopt gives the bare {"ok":true}.
RpcResponse emitted(HostApp& app, std::string_view event, const Value& payload, std::optional<Value> data) {
  if (auto e = app.emit(event, payload); !e) return RpcResponse::failure(std::move(e.error()));
  return data ? RpcResponse::with_data(std::move(*data)) : RpcResponse::success();
}

// The desktop methods call one operation each on the request's handler thread; its JSON result is
// the reply's data and its error text the reply's error, unchanged. Their pictures go into the
// process's private folder: under fixed names in the shared temporary folder, another user could
// plant a link there first, or read the screen from them.
std::string button_or_left(const Args& a) { return a.opt_text("button").value_or("left"); }

// Runs `operation` with the folder's path. When the folder cannot be had, its error is the reply
// and the operation does not run, so no picture is written elsewhere. The operation is called
// before this returns, which is why the handlers' lambdas may capture their arguments by
// reference.
template <class Operation>
RpcResponse in_private_folder(Operation operation) {
  auto dir = desktop::private_folder();
  if (!dir) return RpcResponse::failure(std::move(dir.error()));
  return from(operation(*dir));
}

// Waits for the program, up to kNotifyLimit, before it emits the event; a hanging program
// therefore delays both the event and the reply.
RpcResponse notify(HostApp& app, const Args& a) {
  const std::string& title = a.text("title");
  const std::string& body = a.text("body");
  // Shown at once; neither a missing program nor its failure changes the reply.
  (void)proc::run({.argv = notification_argv(title, body), .timeout = kNotifyLimit});
  (void)app.emit("mcp://notify", Value{{"body", body}, {"title", title}});
  return RpcResponse::success();
}

// Asks the app for a new session through an event and does not wait for it to start. The reply
// thus has no id, and its note sends the agent to sessions_list.
RpcResponse session_spawn(HostApp& app, const Args& a) {
  const auto caller = a.opt_text("session_id");
  // The new session inherits the caller's folder unless the agent named one (even "").
  std::optional<std::string> cwd = a.opt_text("cwd");
  // A cwd of "" counts as given and skips the lookup. If the app knows no folder for the caller,
  // cwd stays empty and goes out as null.
  if (!cwd && caller) cwd = app.session_cwd(*caller);
  const auto full_access = a.opt_flag("codex_full_access");
  // codexFullAccess has three states: true, false, and null when the agent said nothing.
  const Value payload = {{"agent", text_or_null(a.opt_text("agent"))},
                         {"codexFullAccess", full_access ? Value(*full_access) : Value(nullptr)},
                         {"cwd", text_or_null(cwd)},
                         {"label", text_or_null(a.opt_text("label"))},
                         {"spawnedBy", text_or_null(caller)}};
  return emitted(app, "mcp://spawn-session", payload,
                 Value{{"note", "起動を要求しました。id は sessions_list で確認してください。"}, {"spawned", true}});
}

// "killed" in the reply means that the event was emitted; whether the id exists is not looked up
// here.
RpcResponse session_kill(HostApp& app, const Args& a) {
  const std::string& id = a.text("id");
  const auto caller = a.opt_text("session_id");
  // Refused before the event goes out. The ids are compared exactly, so caller "A" may kill "a",
  // and without a session_id there is nothing to compare.
  if (caller && *caller == id) return RpcResponse::failure("自分自身は kill できません");
  return emitted(app, "mcp://kill-session", Value{{"id", id}}, Value{{"id", id}, {"killed", true}});
}

// One row per method, in the order the decoder's messages list them; each name but "ping" is a
// tool of mcp_tools::tools(), whose parameters the handler reads.
constexpr Method kMethods[] = {
    {"open_markdown", Caller::Read,
     [](HostApp& app, const Args& a) {
       // Rows whose handler reads session_id are marked Caller::Read, the others Caller::Ignored;
       // keep the mark and the handler in step when changing a row.
       return emitted(app, "mcp://open-markdown",
                      Value{{"path", a.text("path")}, {"sessionId", text_or_null(a.opt_text("session_id"))}},
                      std::nullopt);
     }},
    {"open_dev_preview", Caller::Read,
     [](HostApp& app, const Args& a) {
       return emitted(app, "mcp://open-dev-preview",
                      Value{{"layout", text_or_null(a.opt_text("layout"))},
                            {"sessionId", text_or_null(a.opt_text("session_id"))},
                            {"url", a.text("url")}},
                      std::nullopt);
     }},
    {"notify", Caller::Ignored, notify},
    {"ping", Caller::Ignored,
     [](HostApp&, const Args&) {
       return RpcResponse::with_data(Value{{"pong", true}});
     }},
    {"sessions_list", Caller::Read,
     [](HostApp& app, const Args& a) { return RpcResponse::with_data(app.list_sessions(a.opt_text("session_id"))); }},
    {"session_read", Caller::Ignored, [](HostApp& app, const Args& a) { return from(app.read_session(a.text("id"))); }},
    {"session_send", Caller::Read,
     [](HostApp& app, const Args& a) {
       // The text is submitted unless the agent passes submit as false.
       return from(app.send_to_session(a.text("id"), a.text("text"), a.opt_flag("submit").value_or(true),
                                       a.opt_text("session_id")));
     }},
    {"session_spawn", Caller::Read, session_spawn},
    {"session_wait", Caller::Ignored,
     [](HostApp& app, const Args& a) {
       return from(app.wait_for_session(a.text("id"), a.opt_u64("timeout_secs").value_or(kDefaultWaitSecs)));
     }},
    {"session_kill", Caller::Read, session_kill},
    {"screenshot", Caller::Ignored,
     [](HostApp&, const Args&) {
       // screenshot() takes the full path of its picture, so the file name is chosen here; the
       // other picture operations get the folder.
       return in_private_folder([](const std::string& dir) {
         return desktop::screenshot(desktop::join_folder(dir, "korvane_screenshot.png"));
       });
     }},
    {"screen_ocr", Caller::Ignored,
     [](HostApp&, const Args&) {
       return in_private_folder([](const std::string& dir) { return desktop::screen_ocr(dir); });
     }},
    {"screen_find_text", Caller::Ignored,
     [](HostApp&, const Args& a) {
       return in_private_folder(
           [&](const std::string& dir) { return desktop::screen_find_text(dir, a.text("query")); });
     }},
    {"screen_find_learned", Caller::Ignored,
     [](HostApp&, const Args& a) {
       return in_private_folder(
           [&](const std::string& dir) { return desktop::screen_find_learned(dir, a.text("name")); });
     }},
    {"screen_learn", Caller::Ignored,
     [](HostApp&, const Args& a) {
       return in_private_folder([&](const std::string& dir) {
         return desktop::screen_learn(dir, a.text("name"), a.i32("x"), a.i32("y"), a.i32("w"), a.i32("h"));
       });
     }},
    {"list_learned", Caller::Ignored, [](HostApp&, const Args&) { return from(desktop::list_learned()); }},
    {"click", Caller::Ignored,
     [](HostApp&, const Args& a) { return from(desktop::click(a.i32("x"), a.i32("y"), button_or_left(a))); }},
    {"double_click", Caller::Ignored,
     [](HostApp&, const Args& a) { return from(desktop::double_click(a.i32("x"), a.i32("y"))); }},
    {"move_mouse", Caller::Ignored,
     [](HostApp&, const Args& a) { return from(desktop::move_mouse(a.i32("x"), a.i32("y"))); }},
    {"drag", Caller::Ignored,
     [](HostApp&, const Args& a) {
       return from(desktop::drag(a.i32("x1"), a.i32("y1"), a.i32("x2"), a.i32("y2"), button_or_left(a)));
     }},
    {"type_text", Caller::Ignored, [](HostApp&, const Args& a) { return from(desktop::type_text(a.text("text"))); }},
    {"key_combo", Caller::Ignored, [](HostApp&, const Args& a) { return from(desktop::key_combo(a.text("combo"))); }},
    {"scroll", Caller::Ignored,
     [](HostApp&, const Args& a) { return from(desktop::scroll(a.i32("x"), a.i32("y"), a.i32("dx"), a.i32("dy"))); }},
};

}  // namespace

// The title and body stay separate arguments, so quotes, blanks and newlines in them need no
// escaping.
std::vector<std::string> notification_argv(const std::string& title, const std::string& body) {
  return proc::notify_send_argv("korvane", title, body);
}

// The table has static storage, so the returned view stays valid for the whole run of the program.
std::span<const Method> methods() { return kMethods; }

// request.method must point at a table row; it is dereferenced without a check.
RpcResponse dispatch(HostApp& app, const RpcRequest& request) { return request.method->run(app, request.params); }

}  // namespace korvane::mcp_host
