// The rows of the command table, grouped by the component that holds their bodies.
#include "app/agent_data_rows.hpp"
#include "app/audio_rows.hpp"
#include "app/chrome_rows.hpp"
#include "app/startup.hpp"
#include "app/vision_rows.hpp"
#include "app/webview_rows.hpp"
#include "app/workspace_rows.hpp"
#include "session/commands.hpp"

namespace korvane::app {

namespace {

// A body stops at the first step that fails; TRY keeps that order visible.
#define KORVANE_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(std::move(var.error()))

Reply nothing(Result<void> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json_null();
}

// session_attach's output channel: the session core pushes raw chunks, the page receives them
// as Uint8Array in the same order.
class ChannelSink final : public session::ByteSink {
 public:
  explicit ChannelSink(std::shared_ptr<OutputChannel> channel) : channel_(std::move(channel)) {}
  bool push(session::Chunk bytes) override { return channel_->send_bytes(*bytes); }
  std::size_t unread() const override { return channel_->unread(); }
  void set_on_read(std::function<void()> fn) override { channel_->set_on_read(std::move(fn)); }

 private:
  std::shared_ptr<OutputChannel> channel_;
};

// Absent and null both give no origin; the reader handles null itself.
Result<std::optional<session::InputOrigin>> input_origin(const Args& a) {
  auto origin = a.optional_value<std::optional<session::InputOrigin>>("inputOrigin", session::read_input_origin);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (!*origin) return std::optional<session::InputOrigin>{};
  return **origin;
}

struct SessionAttach {
  Uuid id;
  std::shared_ptr<OutputChannel> on_output;
};
struct SessionWrite {
  Uuid id;
  std::string data;
  std::optional<session::InputOrigin> origin;
};
struct SessionResize {
  Uuid id;
  std::uint16_t cols = 0, rows = 0;
};

// Session commands (bodies in the session core).
void add_session_rows(std::vector<CommandRow>& rows) {
  rows.push_back(with_args("session_create", RunMode::Main,
                           arg<session::CreateSessionArgs>("args", session::read_create_session_args),
                           [](const Args& a, Arg<session::CreateSessionArgs>& args) -> Reply {
                             KORVANE_TRY(meta, session::session_create(a.app().sessions(), args.value));
                             return session::to_json(*meta);
                           }));
  rows.push_back(with_args("session_attach", RunMode::Main,
                           Params<SessionAttach>()
                               .required("id", &SessionAttach::id, decode::uuid)
                               .channel("onOutput", &SessionAttach::on_output),
                           [](const Args& a, SessionAttach& p) -> Reply {
                             return nothing(session::session_attach(
                                 a.app().sessions(), p.id, std::make_shared<ChannelSink>(std::move(p.on_output))));
                           }));
  // Begun on the main thread, so keystrokes reach the program in the order they were typed;
  // answered from the session's writer, so a program that does not read never holds the window.
  rows.push_back(with_args_later("session_write",
                                 Params<SessionWrite>()
                                     .required("id", &SessionWrite::id, decode::uuid)
                                     .required("data", &SessionWrite::data, decode::text)
                                     .joint({{"inputOrigin", false}}, &SessionWrite::origin, input_origin),
                                 [](const Args& a, SessionWrite& p, Answer answer) {
                                   session::session_write_then(
                                       a.app().sessions(), p.id, std::move(p.data), p.origin,
                                       [answer](Result<void> r) { answer(nothing(std::move(r))); });
                                 }));
  rows.push_back(with_args("session_resize", RunMode::Main,
                           Params<SessionResize>()
                               .required("id", &SessionResize::id, decode::uuid)
                               .required("cols", &SessionResize::cols, decode::u16)
                               .required("rows", &SessionResize::rows, decode::u16),
                           [](const Args& a, SessionResize& p) -> Reply {
                             return nothing(session::session_resize(a.app().sessions(), p.id, p.cols, p.rows));
                           }));
  rows.push_back(with_args("session_kill", RunMode::Main, arg<Uuid>("id", decode::uuid),
                           [](const Args& a, Arg<Uuid>& id) -> Reply {
                             return nothing(session::session_kill(a.app().sessions(), id.value));
                           }));
  rows.push_back({"session_list", RunMode::Main, [](const Args& a) -> Reply {
                    std::string out = "[";
                    for (const auto& meta : session::session_list(a.app().sessions())) {
                      if (out.size() > 1) out += ',';
                      out += session::to_json(meta);
                    }
                    out += ']';
                    return out;
                  }});
}

#undef KORVANE_TRY

}  // namespace

std::vector<CommandRow> command_rows() {
  std::vector<CommandRow> rows;
  add_session_rows(rows);
  add_webview_rows(rows);
  add_workspace_rows(rows);
  add_agent_data_rows(rows);
  add_vision_rows(rows);
  add_audio_rows(rows);
  add_chrome_rows(rows);
  return rows;
}

}  // namespace korvane::app
