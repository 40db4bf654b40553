// The WebSocket side of the mobile bridge: listeners, the accept loop, one connection per client
// with its outgoing queue and writer, and the output pump of an attachment. The only file that
// includes Boost.Beast.
#include "mobile/ws_bridge.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/token.hpp"
#include "mobile/client_msg.hpp"
#include "mobile/door.hpp"
#include "mobile/http_server.hpp"
#include "mobile/output_stream.hpp"
#include "mobile/plugin_files.hpp"
#include "mobile/registry_sessions.hpp"
#include "session/viewer.hpp"

namespace korvane::mobile::ws_bridge {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = asio::any_io_executor;  // a connection's strand, as its socket carries it

/// Room for a message's other members beside a file's contents.
constexpr std::size_t kMessageOverhead = 64 * 1024;
/// Largest message an authenticated client may send: a 4 MiB file as JSON text, every byte of
/// it possibly escaped as \u00XX.
constexpr std::size_t kMaxClientMessage = 6 * kPluginFileLimit + kMessageOverhead;
/// Largest message before authentication: enough for any "auth" message, and too little for a
/// stranger to make the process hold much.
constexpr std::size_t kMaxAnonymousMessage = 64 * 1024;
/// Replies waiting unread for a client that has not authenticated: refusals are small, so a
/// client past this is not reading them.
constexpr std::size_t kMaxAnonymousQueue = 64 * 1024;
/// A read buffer grown past this by one large message is given back after it.
constexpr std::size_t kKeptBuffer = 64 * 1024;
/// A stranger (anyone on the network when the bridge listens on every interface) may hold a
/// connection only briefly: until the upgrade request is in (door::kHeadDeadline), then until it
/// has authenticated. The bridge's own clients send both at once.
constexpr auto kAuthDeadline = std::chrono::seconds(10);

class Connection;
using door::Strangers;

/// What every connection of one bridge shares; immutable but for the strangers' list.
struct Shared {
  Runtime rt;
  std::shared_ptr<const SessionDirectory> sessions;
  std::shared_ptr<const std::string> token;
  std::uint16_t http_port = 0;
  std::shared_ptr<Strangers> strangers = std::make_shared<Strangers>();  // not authenticated yet
};

// Frames of the output pump that may wait behind the message being written.
constexpr std::size_t kQueuedFrames = 4;

/// Streams one attached session's output into its connection's queue under the viewers'
/// flow-control rule (session/viewer.hpp): output waits in the bus while the queue holds a full
/// window, goes out in large frames once the client reads again, and a client that fell past the
/// bus's bound gets one history frame that resets its terminal and replays the buffer. Runs on
/// the connection's strand; only wake() may be called from elsewhere (the session's reader
/// thread).
///
/// It holds no handle of the session, only a subscription, which does not keep the bus alive:
/// once the session is gone its replay buffer is freed and the pump ends with the bus.
class Pump : public std::enable_shared_from_this<Pump> {
 public:
  Pump(std::weak_ptr<Connection> conn, Strand strand, std::shared_ptr<const SessionDirectory> sessions, Uuid id,
       std::string peer)
      : conn_(std::move(conn)),
        strand_(std::move(strand)),
        sessions_(std::move(sessions)),
        id_(id),
        peer_(std::move(peer)) {}

  /// Sends the history frame, then live output. On the strand.
  void start(const BridgeSession& session) {
    auto [copy, sub] = session.snapshot_and_subscribe();
    feed_.emplace("bridge " + peer_ + " " + id_.to_string(), std::move(sub),
                  // Looked up again rather than held: a session closed meanwhile is not revived for a client.
                  [sessions = sessions_, id = id_]() -> std::optional<std::pair<std::string, session::Subscription>> {
                    auto s = sessions->get(id);
                    if (!s) return std::nullopt;
                    return s->snapshot_and_subscribe();
                  });
    if (!copy.empty() && !offer(output_frame(id_, copy, true))) return;
    feed_->set_notify([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->wake();
    });
    feed_->set_wake_later([weak = weak_from_this(), strand = strand_](session::ViewerFeed::Clock::duration delay) {
      auto timer = std::make_shared<asio::steady_timer>(strand, delay);
      timer->async_wait([timer, weak](const boost::system::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) self->wake();
      });
    });
    drain();
  }

