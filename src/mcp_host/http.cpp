#include "mcp_host/http.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/token.hpp"

namespace korvane::mcp_host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Proto = asio::generic::stream_protocol;
using Stream = beast::basic_stream<Proto>;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bounds that keep one peer from holding memory or a slot for ever. A head or body beyond
// them, or a peer slower than the deadlines, ends the connection without a reply. The head
// (request line and headers) is all a client without the token can make the host hold, so it
// is kept small: korvane-mcp's heads are a few hundred bytes.
constexpr std::size_t kMaxHead = 64 << 10;
constexpr std::size_t kReadPiece = 8192;
constexpr std::uint64_t kMaxBody = 64ull << 20;
constexpr auto kWriteDeadline = std::chrono::seconds(30);
// After a refusal, what the client still sends is read away (up to these bounds) so that the
// close does not reset the connection and take the reply with it.
constexpr auto kDrainDeadline = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 1 << 20;

std::string io_error(const error_code& ec) {
  if (ec == beast::error::timeout) return "timed out";
  if (ec.category() == boost::system::system_category()) return fs::os_error(ec.value());
  return ec.message();
}

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// A connection that failed is worth a line, but a stranger opening thousands is not worth
// thousands of lines: at most one a second, saying how many were left out before it.
void log_conn_error(const std::string& error) {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point last{};
  static std::size_t left_out = 0;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::seconds(1)) {
    ++left_out;
    return;
  }
  last = now;
  if (left_out > 0) log_line(fmt::format("[mcp-host] conn err: {} ({} more left out)", error, left_out));
  else log_line(fmt::format("[mcp-host] conn err: {}", error));
  left_out = 0;
}

// One buffered reader over the connection: the request line, the headers and the body all
// come through it, so bytes read ahead for one are there for the next.
class Conn {
 public:
  // While the head is read the buffer may not grow past the head's bound.
  explicit Conn(Stream stream) : stream_(std::move(stream)) { buf_.max_size(kMaxHead + kReadPiece); }

  Stream& stream() { return stream_; }

  /// A line up to and including its line feed, or up to the end of the stream (possibly empty),
  /// counted against the head's bound.
  asio::awaitable<Result<std::string>> read_line() {
    std::size_t scanned = 0;
    for (;;) {
      const auto data = buf_.cdata();
      const char* start = static_cast<const char*>(data.data());
      // An empty buffer may have no storage at all: memchr must not see its null pointer.
      if (const void* nl =
              data.size() > scanned ? std::memchr(start + scanned, '\n', data.size() - scanned) : nullptr) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
        if (n > head_left_) co_return fail("request head too large");
        head_left_ -= n;
        co_return take(n);
      }
      scanned = data.size();
      if (scanned > head_left_) co_return fail("request head too large");
      if (at_end_) co_return take(scanned);  // end of stream ends the line: not an error
      if (auto r = co_await fill(); !r) co_return fail(r.error());
    }
  }

  /// Exactly `n` bytes; the stream ending first is an error.
  asio::awaitable<Result<std::string>> read_exact(std::uint64_t n) {
    if (n > kMaxBody) co_return fail("request body too large");
    buf_.max_size(static_cast<std::size_t>(n) + kReadPiece);
    while (buf_.size() < n) {
      if (at_end_) co_return fail("failed to fill whole buffer");
      if (auto r = co_await fill(); !r) co_return fail(r.error());
    }
    if (n == 0) co_return std::string();
    const auto data = buf_.cdata();
    std::string out(static_cast<const char*>(data.data()), static_cast<std::size_t>(n));
    buf_.consume(static_cast<std::size_t>(n));
    co_return out;
  }

  /// Reads and forgets what the peer still sends, until it closes or a bound is reached.
  asio::awaitable<void> drain() {
    std::size_t seen = buf_.size();
    buf_.consume(buf_.size());
    stream_.expires_after(kDrainDeadline);
    char sink[8192];
    while (!at_end_ && seen < kDrainLimit) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(sink), kTuple);
      if (ec) break;
      seen += n;
    }
  }

 private:
  std::string take(std::size_t n) {
    const auto data = buf_.cdata();
    if (n == 0) return {};
    std::string line(static_cast<const char*>(data.data()), n);
    buf_.consume(n);
    return line;
  }

  asio::awaitable<Result<void>> fill() {
    auto [ec, n] =
        co_await stream_.async_read_some(buf_.prepare(std::min(kReadPiece, buf_.max_size() - buf_.size())), kTuple);
    buf_.commit(n);
    if (ec == asio::error::eof) {
      at_end_ = true;
      co_return ok();
    }
    if (ec) co_return fail(io_error(ec));
    co_return ok();
  }

  Stream stream_;
  beast::flat_buffer buf_;
  // Once the peer has shut down its side a further read is not guaranteed to say so again.
  bool at_end_ = false;
  std::size_t head_left_ = kMaxHead;
};

