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

// Each row reads its arguments in the table's order and stops at the first that cannot be
// read; TRY keeps that order visible.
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

Result<std::optional<session::InputOrigin>> input_origin(const Args& a, std::string_view key) {
  // Absent and null both give no origin; the reader handles null itself.
  auto origin = a.optional_value<std::optional<session::InputOrigin>>(key, session::read_input_origin);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (!*origin) return std::optional<session::InputOrigin>{};
  return **origin;
}

// Session commands (bodies in the session core).
void add_session_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"session_create", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(args, a.value<session::CreateSessionArgs>("args", session::read_create_session_args));
                    KORVANE_TRY(meta, session::session_create(a.app().sessions(), *args));
                    return session::to_json(*meta);
                  }});
  rows.push_back({"session_attach", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(id, a.uuid("id"));
                    KORVANE_TRY(channel, a.channel("onOutput"));
                    return nothing(session::session_attach(a.app().sessions(), *id,
                                                           std::make_shared<ChannelSink>(std::move(*channel))));
                  }});
  // Begun on the main thread, so keystrokes reach the program in the order they were typed;
  // answered from the session's writer, so a program that does not read never holds the window.
  rows.push_back({"session_write", RunMode::Later, nullptr, [](const Args& a, Answer answer) {
                    auto run = [&]() -> Reply {
                      KORVANE_TRY(id, a.uuid("id"));
                      KORVANE_TRY(data, a.text("data"));
                      KORVANE_TRY(origin, input_origin(a, "inputOrigin"));
                      session::session_write_then(a.app().sessions(), *id, std::move(*data), *origin,
                                                  [answer](Result<void> r) { answer(nothing(std::move(r))); });
                      return std::string();
                    };
                    if (auto decoded = run(); !decoded) answer(std::move(decoded));
                  }});
  rows.push_back({"session_resize", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(id, a.uuid("id"));
                    KORVANE_TRY(cols, a.u16("cols"));
                    KORVANE_TRY(rows_, a.u16("rows"));
                    return nothing(session::session_resize(a.app().sessions(), *id, *cols, *rows_));
                  }});
  rows.push_back({"session_kill", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(id, a.uuid("id"));
                    return nothing(session::session_kill(a.app().sessions(), *id));
                  }});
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
