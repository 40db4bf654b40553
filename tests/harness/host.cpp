// A test-only host for the interface: it runs the real session back end (pseudo-terminals and
// output buses) and serves the calls of the shell's page-side script object over a loopback
// WebSocket, so that a headless browser can run the real interface against real programs.
// It is never part of korvane.
//
// Wire format (one connection per page):
//   page -> host  text  {"t":"invoke","id":N,"name":"...","args":{...}}
//   host -> page  text  {"t":"reply","id":N,"ok":true,"value":...} | {"t":"reply","id":N,"ok":false,"error":"..."}
//   host -> page  text  {"t":"event","event":"session://state","payload":{...}}
//   host -> page  binary  4-byte little-endian channel id, then the channel's bytes
// The handshake must carry ?token=<token> (printed at start with the port), so that no other
// local process can start programs through a running host.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "base/token.hpp"
#include "base/uuid.hpp"
#include "session/bus.hpp"
#include "session/protocol.hpp"
#include "session/pty.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace korvane;

namespace {

class Connection;

/// Connections that receive events. Touched on the io thread only.
std::vector<std::weak_ptr<Connection>> g_connections;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, asio::io_context& io, std::string token)
      : ws_(std::move(socket)), io_(io), token_(std::move(token)) {}

  void start() {
    http::async_read(ws_.next_layer(), buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (self->request_.target().find("token=" + self->token_) == beast::string_view::npos) return;
      self->ws_.async_accept(self->request_, [self](beast::error_code ec2) {
        if (ec2) return;
        g_connections.push_back(self);
        self->read();
      });
    });
  }

  /// Queues a frame; io thread only.
  void send(std::string data, bool binary) {
    queued_bytes_ += data.size();
    queue_.push_back({std::move(data), binary});
    if (queue_.size() == 1) write_next();
  }

  /// Bytes waiting to go out; read by the attach threads to hold back when the page is slow.
  std::size_t queued_bytes() const { return queued_bytes_.load(); }
  bool open() const { return open_.load(); }

  asio::io_context& io() { return io_; }

 private:
  struct Frame {
    std::string data;
    bool binary;
  };

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->open_ = false;
        return;
      }
      std::string text = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      self->handle(text);
      self->read();
    });
  }

  void write_next() {
    auto& f = queue_.front();
    ws_.binary(f.binary);
    ws_.async_write(asio::buffer(f.data), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->queued_bytes_ -= self->queue_.front().data.size();
      self->queue_.pop_front();
      (void)n;
      if (ec) {
        self->open_ = false;
        self->queue_.clear();
        self->queued_bytes_ = 0;
        return;
      }
      if (!self->queue_.empty()) self->write_next();
    });
  }

  void handle(const std::string& text);

  websocket::stream<beast::tcp_stream> ws_;
  asio::io_context& io_;
  std::string token_;
  beast::flat_buffer buffer_;
  beast::flat_buffer in_;
  http::request<http::string_body> request_;
  std::deque<Frame> queue_;
  std::atomic<std::size_t> queued_bytes_{0};
  std::atomic<bool> open_{true};
};

/// The sessions of this host: the same records and error texts as the application's session
/// commands.
struct Session {
  session::SessionMeta meta;
  session::OutputBus bus;
  std::shared_ptr<session::pty::PtyHandle> pty;
};

class Sessions {
 public:
  explicit Sessions(asio::io_context& io) : io_(io) {}

  Result<json> create(const json& a) {
    session::CreateSessionArgs args;
    args.cwd = a.at("cwd").get<std::string>();
    args.cols = a.at("cols").get<std::uint16_t>();
    args.rows = a.at("rows").get<std::uint16_t>();
    auto opt = [&](const char* k) -> std::optional<std::string> {
      if (!a.contains(k) || a[k].is_null()) return std::nullopt;
      return a[k].get<std::string>();
    };
    args.label = opt("label");
    args.command = opt("command");
    args.parent_id = opt("parentId");
    args.spawned_by = opt("spawnedBy");
    if (a.contains("claudeArgs") && a["claudeArgs"].is_array()) args.claude_args = a["claudeArgs"].get<std::vector<std::string>>();
    const bool codex = opt("agentKind") == "codex";

    auto s = std::make_shared<Session>();
    s->meta.id = Uuid::new_v4().to_string();
    s->meta.cwd = args.cwd;
    s->meta.label = args.label.value_or(std::filesystem::path(args.cwd).filename().string());
    s->meta.created_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    s->meta.parent_id = args.parent_id;
    s->meta.spawned_by = args.spawned_by;
    s->meta.agent_kind = codex ? session::AgentKind::Codex : session::AgentKind::Claude;

    session::pty::SpawnOptions spec;
    // The agent programs come from the environment so that tests run the fake agents.
    const char* agent = std::getenv(codex ? "KORVANE_CODEX_BIN" : "KORVANE_CLAUDE_BIN");
    spec.program = args.command.value_or(agent ? agent : (codex ? "codex" : "claude"));
    if (!args.command) spec.args = args.claude_args;
    spec.cwd = args.cwd;
    spec.cols = args.cols;
    spec.rows = args.rows;
    spec.env = {{"KORVANE_SESSION_ID", s->meta.id}, {"TERM", "xterm-256color"}};
    auto pty = session::pty::spawn(spec, s->bus);
    if (!pty) return fail(spec.program + " を起動できませんでした: " + pty.error());
    s->pty = *pty;
    s->meta.status = session::SessionStatus::Running;
    {
      std::lock_guard lock(mu_);
      sessions_[s->meta.id] = s;
      order_.push_back(s->meta.id);
    }
    watch_exit(s);
    return session::to_value(s->meta);
  }

