// A test-only host for the interface: it runs the application's own command table and
// dispatcher (the same rows korvane serves: sessions, files, git, plugins, window commands...)
// with a stand-in for the desktop shell that speaks over a loopback WebSocket, so that a headless
// browser can run the real interface against the real back end and real programs. The host's
// own thread plays the main thread. It is never part of korvane.
//
// Wire format (one connection per page; each connection is one webview of the window "main"):
//   page -> host  text  {"t":"invoke","id":N,"name":"...","args":{...}}
//   host -> page  text  {"t":"reply","id":N,"ok":true,"value":...} | {"t":"reply","id":N,"ok":false,"error":"..."}
//   host -> page  text  {"t":"event","event":"session://state","payload":{...}}
//   host -> page  text  {"t":"pull"}  (something waits on the page's channels: it pulls)
//   page -> host  GET /channel/<page>/?token=<token>&busy=3,7  answers, as the shell does, what
//                 waits on every channel not named busy: per channel its id and length (4 bytes
//                 little endian each) and its frames (a kind byte, 0 bytes or 1 JSON text, a
//                 4-byte little-endian length and the data); a busy channel with frames waiting
//                 gets an empty block
// Channel items take the shell's own path and its own outbox: a note that something waits, then
// one pull over loopback HTTP for all channels the page is ready for; a channel is ready once
// the page has handled its previous frames (written them into its terminal), which is when its
// sender learns it may send more.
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
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "base/token.hpp"
#include "shell/channel_outbox.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace korvane;

namespace {

class Connection;

/// The page connections by webview id. Touched on the io thread only.
std::map<app::WebviewId, std::weak_ptr<Connection>> g_connections;
app::WebviewId g_next_webview = 1;

const app::CommandTable* g_table = nullptr;
app::AppHandle* g_app = nullptr;

// A page that stops pulling: its channels are given up rather than held for ever, as the shell
// does.
constexpr std::size_t kMaxBacklog = 256u << 20;

/// Frames waiting for a pull, by webview; io thread only.
std::map<app::WebviewId, shell::ChannelOutbox> g_outboxes;
/// The webview of each page key, for its pulls; io thread only.
std::map<std::string, app::WebviewId> g_page_webviews;

std::string query_value(beast::string_view target, const std::string& key) {
  const std::string t(target);
  for (std::size_t at = t.find('?'); at != std::string::npos; at = t.find('&', at + 1)) {
    const std::size_t start = at + 1;
    if (t.compare(start, key.size() + 1, key + "=") == 0) {
      const std::size_t end = t.find('&', start);
      return t.substr(start + key.size() + 1,
                      end == std::string::npos ? std::string::npos : end - start - key.size() - 1);
    }
  }
  return {};
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, asio::io_context& io, std::string token)
      : ws_(std::move(socket)), io_(io), token_(std::move(token)) {}

  void start() {
    request_ = {};
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       if (self->request_.target().find("token=" + self->token_) == beast::string_view::npos) return;
                       if (!websocket::is_upgrade(self->request_)) return self->answer_pull();
                       self->page_ = query_value(self->request_.target(), "page");
                       self->ws_.async_accept(self->request_, [self](beast::error_code ec2) {
                         if (ec2) return;
                         self->webview_ = g_next_webview++;
                         g_connections[self->webview_] = self;
                         if (!self->page_.empty()) g_page_webviews[self->page_] = self->webview_;
                         self->read();
                       });
                     });
  }

  /// Queues a text frame; io thread only.
  void send(std::string data) {
    if (!open_) return;
    const bool idle = queue_.empty();
    queue_.push_back(std::move(data));
    if (idle) write_next();
  }

  bool open() const { return open_; }

 private:
  void closed() {
    open_ = false;
    queue_.clear();
    g_connections.erase(webview_);
    g_outboxes.erase(webview_);
  }

  /// A pull: GET /channel/<page>/?busy=...  Answers what waits on the page's channels that are
  /// not busy and tells their senders the page has read it; the connection stays open for the
  /// next request.
  void answer_pull() {
    const std::string target(request_.target());
    const std::string path = target.substr(0, target.find('?'));
    constexpr std::string_view prefix = "/channel/";
    auto res = std::make_shared<http::response<http::string_body>>(http::status::not_found, request_.version());
    if (request_.method() == http::verb::get && path.starts_with(prefix) && path.ends_with('/')) {
      auto page = g_page_webviews.find(path.substr(prefix.size(), path.size() - prefix.size() - 1));
      auto busy = shell::parse_channel_list(query_value(request_.target(), "busy"));
      if (page != g_page_webviews.end() && !busy) res->result(http::status::bad_request);
      if (page != g_page_webviews.end() && busy) {
        res->result(http::status::ok);
        if (auto it = g_outboxes.find(page->second); it != g_outboxes.end()) {
          std::vector<std::uint64_t> read;
          res->body() = it->second.take(*busy, read);
          for (auto channel : read) g_app->channel_read(page->second, channel);
        }
      }
    }
    res->set(http::field::content_type, "application/octet-stream");
    res->set(http::field::cache_control, "no-store");
    res->set(http::field::access_control_allow_origin, "*");
    res->keep_alive(request_.keep_alive());
    res->prepare_payload();
    http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (!ec && res->keep_alive()) self->start();
    });
  }

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closed();
        return;
      }
      std::string text = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      self->handle(text);
      self->read();
    });
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->queue_.empty()) return;
      self->queue_.pop_front();
      if (ec) {
        self->closed();
        return;
      }
      if (!self->queue_.empty()) self->write_next();
    });
  }

  void handle(const std::string& text);

  websocket::stream<beast::tcp_stream> ws_;
  asio::io_context& io_;
  std::string token_;
  app::WebviewId webview_ = 0;
  std::string page_;
  beast::flat_buffer buffer_;
  beast::flat_buffer in_;
  http::request<http::string_body> request_;
  std::deque<std::string> queue_;
  bool open_ = true;
};