// The connections of one listener under its cap, and among them those that have not shown the
// token yet, oldest first. Everything runs on the listener's one thread.
class Door {
 public:
  explicit Door(const asio::any_io_executor& ex) : freed(ex, asio::steady_timer::time_point::max()) {}

  /// A connection's place under the cap, taken by the accept (which counts it in `busy` at
  /// once) and given back at the connection's end.
  class Seat {
   public:
    Seat(Door* door, Stream& stream) : door_(door), stream_(&stream) {
      if (!door_) return;
      pos_ = door_->strangers_.insert(door_->strangers_.end(), this);
      listed_ = true;
    }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    ~Seat() {
      if (!door_) return;
      trusted();
      if (!evicted_) door_->leave();
    }
    /// The token was right: no longer a candidate for eviction.
    void trusted() {
      if (listed_) door_->strangers_.erase(pos_);
      listed_ = false;
    }
    bool evicted() const { return evicted_; }

   private:
    friend class Door;
    Door* door_;
    Stream* stream_;
    std::list<Seat*>::iterator pos_;
    bool listed_ = false;
    bool evicted_ = false;
  };

  /// Closes the oldest connection without a valid token; its slot counts as free at once.
  bool evict_oldest() {
    if (strangers_.empty()) return false;
    Seat* seat = strangers_.front();
    strangers_.pop_front();
    seat->listed_ = false;
    seat->evicted_ = true;
    seat->stream_->close();  // its pending read ends, and with it the connection's task
    leave();
    return true;
  }

  std::size_t busy = 0;
  asio::steady_timer freed;

 private:
  void leave() {
    --busy;
    freed.cancel();
  }
  std::list<Seat*> strangers_;
};

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 405:
      return "Method Not Allowed";
  }
  return "Unknown";
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

http::response<http::string_body> make_response(std::uint16_t status, const RpcResponse& r) {
  http::response<http::string_body> res(static_cast<http::status>(status), 11);
  res.reason(reason_phrase(status));
  res.set(http::field::content_type, "application/json");
  res.body() = encode(r);
  res.content_length(res.body().size());
  res.set(http::field::connection, "close");
  return res;
}

asio::awaitable<Result<void>> write_reply(Stream& stream, std::uint16_t status, const RpcResponse& r) {
  auto res = make_response(status, r);
  stream.expires_after(kWriteDeadline);
  auto [ec, n] = co_await http::async_write(stream, res, kTuple);
  (void)n;
  if (ec) co_return fail(io_error(ec));
  co_return ok();
}

// The whole reply as bytes, as Beast's serializer writes it.
std::string response_bytes(std::uint16_t status, const RpcResponse& r) {
  std::ostringstream out;
  out << make_response(status, r);
  return std::move(out).str();
}

// Carries the request out and answers, on the calling thread, with the connection in blocking
// mode. Takes ownership of `fd`.
Result<void> finish(int fd, const BodyHandler& handle, const std::string& body) {
  UniqueFd conn(fd);
  auto reply = handle(body);
  if (!reply) return send_all(fd, response_bytes(400, RpcResponse::failure("parse: " + reply.error())));
  if (auto w = send_all(fd, response_bytes(200, *reply)); !w) return w;
  ::shutdown(fd, SHUT_RDWR);  // a failure here changes nothing for the peer
  return ok();
}

// A refusal: the reply, our end of the stream, then whatever the client still had to send.
asio::awaitable<Result<void>> refuse(Conn& conn, std::uint16_t status, std::string text) {
  if (auto w = co_await write_reply(conn.stream(), status, RpcResponse::failure(std::move(text))); !w) co_return w;
  error_code ignored;
  conn.stream().socket().shutdown(Proto::socket::shutdown_send, ignored);
  co_await conn.drain();
  co_return ok();
}