  std::shared_ptr<Session> find(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }

  json list() {
    std::lock_guard lock(mu_);
    json out = json::array();
    for (auto& id : order_) out.push_back(session::to_value(sessions_.at(id)->meta));
    return out;
  }

  bool remove(const std::string& id) {
    std::lock_guard lock(mu_);
    if (!sessions_.erase(id)) return false;
    std::erase(order_, id);
    return true;
  }

 private:
  void watch_exit(const std::shared_ptr<Session>& s) {
    auto rx = s->pty->take_exit_receiver();
    if (!rx) return;
    auto shared_rx = std::make_shared<session::pty::ExitReceiver>(std::move(*rx));
    std::weak_ptr<Session> weak = s;
    shared_rx->set_notify([this, weak, shared_rx] {
      auto code = shared_rx->recv();
      asio::post(io_, [this, weak, code] {
        auto s = weak.lock();
        if (!s) return;
        s->meta.exit_code = code;
        s->meta.status = code.value_or(1) == 0 ? session::SessionStatus::Exited : session::SessionStatus::Error;
        session::StatusEvent ev;
        ev.id = s->meta.id;
        ev.status = s->meta.status;
        ev.exit_code = code;
        broadcast("session://state", json::parse(session::to_json(ev)));
      });
    });
  }

  static void broadcast(const std::string& event, const json& payload) {
    const std::string text = json{{"t", "event"}, {"event", event}, {"payload", payload}}.dump();
    for (auto& w : g_connections)
      if (auto c = w.lock(); c && c->open()) c->send(text, false);
  }

  asio::io_context& io_;
  std::mutex mu_;  // guards sessions_ and order_
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::vector<std::string> order_;
};

Sessions* g_sessions = nullptr;

constexpr std::size_t kFrameBytes = 256 * 1024;
constexpr std::size_t kHoldBackBytes = 8 * 1024 * 1024;

/// Streams the replay buffer and then every chunk to the page's channel, in order, coalescing
/// what is pending into frames. Runs on its own thread, like the shell's channel pump. While the
/// page is slow it keeps draining the bus into a list of chunks (never one growing string, whose
/// copies would stall the drain), so the bus does not drop chunks.
void pump(std::weak_ptr<Connection> weak, std::uint32_t channel, session::OutputBus bus) {
  auto [replay, sub] = bus.snapshot_and_subscribe();
  std::deque<session::Chunk> pending;
  if (!replay.empty()) pending.push_back(std::make_shared<const std::string>(std::move(replay)));
  auto new_frame = [channel] {
    std::string f;
    f.reserve(4 + kFrameBytes);
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((channel >> (8 * i)) & 0xff));
    return f;
  };
  // Posts the pending chunks in frames of at most kFrameBytes; false once the page is gone.
  auto flush = [&]() -> bool {
    auto c = weak.lock();
    if (!c || !c->open()) return false;
    std::string frame = new_frame();
    auto post = [&] {
      asio::post(c->io(), [c, f = std::move(frame)]() mutable { c->send(std::move(f), true); });
      frame = new_frame();
    };
    for (const auto& chunk : pending) {
      std::string_view rest = *chunk;
      while (!rest.empty()) {
        const std::size_t room = 4 + kFrameBytes - frame.size();
        frame.append(rest.substr(0, room));
        rest.remove_prefix(std::min(room, rest.size()));
        if (frame.size() == 4 + kFrameBytes) post();
      }
    }
    if (frame.size() > 4) post();
    pending.clear();
    return true;
  };
  auto page_busy = [&] {
    auto c = weak.lock();
    return c && c->open() && c->queued_bytes() > kHoldBackBytes;
  };
  bool closed = false;
  auto take = [&](session::Received& item) {
    if (auto* chunk = std::get_if<session::Chunk>(&item)) pending.push_back(*chunk);
    else if (auto* lag = std::get_if<session::Lagged>(&item))
      std::cerr << "[harness] channel " << channel << " lagged by " << lag->skipped << " chunks\n";
    else closed = true;
  };
  for (;;) {
    if (!pending.empty() && !page_busy()) {
      if (!flush()) return;
    }
    // End of the session's output is the end of the stream, not an error.
    if (closed && pending.empty()) return;
    session::Received r;
    if (closed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (pending.empty()) {
      r = sub.recv();
      take(r);
    } else if (sub.recv_for(r, 1)) {
      take(r);
    }
    session::Received more;
    while (!closed && sub.try_recv(more)) take(more);
  }
}