/// The desktop shell's part, over the page connections: the io thread is the main loop, events
/// go to every page, channel items to the page that opened the channel.
class SocketShell final : public app::ShellHost {
 public:
  explicit SocketShell(asio::io_context& io) : io_(io) {}

  void post_to_main(std::function<void()> fn) override { asio::post(io_, std::move(fn)); }

  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([timer, fn = std::move(fn)](beast::error_code) { fn(); });
  }

  void deliver_events(std::span<const app::Event> events) override {
    for (const auto& e : events) {
      json payload = json::parse(e.payload_json, nullptr, false);
      const std::string text = json{{"t", "event"}, {"event", e.name}, {"payload", payload}}.dump();
      for (auto& [id, weak] : g_connections)
        if (auto c = weak.lock(); c && c->open()) c->send(text);
    }
  }

  bool deliver_channel(app::WebviewId webview, std::uint64_t channel,
                       std::span<const app::ChannelItem> items) override {
    auto it = g_connections.find(webview);
    auto c = it == g_connections.end() ? nullptr : it->second.lock();
    if (!c || !c->open()) return false;
    auto box = g_outboxes.try_emplace(webview, kMaxBacklog).first;
    switch (box->second.add(channel, items)) {
      case shell::ChannelOutbox::Added::Dropped:
        return false;
      case shell::ChannelOutbox::Added::Waiting:
        return true;
      case shell::ChannelOutbox::Added::Notify:
        break;
    }
    c->send(json{{"t", "pull"}}.dump());
    return true;
  }

  bool reports_channel_reads() const override { return true; }

 private:
  asio::io_context& io_;
};

void Connection::handle(const std::string& text) {
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object() || msg.value("t", "") != "invoke" || !msg.contains("name") || !msg["name"].is_string()) {
    std::cerr << "[harness] bad message\n";
    return;
  }
  const json id = msg.value("id", json(nullptr));
  const std::string name = msg["name"].get<std::string>();
  std::weak_ptr<Connection> weak = shared_from_this();
  // Answers may come from runtime threads; the reply is written on the io thread.
  auto answer = [weak, id](app::Reply r) {
    json reply = {{"t", "reply"}, {"id", id}, {"ok", r.has_value()}};
    if (r) reply["value"] = json::parse(*r, nullptr, false);
    else reply["error"] = r.error();
    g_app->run_on_main([weak, text = reply.dump()] {
      if (auto c = weak.lock()) c->send(text);
    });
  };
  app::Call call{name, msg.contains("args") ? msg["args"] : json::object(),
                 app::Caller{webview_, std::string(app::kMainLabel), true}};
  if (app::dispatch_command(*g_table, *g_app, std::move(call), answer) == app::Dispatch::NotHandled) {
    answer(std::unexpected(app::command_not_found(name)));
  }
}

void accept_loop(tcp::acceptor& acceptor, asio::io_context& io, const std::string& token) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
    // A small kernel send buffer keeps channel bytes waiting in the connection's own queue,
    // where replies can go ahead of them, instead of megabytes deep in the socket.
    if (!ec) socket.set_option(asio::socket_base::send_buffer_size(256 * 1024), ec);
    // A reply written right after a pull notice must not wait for the page's delayed
    // acknowledgement of the notice (Nagle's rule holds a small segment while one is unacked).
    if (!ec) socket.set_option(tcp::no_delay(true), ec);
    if (!ec) std::make_shared<Connection>(std::move(socket), io, token)->start();
    accept_loop(acceptor, io, token);
  });
}

}  // namespace

int main() {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  app::AppHandle handle(std::make_shared<app::Runtime>(2, 2));
  const app::CommandTable table(app::command_rows());
  g_app = &handle;
  g_table = &table;
  SocketShell shell(io);
  handle.attach_host(&shell);

  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string token = random_token();
  // The test driver reads this line to find the host.
  std::cout << "KORVANE_HARNESS port=" << acceptor.local_endpoint().port() << " token=" << token << std::endl;
  accept_loop(acceptor, io, token);
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](auto, int) { io.stop(); });
  io.run();
  // Sessions still running get a hang-up when their terminals close with the process, as in
  // korvane itself.
  handle.detach_host();
  std::_Exit(0);
}