  /// Stops at once: nothing more is queued. On the strand.
  void abort() {
    ended_ = true;
    feed_.reset();
  }

  /// Any thread: something can be received, or the queue has room again.
  void wake() {
    if (scheduled_.exchange(true)) return;
    asio::post(strand_, [self = shared_from_this()] {
      self->scheduled_ = false;
      self->drain();
    });
  }

  std::uint64_t resyncs() const { return feed_ ? feed_->resyncs() : 0; }

 private:
  void drain();
  bool offer(std::string frame);
  void end() {
    ended_ = true;
    feed_.reset();
  }

  std::weak_ptr<Connection> conn_;
  Strand strand_;
  std::shared_ptr<const SessionDirectory> sessions_;
  Uuid id_;
  std::string peer_;
  std::optional<session::ViewerFeed> feed_;
  bool ended_ = false;
  std::atomic<bool> scheduled_{false};
};

/// One client, from the handshake to the end. Every member function runs on the connection's
/// strand, which is the executor of its socket, so the state needs no lock.
class Connection : public door::Stranger, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Shared> shared, std::string peer)
      : ws_(std::move(socket)), deadline_(ws_.get_executor()), shared_(std::move(shared)), peer_(std::move(peer)) {}

  ~Connection() override { shared_->strangers->remove(place_, &listed_); }

  void start() {
    if (auto oldest = shared_->strangers->add(weak_from_this(), &listed_, place_).lock()) oldest->evict();
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
      self->arm(door::kHeadDeadline);
      self->read_request();
    });
  }

  /// Any thread: closes the connection unless it has authenticated meanwhile.
  void evict() override {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->drop({}); });
  }

  /// Queues a frame of the pump; false once the writer is gone.
  bool offer_frame(std::string frame) {
    if (writer_gone_) return false;
    push(std::move(frame));
    return true;
  }

  /// Whether the queue has room for another frame of the pump; when it has not, `pump` is woken
  /// once the client has read enough. Only a few frames wait behind the one being written: output
  /// that arrives meanwhile stays in the bus and goes out as one larger frame, which keeps a fast
  /// program from costing one frame per read of its terminal, while the few queued frames keep
  /// the socket busy.
  bool has_room(const std::shared_ptr<Pump>& pump) {
    if (queue_.size() < kQueuedFrames && queued_ < session::kViewerInFlight) return true;
    waiting_pump_ = pump;
    return false;
  }

 private:
  // ---- deadlines for strangers

  void arm(std::chrono::seconds after) {
    deadline_.expires_after(after);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->drop("timed out");
    });
  }

  /// Ends a connection that has not authenticated; `why` is logged when it is still in its
  /// handshake (an eviction has nothing to report).
  void drop(std::string_view why) {
    if (authenticated_ || closed_ || closed_by_bridge_) return;
    dropped_for_ = why;
    closed_by_bridge_ = true;
    writer_gone_ = true;
    queue_.clear();
    error_code ignored;
    ws_.next_layer().cancel(ignored);
    ws_.next_layer().close(ignored);
  }

  void read_request() {
    // Only the head: an upgrade request has no body.
    http::async_read_header(ws_.next_layer(), buffer_, parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_request(ec); });
  }

  void on_request(error_code ec) {
    if (ec) return handshake_failed(closed_by_bridge_ ? dropped_for_ : ec.message());
    // A body announced by an upgrade request would be read and held for a client that has not
    // authenticated: refused, whatever its size.
    if (parser_.chunked() || parser_.content_length().value_or(0) > 0) return refuse_body();
    request_ = parser_.release();
    // The token may come in the upgrade request; a value with bytes outside tab and the printable
    // ASCII range is not taken for one.
    if (auto it = request_.find("x-korvane-token"); it != request_.end()) {
      const auto value = it->value();
      bool clean = true;
      for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) clean = false;
      }
      if (clean) header_token_ = std::string(value);
    }
    ws_.read_message_max(kMaxAnonymousMessage);
    // A history frame of 2 MB goes out as one frame, not as 4 KiB fragments.
    ws_.auto_fragment(false);
    ws_.async_accept(request_, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
  }

  void refuse_body() {
    auto res = std::make_shared<http::response<http::empty_body>>(http::status::bad_request, 11);
    res->set(http::field::connection, "close");
    res->prepare_payload();
    http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](error_code, std::size_t) {
      self->handshake_failed("an upgrade request has no body");
    });
  }

  void handshake_failed(std::string_view why) {
    deadline_.cancel();
    if (!why.empty()) fmt::print(stderr, "[ws-bridge] conn {} err: handshake: {}\n", peer_, why);
    error_code ignored;
    ws_.next_layer().close(ignored);
  }

  void on_accept(error_code ec) {
    if (ec) return handshake_failed(closed_by_bridge_ ? dropped_for_ : ec.message());
    request_ = {};
    // Bytes a client sent before it saw the upgrade answer are not frames of this connection.
    buffer_.consume(buffer_.size());
    if (header_token_ && same_secret(*header_token_, *shared_->token)) authenticate();
    else arm(kAuthDeadline);
    header_token_.reset();
    ws_.text(true);
    read_next();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void authenticate() {
    authenticated_ = true;
    deadline_.cancel();
    shared_->strangers->remove(place_, &listed_);
    ws_.read_message_max(kMaxClientMessage);
  }

  void on_read(error_code ec) {
    if (ec) {
      // A close frame or the end of the stream is how a client leaves, not a failure; nor is the
      // end of a read on a socket the bridge closed itself.
      if (ec != websocket::error::closed && ec != asio::error::eof && ec != asio::error::operation_aborted &&
          !closed_by_bridge_)
        fmt::print(stderr, "[ws-bridge] recv err: {}\n", ec.message());
      return closing();
    }
    if (ws_.got_text()) {
      std::string text = beast::buffers_to_string(buffer_.data());
      forget_message();
      handle_text(std::move(text));
    } else {
      forget_message();  // binary frames carry nothing for the bridge
    }
    if (!closed_ && !file_pending_) read_next();
  }

  void forget_message() {
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
  }

  void closing() {
    closed_ = true;
    deadline_.cancel();
    stop_pump();
    writer_gone_ = true;
    queue_.clear();
    error_code ignored;
    ws_.next_layer().close(ignored);
  }

  // ---- the outgoing queue and its writer

  void send(std::string message) {
    if (writer_gone_) return;
    // Bytes waiting behind the message being written. One reply of any size (a file of control
    // characters escaped comes to six times its size) is taken when nothing waits.
    const std::size_t waiting = queued_ - in_flight_.size();
    if (waiting > 0 && waiting + message.size() > (authenticated_ ? kQueueHardLimit : kMaxAnonymousQueue)) {
      // Only a client that has stopped reading gets here (the pump stops far below); holding on
      // to its replies would grow the process without bound.
      fmt::print(stderr, "[ws-bridge] conn {} err: client stopped reading\n", peer_);
      writer_gone_ = true;
      closed_by_bridge_ = true;
      queue_.clear();
      error_code ignored;
      ws_.next_layer().cancel(ignored);
      ws_.next_layer().close(ignored);
      return;
    }
    push(std::move(message));
  }

  void push(std::string message) {
    queued_ += message.size();
    queue_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    in_flight_ = std::move(queue_.front());
    queue_.pop_front();
    ws_.async_write(asio::buffer(in_flight_),
                    [self = shared_from_this()](error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(error_code ec) {
    writing_ = false;
    queued_ -= in_flight_.size();
    in_flight_ = {};
    if (ec) {
      // The socket is no longer writable: later replies and frames are dropped, and the read side
      // notices the end by itself.
      writer_gone_ = true;
      queue_.clear();
      queued_ = 0;
      return;
    }
    if (!writing_ && !queue_.empty() && !writer_gone_) write_next();
    if (queue_.size() < kQueuedFrames && queued_ < session::kViewerInFlight) {
      if (auto pump = std::exchange(waiting_pump_, {}).lock()) pump->wake();
    }
  }

  // ---- messages

  void stop_pump() {
    if (pump_) pump_->abort();
    pump_.reset();
    waiting_pump_.reset();
  }

  void handle_text(std::string text) {
    auto parsed = parse_client_msg(text);
    text = {};
    if (!parsed) return send(reply::error("parse: " + parsed.error()));
    if (auto* auth = std::get_if<msg::Auth>(&*parsed)) {
      if (same_secret(auth->token, *shared_->token)) {
        authenticate();
        return send(reply::auth_ok(shared_->http_port));
      }
      return send(reply::auth_err("bad token"));
    }
    if (!authenticated_) return send(reply::auth_err("not authenticated"));
    std::visit([this](auto& m) { on(std::move(m)); }, *parsed);
  }

  void on(const msg::Auth&) {}

  void on(const msg::List&) {
    std::vector<session::SessionMeta> metas;
    for (const auto& s : shared_->sessions->list()) metas.push_back(s->meta());
    send(reply::sessions(metas));
  }

  void on(const msg::Attach& m) {
    stop_pump();
    auto session = shared_->sessions->get(m.session_id);
    if (!session) return send(reply::error("session not found"));
    if (m.cols && m.rows) (void)session->resize(*m.cols, *m.rows);
    attachment_ = m.session_id;
    send(reply::attached(m.session_id));
    pump_ = std::make_shared<Pump>(weak_from_this(), ws_.get_executor(), shared_->sessions, m.session_id, peer_);
    pump_->start(*session);
  }

  void on(const msg::Input& m) {
    auto bytes = decode_base64_input(m.data);
    if (!bytes) return send(reply::error("b64: " + bytes.error()));
    if (!attachment_) return;
    auto session = shared_->sessions->get(*attachment_);
    if (!session) return;
    if (bytes->find_first_of("\r\n") != std::string::npos) session->note_user_input(session::InputOrigin::System);
    if (auto written = session->write(*bytes); !written) send(reply::error(written.error()));
  }

  void on(const msg::Resize& m) {
    if (!attachment_) return;
    if (auto session = shared_->sessions->get(*attachment_)) (void)session->resize(m.cols, m.rows);
  }

  void on(const msg::Detach&) {
    stop_pump();
    attachment_.reset();
  }

  void on(const msg::Ping&) { send(reply::pong()); }

  // File work runs on the blocking pool, so a slow disk holds none of the runtime's threads; the
  // next message is read once the reply is queued, which keeps replies in the order asked.
  template <class Work>
  void on_blocking_pool(Work work) {
    file_pending_ = true;
    asio::post(shared_->rt.blocking, [self = shared_from_this(), work = std::move(work)]() mutable {
      std::string answer = work();
      asio::post(self->ws_.get_executor(), [self, answer = std::move(answer)]() mutable {
        self->file_pending_ = false;
        self->send(std::move(answer));
        if (!self->closed_) self->read_next();
      });
    });
  }

  void on(msg::ReadFile m) {
    on_blocking_pool([m = std::move(m)] {
      auto path = scoped_plugin_path(m.path);
      if (!path) return reply::read_file_err(path.error(), m.req_id);
      auto contents = read_plugin_text(*path);
      if (!contents) return reply::read_file_err(contents.error(), m.req_id);
      return reply::read_file_ok(*contents, m.req_id);
    });
  }

  void on(msg::WriteFile m) {
    on_blocking_pool([m = std::move(m)] {
      auto path = scoped_plugin_path(m.path);
      if (!path) return reply::error(path.error(), m.req_id);
      if (auto written = atomic_write(*path, m.contents); !written) return reply::error(written.error(), m.req_id);
      return reply::write_ok(m.req_id);
    });
  }

  void on(const msg::WriteTo& m) {
    auto session = shared_->sessions->get(m.session_id);
    if (!session) return send(reply::error("session not found", m.req_id));
    if (m.data.find_first_of("\r\n") != std::string::npos) session->note_user_input(session::InputOrigin::System);
    if (auto written = session->write(m.data); !written) return send(reply::error(written.error(), m.req_id));
    send(reply::write_ok(m.req_id));
  }

  websocket::stream<tcp::socket> ws_;
  asio::steady_timer deadline_;  // for the upgrade request, then for authentication
  std::shared_ptr<const Shared> shared_;
  std::string peer_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::request<http::empty_body> request_;
  std::optional<std::string> header_token_;
  Strangers::Place place_;
  bool listed_ = false;           // among the strangers; under the strangers' mutex
  std::string_view dropped_for_;  // why drop() ended the connection ("" for an eviction)

  bool authenticated_ = false;
  bool closed_ = false;
  bool closed_by_bridge_ = false;  // its own close ends the pending read: not worth a log line
  bool file_pending_ = false;      // a file reply is being made on the blocking pool
  std::optional<Uuid> attachment_;
  std::shared_ptr<Pump> pump_;

  std::deque<std::string> queue_;
  std::string in_flight_;   // the message being written; its bytes stay in queued_
  std::size_t queued_ = 0;  // bytes of queue_ and in_flight_
  bool writing_ = false;
  bool writer_gone_ = false;
  std::weak_ptr<Pump> waiting_pump_;  // waits for queued_ to fall below the viewers' window
};

bool Pump::offer(std::string frame) {
  auto conn = conn_.lock();
  if (!conn || !conn->offer_frame(std::move(frame))) {
    end();
    return false;
  }
  return true;
}

void Pump::drain() {
  // A bounded batch per turn keeps one busy session from starving the other tasks of the runtime.
  for (int i = 0; i < 16; ++i) {
    if (ended_ || !feed_) return;
    auto conn = conn_.lock();
    if (!conn) return end();
    if (!conn->has_room(shared_from_this())) return;  // woken by the writer
    auto frame = feed_->next();
    if (!frame) {
      if (feed_->ended()) end();
      return;
    }
    bool history = false;
    switch (frame->kind) {
      case session::ViewerFrame::Kind::Live:
        history = false;
        break;
      case session::ViewerFrame::Kind::Resync:
        history = true;
        break;
    }
    if (!offer(output_frame(id_, frame->bytes, history))) return;
  }
  wake();
}

std::string endpoint_text(const tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Shared> shared) {
  door::AcceptBackoff backoff("[ws-bridge]");
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(shared->rt.tasks), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      co_await backoff.after(ec, acceptor.get_executor());
      continue;
    }
    error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    std::make_shared<Connection>(std::move(socket), shared, peer_ec ? std::string("?") : endpoint_text(peer))->start();
  }
}

Result<tcp::acceptor> bind_listener(asio::io_context& ioc, const tcp::endpoint& at) {
  tcp::acceptor acceptor(ioc);
  error_code ec;
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  return acceptor;
}

}  // namespace