Result<json> dispatch(Connection& conn, const std::string& name, const json& args) {
  auto id_of = [&]() { return args.at("id").get<std::string>(); };
  if (name == "session_create") return g_sessions->create(args.at("args"));
  if (name == "session_list") return g_sessions->list();
  if (name == "session_attach") {
    auto s = g_sessions->find(id_of());
    if (!s) return fail("session not found");
    const auto channel = args.at("onOutput").at("__channel").get<std::uint32_t>();
    std::thread(pump, std::weak_ptr<Connection>(conn.shared_from_this()), channel, s->bus).detach();
    return json(nullptr);
  }
  if (name == "session_write") {
    auto s = g_sessions->find(id_of());
    if (!s) return fail("session not found");
    const auto data = args.at("data").get<std::string>();
    if (data.find_first_of("\r\n") != std::string::npos) {
      const std::string origin = args.value("inputOrigin", std::string("system"));
      s->meta.input_origin = origin == "human"   ? session::InputOrigin::Human
                             : origin == "agent" ? session::InputOrigin::Agent
                                                 : session::InputOrigin::System;
    }
    if (auto w = s->pty->write(data); !w) return fail(w.error());
    return json(nullptr);
  }
  if (name == "session_resize") {
    auto s = g_sessions->find(id_of());
    if (!s) return fail("session not found");
    if (auto r = s->pty->resize(args.at("cols").get<std::uint16_t>(), args.at("rows").get<std::uint16_t>()); !r) return fail(r.error());
    return json(nullptr);
  }
  if (name == "session_kill") {
    auto s = g_sessions->find(id_of());
    if (!s || !g_sessions->remove(s->meta.id)) return fail("session not found");
    (void)s->pty->write("\x03");
    return json(nullptr);
  }
  return fail("unknown command: " + name);
}

void Connection::handle(const std::string& text) {
  json msg;
  try {
    msg = json::parse(text);
  } catch (const std::exception& e) {
    std::cerr << "[harness] bad message: " << e.what() << "\n";
    return;
  }
  if (msg.value("t", "") != "invoke") return;
  const auto id = msg.at("id");
  const std::string name = msg.value("name", "");
  static const std::set<std::string> session_calls = {"session_create", "session_list", "session_attach",
                                                       "session_write", "session_resize", "session_kill"};
  if (!session_calls.contains(name)) {
    // Everything else is served by the application's own command rows.
    static const korvane::app::CommandTable table{korvane::app::command_rows()};
    static const korvane::app::AppHandle app{std::make_shared<korvane::session::Runtime>(1, 2)};
    korvane::app::Call call{name, msg.contains("args") ? msg["args"] : json::object(), korvane::app::Caller{}};
    auto self = shared_from_this();
    auto answer = [self, id](korvane::app::Reply r) {
      json reply = {{"t", "reply"}, {"id", id}, {"ok", r.has_value()}};
      if (r) reply["value"] = json::parse(*r);
      else reply["error"] = r.error();
      asio::post(self->io(), [self, text = reply.dump()] { self->send(text, false); });
    };
    if (korvane::app::dispatch_command(table, app, std::move(call), answer) == korvane::app::Dispatch::NotHandled) {
      answer(korvane::app::Reply(fail(korvane::app::command_not_found(name))));
    }
    return;
  }
  Result<json> result = fail("bad arguments");
  try {
    result = dispatch(*this, name, msg.contains("args") ? msg["args"] : json::object());
  } catch (const std::exception& e) {
    result = fail(std::string("invalid args for command `") + name + "`: " + e.what());
  }
  json reply = {{"t", "reply"}, {"id", id}, {"ok", result.has_value()}};
  if (result) reply["value"] = *result;
  else reply["error"] = result.error();
  send(reply.dump(), false);
}

void accept_loop(tcp::acceptor& acceptor, asio::io_context& io, const std::string& token) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Connection>(std::move(socket), io, token)->start();
    accept_loop(acceptor, io, token);
  });
}

}  // namespace

int main() {
  asio::io_context io;
  Sessions sessions(io);
  g_sessions = &sessions;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string token = random_token();
  // The test driver reads this line to find the host.
  std::cout << "KORVANE_HARNESS port=" << acceptor.local_endpoint().port() << " token=" << token << std::endl;
  accept_loop(acceptor, io, token);
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](auto, int) { io.stop(); });
  io.run();
  // Sessions still running get a hang-up when their terminals close with the process.
  std::_Exit(0);
}