// Threads for the handlers, each request on a thread of its own for as long as it needs (a
// session_wait may hold one for minutes). Threads are kept a while after their request and
// reused, since starting one costs more than a quick request itself.
class HandlerThreads {
 public:
  static HandlerThreads& shared() {
    static auto* threads = new HandlerThreads();  // lives as long as the process: never joined
    return *threads;
  }

  /// Runs `job` on an idle thread, or on a new one when none is idle. Throws std::system_error
  /// when no thread can be started.
  void run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > jobs_.size() - 1) {
      ready_.notify_one();
      return;
    }
    ++idle_;  // counted before it starts, so that a burst does not start a thread per job twice
    try {
      std::thread([this] { work(); }).detach();
    } catch (...) {
      --idle_;
      jobs_.pop_back();
      throw;
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!ready_.wait_for(lock, kKeepIdle, [this] { return !jobs_.empty(); })) {
        --idle_;
        return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      ++idle_;
    }
  }

  static constexpr auto kKeepIdle = std::chrono::seconds(30);
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::size_t idle_ = 0;                    // guarded by mutex_: threads waiting or starting
};

// Where a request whose body has been read is carried out.
enum class Finish { Here, OnHandlerThread };

asio::awaitable<Result<void>> serve_request(Conn& conn, Door::Seat& seat, const std::string& token,
                                            std::shared_ptr<const BodyHandler> handle, Finish where,
                                            ServeLimits limits) {
  conn.stream().expires_after(limits.head_deadline);
  auto request_line = co_await conn.read_line();
  if (!request_line) co_return fail(request_line.error());
  if (!text::is_valid_utf8(*request_line)) co_return fail("stream did not contain valid UTF-8");
  // Only the method matters, in any letter case; path and version are not looked at.
  std::string upper = *request_line;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper.size() < 5 || !upper.starts_with("POST ")) co_return co_await refuse(conn, 405, "method not allowed");

  // The token is judged as soon as its header is in: a right one frees the connection from
  // eviction while the rest of the head arrives. The last token header is the one that counts,
  // so a wrong one is refused only once the head has ended (within its deadline and bound).
  bool authorized = false;
  std::uint64_t body_length = 0;
  for (;;) {
    auto line = co_await conn.read_line();
    if (!line) co_return fail(line.error());
    if (!text::is_valid_utf8(*line)) co_return fail("stream did not contain valid UTF-8");
    if (line->empty() || *line == "\n" || *line == "\r\n") break;
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    const std::string name = ascii_lower(text::trim(std::string_view(*line).substr(0, colon)));
    const std::string_view value = text::trim(std::string_view(*line).substr(colon + 1));
    if (name == "x-korvane-token") {
      authorized = same_secret(value, token);
      if (authorized) seat.trusted();
    } else if (name == "content-length") {
      body_length = parse_content_length(value);
    }
  }

  if (!authorized) co_return co_await refuse(conn, 401, "bad token");

  conn.stream().expires_after(limits.body_deadline);
  auto body = co_await conn.read_exact(body_length);
  if (!body) co_return fail(body.error());
  conn.stream().expires_never();

  // The rest happens on a thread of its own, which may take as long as the request needs (a
  // session_wait holds it for minutes) while this thread goes on reading other connections.
  // The connection leaves the reactor in blocking mode, with a deadline for the reply.
  const int fd = conn.stream().socket().release();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval send_deadline{static_cast<time_t>(kWriteDeadline.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_deadline, sizeof send_deadline);
  if (where == Finish::Here) co_return finish(fd, *handle, *body);
  try {
    HandlerThreads::shared().run([fd, handle, body = std::move(*body)] {
      if (auto served = finish(fd, *handle, body); !served) log_conn_error(served.error());
    });
  } catch (const std::system_error& e) {
    ::close(fd);
    co_return fail(std::string("no thread for the request: ") + e.what());
  }
  co_return ok();
}

asio::awaitable<Result<void>> serve(Stream stream, std::shared_ptr<const std::string> token,
                                    std::shared_ptr<const BodyHandler> handle, Finish where, ServeLimits limits,
                                    Door* door = nullptr) {
  Conn conn(std::move(stream));
  Door::Seat seat(door, conn.stream());
  auto served = co_await serve_request(conn, seat, *token, std::move(handle), where, limits);
  if (!served && seat.evicted()) co_return ok();  // made room for a newer client: nothing to report
  co_return served;
}