Result<Listening> start(Runtime rt, std::shared_ptr<const SessionDirectory> sessions,
                        std::shared_ptr<const std::string> token) {
  const std::string addr = bind_addr();
  const auto host = asio::ip::make_address(addr.substr(0, addr.rfind(':')));
  const tcp::endpoint at(host, 0);

  auto ws = bind_listener(rt.tasks, at);
  if (!ws) {
    fmt::print(stderr, "[ws-bridge] bind {} failed: {}\n", addr, ws.error());
    return fail("bind: " + ws.error());
  }
  error_code ec;
  const auto ws_end = ws->local_endpoint(ec);
  if (ec) {
    fmt::print(stderr, "[ws-bridge] local_addr: {}\n", ec.message());
    return fail("local_addr: " + ec.message());
  }
  Listening listening{.port = ws_end.port(), .http_port = 0};

  if (auto web = bind_listener(rt.tasks, at); !web) {
    fmt::print(stderr, "[ws-http] bind {} failed: {}\n", addr, web.error());
  } else if (const auto web_end = web->local_endpoint(ec); ec) {
    fmt::print(stderr, "[ws-http] local_addr: {}\n", ec.message());
  } else {
    listening.http_port = web_end.port();
    auto folder = http_server::resolve_dist_mobile();
    fmt::print(stderr, "[ws-http] serving {} on {} (port {})\n", folder.string(), addr, listening.http_port);
    http_server::serve(rt, web->release(), std::move(folder));
  }

  write_info(listening.port, listening.http_port, *token);
  fmt::print(stderr, "[ws-bridge] listening on {} (port {})\n", addr, listening.port);

  auto shared = std::make_shared<const Shared>(Shared{rt, std::move(sessions), std::move(token), listening.http_port});
  asio::co_spawn(rt.tasks, accept_loop(std::move(*ws), std::move(shared)), asio::detached);
  return listening;
}

void spawn(Runtime rt, std::shared_ptr<const SessionDirectory> sessions) {
  auto token = std::make_shared<const std::string>(random_token());
  asio::post(rt.tasks, [rt, sessions = std::move(sessions), token = std::move(token)]() mutable {
    (void)start(rt, std::move(sessions), std::move(token));
  });
}

void spawn(session::Runtime& rt, session::Registry registry) {
  spawn(Runtime::of(rt), registry_sessions(std::move(registry)));
}

}  // namespace korvane::mobile::ws_bridge