Stream adopt(const asio::any_io_executor& executor, int fd) {
  // The protocol is read back from the descriptor, so TCP and local sockets are served alike.
  int family = AF_INET;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) family = addr.ss_family;
  const int protocol = family == AF_INET || family == AF_INET6 ? IPPROTO_TCP : 0;
  return Stream(Proto::socket(executor, Proto(family, protocol), fd));
}

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor acceptor, std::shared_ptr<const std::string> token,
                                  std::shared_ptr<const BodyHandler> handle, ServeLimits limits) {
  const auto executor = acceptor.get_executor();
  auto door = std::make_shared<Door>(executor);
  std::chrono::steady_clock::time_point last_accept_log{};
  for (;;) {
    while (door->busy >= limits.max_connections && !door->evict_oldest()) {
      door->freed.expires_at(asio::steady_timer::time_point::max());
      co_await door->freed.async_wait(kTuple);
    }
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec) {
      // Without descriptors every accept fails alike: one line a second says so.
      if (const auto now = std::chrono::steady_clock::now(); now - last_accept_log >= std::chrono::seconds(1)) {
        last_accept_log = now;
        log_line(fmt::format("[mcp-host] accept err: {}", io_error(ec)));
      }
      // Out of descriptors or memory: accepting again at once would only spin.
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    const auto admit = [&](asio::ip::tcp::socket accepted) {
      ++door->busy;
      const int fd = accepted.release();
      // The door is kept alive by every connection: a seat's destructor reaches it.
      asio::co_spawn(
          executor,
          [stream = Stream(Proto::socket(executor, Proto(AF_INET, IPPROTO_TCP), fd)), token, handle, limits,
           door]() mutable -> asio::awaitable<void> {
            if (auto served =
                    co_await serve(std::move(stream), token, handle, Finish::OnHandlerThread, limits, door.get());
                !served)
              log_conn_error(served.error());
          },
          asio::detached);
    };
    admit(std::move(socket));
    // A burst of strangers fills the listen queue, and a full queue drops an agent's connect for
    // a second: what is queued is taken at once, fewer than the cap so that the newest are safe.
    for (std::size_t more = 0; more < limits.max_connections / 2; ++more) {
      if (door->busy >= limits.max_connections && !door->evict_oldest()) break;
      asio::ip::tcp::socket next(executor);
      acceptor.accept(next, ec);
      if (ec) break;  // nothing queued (the acceptor does not block); a real fault shows on the next wait
      admit(std::move(next));
    }
  }
}

}  // namespace

std::string encode(const RpcResponse& r) {
  std::string out = r.ok ? "{\"ok\":true" : "{\"ok\":false";
  if (r.error) {
    out += ",\"error\":";
    out += nlohmann::json(*r.error).dump();
  }
  if (r.data) {
    out += ",\"data\":";
    out += r.data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

std::uint64_t parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return n;
}

Result<void> write_response(int fd, std::uint16_t status, const RpcResponse& r) {
  return send_all(fd, response_bytes(status, r));
}

Result<void> handle_conn(int fd, const std::string& token, const BodyHandler& handle, ServeLimits limits) {
  asio::io_context ctx(1);
  Result<void> served = ok();
  asio::co_spawn(ctx,
                 serve(adopt(ctx.get_executor(), fd), std::make_shared<const std::string>(token),
                       std::make_shared<const BodyHandler>(handle), Finish::Here, limits),
                 [&](std::exception_ptr e, Result<void> r) {
                   if (e) std::rethrow_exception(e);
                   served = std::move(r);
                 });
  ctx.run();
  return served;
}

void serve_listener(int listener, std::shared_ptr<const std::string> token, BodyHandler handle, ServeLimits limits) {
  // One thread reads every connection; it lives as long as the process.
  auto* ctx = new asio::io_context(1);
  asio::ip::tcp::acceptor acceptor(*ctx);
  error_code ec;
  acceptor.assign(asio::ip::tcp::v4(), listener, ec);
  if (ec) {
    ::close(listener);
    log_line(fmt::format("[mcp-host] accept err: {}", io_error(ec)));
    delete ctx;
    return;
  }
  acceptor.non_blocking(true, ec);
  asio::co_spawn(*ctx,
                 accept_loop(std::move(acceptor), std::move(token),
                             std::make_shared<const BodyHandler>(std::move(handle)), limits),
                 asio::detached);
  std::thread([ctx] { ctx->run(); }).detach();
}

}  // namespace korvane::mcp_host
