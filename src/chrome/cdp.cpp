/*
 * Lists a browser's debuggable tabs over HTTP and sends DevTools commands to them over WebSockets
 * that are cached by address. A Client method starts an Impl coroutine, which finds or opens a
 * Conn and runs the call on that connection's strand. The call registers a Slot under its id,
 * queues the request for write_loop and sleeps until read_loop matches a reply, the time limit
 * passes or the connection ends. The cache is guarded by Impl's mutex, and each connection's
 * pending list by one of its own. Results and failures both reach the caller through its done
 * callback.
 */
#include "chrome/cdp.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace korvane::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Strand = asio::strand<asio::io_context::executor_type>;

// Completions come back as a tuple with the error code first, so network errors are handled as
// values at each wait instead of being thrown.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
/// Messages the outgoing queue holds before callers wait.
constexpr std::size_t kQueueRoom = 16;

// ---- Base64 ----------------------------------------------------------------------------------

Result<std::string> decode_base64(std::string_view text) {
  // Gives a symbol's six-bit value, or -1 for any other byte, '=' included.
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t pad = 0;
  // At most two '=' count as padding. A third stays in the body and is refused as a symbol: "A==="
  // fails at offset 1.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    if (value(static_cast<unsigned char>(text[i])) < 0)
      return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i));
  }
  // Comes after the symbol check, so a text with both faults reports the bad symbol. With a length
  // divisible by four, the body can leave only 0, 2 or 4 spare bits.
  if (text.size() % 4 != 0) return fail("Invalid padding");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  // "TWE=" has the values 19, 22 and 4, 18 bits in all: they give the bytes "Ma" and leave two
  // zero bits. In "TWF=" the spare bits are 01, so the check after the loop rejects it. Bits
  // already written out drift off the top of acc and are not read again.
  for (std::size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // What is left over must be zero bits, or the text is not the canonical form of its bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return fail(
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[body - 1]), body - 1));
  return out;
}

// ---- Listing ---------------------------------------------------------------------------------

Result<std::vector<TabInfo>> parse_listing(std::string_view body) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!doc.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", doc.type_name()));
  std::vector<TabInfo> tabs;
  // Each entry is checked in full before the type filter, so one malformed entry fails the whole
  // listing even if it is not a page.
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const json& e = doc[i];
    if (!e.is_object())
      return fail(fmt::format("entry {}: invalid type: {}, expected struct TabInfo", i, e.type_name()));
    TabInfo t;
    std::pair<const char*, std::string*> fields[] = {{"id", &t.id},
                                                     {"title", &t.title},
                                                     {"url", &t.url},
                                                     {"type", &t.type},
                                                     {"webSocketDebuggerUrl", &t.webSocketDebuggerUrl}};
    for (auto& [key, out] : fields) {
      auto it = e.find(key);
      if (it == e.end()) return fail(fmt::format("entry {}: missing field `{}`", i, key));
      if (!it->is_string())
        return fail(fmt::format("entry {}: invalid type: {}, expected a string for `{}`", i, it->type_name(), key));
      *out = it->get<std::string>();
    }
    if (t.type == "page") tabs.push_back(std::move(t));
  }
  return tabs;
}

// Id 7, method "Page.enable" and empty object params give
// {"id":7,"method":"Page.enable","params":{}}.
std::string request_text(std::int64_t id, std::string_view method, const json& params) {
  // The JSON library keeps object keys sorted, so every level comes out in byte order.
  json req = json::object();
  req["id"] = id;
  req["method"] = std::string(method);
  req["params"] = params;
  return req.dump();
}

// ---- Connections -----------------------------------------------------------------------------

namespace {

// Meeting point of one call and the loops. The call sleeps on timer; read_loop stores reply and
// cancels the timer, end() sets dropped and cancels it. If the timer runs out with neither set,
// the call has timed out.
struct Slot {
  explicit Slot(const Strand& s) : timer(s) {}
  asio::steady_timer timer;
  std::optional<json> reply;
  bool dropped = false;
};

struct Conn;
using Evict = std::function<void(const std::string&, const Conn*)>;

/// One open WebSocket to one tab. Socket, queue and flags live on the strand; the pending list
/// has a mutex of its own so the cache's owner may count it.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(asio::io_context& io, std::string address)
      : url(std::move(address)), strand(asio::make_strand(io)), ws(strand) {}

  std::string url;
  // Must stay declared before ws, which is constructed from it.
  Strand strand;
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::string> queue;
  /// Calls waiting for room in the queue, first come first served.
  std::deque<std::shared_ptr<asio::steady_timer>> room_waiters;
  // True while a write_loop is running. A WebSocket stream allows one write at a time, so a second
  // loop must not start beside it.
  bool writing = false;
  bool open = true;
  std::atomic<std::int64_t> next_id{1};
  mutable std::mutex pending_mu;
  std::vector<std::pair<std::int64_t, std::shared_ptr<Slot>>> pending;
  // Set by Impl::connect before the read loop starts, because that loop may reach end() at once.
  Evict evict;

  /// On the strand: the reader or the writer has ended. The connection leaves the cache, every
  /// waiting call learns that no reply comes, and the socket closes.
  void end() {
    // Both loops can get here after the same failure; the second finds the work done.
    if (!open) return;
    open = false;
    if (evict) evict(url, this);
    std::vector<std::pair<std::int64_t, std::shared_ptr<Slot>>> waiting;
    {
      std::lock_guard lock(pending_mu);
      waiting.swap(pending);
    }
    // Cancelling only schedules the sleeping calls. They resume after end() has returned, and by
    // then find dropped set and open false.
    for (auto& [id, slot] : waiting) {
      slot->dropped = true;
      slot->timer.cancel();
    }
    queue.clear();
    for (auto& w : room_waiters) w->cancel();
    room_waiters.clear();
    beast::error_code ec;
    // Closing the socket makes an outstanding read or write fail, which lets that loop finish.
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  asio::awaitable<void> read_loop() {
    // Keeps the connection alive while this coroutine is suspended, even after the cache has let
    // go of it.
    auto self = shared_from_this();
    beast::flat_buffer buf;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buf, kTuple);
      if (ec) break;
      const bool text = ws.got_text();
      std::string data = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      if (!text) continue;
      json msg = json::parse(data, nullptr, false);
      // Unreadable or unexpected messages are skipped; only a failed read ends the loop.
      if (msg.is_discarded() || !msg.is_object()) continue;
      auto it = msg.find("id");
      // DevTools events carry no id and are dropped here.
      if (it == msg.end() || !it->is_number_integer()) continue;
      // A larger value does not fit int64_t and could turn into a different id when converted.
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
      const auto id = it->get<std::int64_t>();
      std::shared_ptr<Slot> slot;
      {
        std::lock_guard lock(pending_mu);
        for (auto p = pending.begin(); p != pending.end(); ++p) {
          if (p->first == id) {
            slot = std::move(p->second);
            pending.erase(p);
            break;
          }
        }
      }
      // No entry means that the call has already timed out or that the id was not issued here.
      if (!slot) continue;
      slot->reply = std::move(msg);
      slot->timer.cancel();
    }
    end();
  }

  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    writing = true;
    // Also picks up messages queued during a write, so call() starts a new loop only when none is
    // running.
    while (open && !queue.empty()) {
      // The buffer merely points at the front message, which is why the pop follows the write. A
      // message being sent therefore still takes up one of the kQueueRoom places.
      auto [ec, n] = co_await ws.async_write(asio::buffer(queue.front()), kTuple);
      if (ec) {
        writing = false;
        end();
        co_return;
      }
      if (!queue.empty()) queue.pop_front();
      // One finished write frees one place, so one waiter is woken, the oldest.
      if (!room_waiters.empty()) {
        room_waiters.front()->cancel();
        room_waiters.pop_front();
      }
    }
    writing = false;
  }

  /// On the strand: one request and its reply.
  asio::awaitable<Result<json>> call(std::string method, json params, std::chrono::milliseconds limit) {
    auto self = shared_from_this();
    if (!open) co_return fail("ws send closed");
    const std::int64_t id = next_id.fetch_add(1);
    auto slot = std::make_shared<Slot>(strand);
    {
      std::lock_guard lock(pending_mu);
      // Registered before the request is queued, so a fast reply finds its entry and end() also
      // reaches calls that still wait for room.
      pending.emplace_back(id, slot);
    }
    // A full queue makes the caller wait, without a limit, rather than grow.
    while (open && queue.size() >= kQueueRoom) {
      // This timer does not run out by itself; write_loop or end() cancels it. The condition is
      // then tested again, since another call may have taken the free place.
      auto wait = std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());
      room_waiters.push_back(wait);
      co_await wait->async_wait(kTuple);
    }
    if (!open) co_return fail("ws send closed");
    queue.push_back(request_text(id, method, params));
    // The limit starts here, so time spent waiting for room does not count, but time spent in the
    // queue does.
    slot->timer.expires_after(limit);
    if (!writing) asio::co_spawn(strand, write_loop(), asio::detached);
    co_await slot->timer.async_wait(kTuple);
    // The reply is looked at before anything else: one that landed just as the timer ran out still
    // counts.
    if (!slot->reply) {
      if (slot->dropped) co_return fail("cdp call dropped");
      // A reply that comes later finds no entry and is discarded.
      std::lock_guard lock(pending_mu);
      std::erase_if(pending, [&](const auto& p) { return p.first == id; });
      co_return fail("cdp call timeout");
    }
    const json& reply = *slot->reply;
    if (auto e = reply.find("error"); e != reply.end()) co_return fail("cdp error: " + e->dump());
    auto r = reply.find("result");
    // A reply with neither error nor result is a success with JSON null.
    co_return r == reply.end() ? json(nullptr) : *r;
  }
};

struct WsAddress {
  std::string host;
  std::string port;
  std::string target;
};

Result<WsAddress> parse_ws_url(std::string_view url) {
  if (url.starts_with("wss://")) return fail("TLS support not compiled in");
  if (!url.starts_with("ws://")) return fail("URL error: URL scheme not supported");
  std::string_view rest = url.substr(5);
  auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (target.front() != '/') target.insert(target.begin(), '/');
  // A fragment is for the client alone and does not belong in the request.
  if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  // Drops a user name and password before the host; the last '@' counts.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return fail("URL error: no host name in the URL");
  WsAddress a;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("URL error: invalid IPv6 address");
    a.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    a.port = after.starts_with(":") ? std::string(after.substr(1)) : "80";
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    a.host = std::string(authority.substr(0, colon));
    a.port = std::string(authority.substr(colon + 1));
  } else {
    a.host = std::string(authority);
    a.port = "80";
  }
  if (a.port.empty()) a.port = "80";
  a.target = std::move(target);
  return a;
}

}  // namespace

// ---- Client ----------------------------------------------------------------------------------

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  Impl(asio::io_context& context, Limits l) : io(context), limits(l) {}

  asio::io_context& io;
  Limits limits;
  mutable std::mutex mu;
  // At most one connection for each WebSocket address, guarded by mu.
  std::map<std::string, std::shared_ptr<Conn>> conns;

  // Compares the pointer as well as the address, so a spare connection that closes does not remove
  // the one cached in its place.
  void evict(const std::string& url, const Conn* conn) {
    std::lock_guard lock(mu);
    auto it = conns.find(url);
    if (it != conns.end() && it->second.get() == conn) conns.erase(it);
  }

  asio::awaitable<Result<std::vector<TabInfo>>> list_tabs(std::uint16_t port) {
    auto self = shared_from_this();
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    auto failed = [](const beast::error_code& ec) -> std::string {
      if (ec == beast::error::timeout) return "cdp timeout";
      return "cdp http: " + ec.message();
    };
    // One deadline covers connecting, sending and receiving the headers; it is not renewed between
    // these steps.
    stream.expires_after(limits.headers);
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    if (auto [ec] = co_await stream.async_connect(ep, kTuple); ec) co_return fail(failed(ec));
    http::request<http::empty_body> req{http::verb::get, "/json/list", 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    req.set(http::field::accept, "*/*");
    if (auto [ec, n] = co_await http::async_write(stream, req, kTuple); ec) co_return fail(failed(ec));
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // Beast limits the size of a response body by default, and a listing of many tabs may be long.
    parser.body_limit(boost::none);
    if (auto [ec, n] = co_await http::async_read_header(stream, buf, parser, kTuple); ec) co_return fail(failed(ec));
    // The body is awaited without a limit once the headers are in.
    stream.expires_never();
    const auto status = parser.get().result_int();
    if (status < 200 || status > 299) {
      auto reason = http::obsolete_reason(parser.get().result());
      co_return fail(fmt::format(
          "cdp /json status: {} {}", status,
          reason == "<unknown-status>" ? std::string_view("<unknown status code>") : std::string_view(reason)));
    }
    if (auto [ec, n] = co_await http::async_read(stream, buf, parser, kTuple); ec)
      co_return fail("cdp parse: error decoding response body: " + ec.message());
    auto tabs = parse_listing(parser.get().body());
    if (!tabs) co_return fail("cdp parse: error decoding response body: " + tabs.error());
    co_return std::move(*tabs);
  }

  asio::awaitable<Result<std::shared_ptr<Conn>>> connect(std::string url) {
    auto self = shared_from_this();
    auto addr = parse_ws_url(url);
    if (!addr) co_return fail("ws connect: " + addr.error());
    auto conn = std::make_shared<Conn>(io, url);
    tcp::resolver resolver(io);
    auto [rec, results] = co_await resolver.async_resolve(addr->host, addr->port, kTuple);
    if (rec) co_return fail("ws connect: IO error: " + rec.message());
    auto& lowest = beast::get_lowest_layer(conn->ws);
    if (auto [ec, ep] = co_await lowest.async_connect(results, kTuple); ec)
      co_return fail("ws connect: IO error: " + ec.message());
    // Requests are small and answered at once: they leave without waiting for more to send.
    beast::error_code nodelay_ec;
    lowest.socket().set_option(tcp::no_delay(true), nodelay_ec);
    const std::string host = addr->port == "80" ? addr->host : addr->host + ":" + addr->port;
    if (auto [ec] = co_await conn->ws.async_handshake(host, addr->target, kTuple); ec)
      co_return fail("ws connect: " + ec.message());
    // 268,435,456 bytes. A reply, such as a screenshot in base64, comes as one message, and a
    // larger one fails the read and so ends the connection.
    conn->ws.read_message_max(256u << 20);
    conn->ws.auto_fragment(false);
    conn->ws.text(true);
    // Impl owns the connections through conns; a strong pointer back would form a cycle and keep
    // both alive.
    std::weak_ptr<Impl> weak = self;
    conn->evict = [weak](const std::string& u, const Conn* c) {
      if (auto impl = weak.lock()) impl->evict(u, c);
    };
    asio::co_spawn(conn->strand, conn->read_loop(), asio::detached);
    co_return conn;
  }

  asio::awaitable<Result<std::shared_ptr<Conn>>> get_or_open(std::string url) {
    auto self = shared_from_this();
    {
      std::lock_guard lock(mu);
      if (auto it = conns.find(url); it != conns.end()) co_return it->second;
    }
    // mu is not held during this wait, so two calls may connect to the same address at once. The
    // emplace below lets the first to finish win.
    auto opened = co_await connect(url);
    if (!opened) co_return opened;
    std::shared_ptr<Conn> spare;
    std::shared_ptr<Conn> use;
    {
      std::lock_guard lock(mu);
      auto [it, inserted] = conns.emplace(url, *opened);
      use = it->second;
      if (!inserted) spare = *opened;
    }
    // Another call opened the same address meanwhile: its connection is the cached one, and
    // this one closes rather than linger beside it.
    if (spare) asio::post(spare->strand, [spare] { spare->end(); });
    co_return use;
  }

  // The arguments are taken by value because the coroutine goes on after the caller has returned,
  // when references to its strings could dangle.
  asio::awaitable<Result<json>> call(std::string url, std::string method, json params) {
    auto self = shared_from_this();
    auto conn = co_await get_or_open(url);
    if (!conn) co_return fail(conn.error());
    auto c = *conn;
    // Moves to the connection's strand, where its queue and flags may be touched, and brings the
    // result back to this coroutine's own executor.
    co_return co_await asio::co_spawn(c->strand, c->call(std::move(method), std::move(params), limits.reply),
                                      asio::use_awaitable);
  }

  // Lists the tabs afresh for each capture to turn the id into a WebSocket address, then returns
  // the decoded JPEG bytes.
  asio::awaitable<Result<std::string>> capture_tab(std::uint16_t port, std::string tab_id) {
    auto self = shared_from_this();
    auto tabs = co_await list_tabs(port);
    if (!tabs) co_return fail(tabs.error());
    // Points into tabs, which stays in the coroutine's frame until the end.
    const TabInfo* tab = nullptr;
    for (const auto& t : *tabs) {
      if (t.id == tab_id) {
        tab = &t;
        break;
      }
    }
    if (!tab) co_return fail("tab not found: " + tab_id);
    json params = {{"format", "jpeg"}, {"quality", 70}, {"captureBeyondViewport", false}};
    auto result = co_await call(tab->webSocketDebuggerUrl, "Page.captureScreenshot", std::move(params));
    if (!result) co_return fail(result.error());
    auto data = result->is_object() ? result->find("data") : result->end();
    if (!result->is_object() || data == result->end() || !data->is_string()) co_return fail("cdp: missing data field");
    auto bytes = decode_base64(data->get_ref<const std::string&>());
    if (!bytes) co_return fail("base64: " + bytes.error());
    co_return std::move(*bytes);
  }

  // Each request gets a strand of its own, so separate requests may run in parallel. done is
  // called from a thread that runs io. An exception derived from std::exception, such as one from
  // the JSON library, arrives there as a failure that starts with "cdp: ".
  template <class T>
  void spawn(asio::awaitable<Result<T>> work, Done<T> done) {
    asio::co_spawn(asio::make_strand(io), std::move(work), [done = std::move(done)](std::exception_ptr e, Result<T> r) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          done(fail(std::string("cdp: ") + x.what()));
        }
        return;
      }
      done(std::move(r));
    });
  }
};

std::shared_ptr<Client> Client::make(asio::io_context& io, Limits limits) {
  return std::shared_ptr<Client>(new Client(std::make_shared<Impl>(io, limits)));
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
  // Each read loop holds its own connection, so emptying the cache would not close the sockets;
  // end() has to be run on every strand. The swap comes first, so evict then finds nothing to
  // remove.
  std::map<std::string, std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(impl_->mu);
    conns.swap(impl_->conns);
  }
  for (auto& [url, c] : conns) asio::post(c->strand, [c] { c->end(); });
}

void Client::list_tabs(std::uint16_t port, Done<std::vector<TabInfo>> done) {
  impl_->spawn(impl_->list_tabs(port), std::move(done));
}

void Client::capture_tab(std::uint16_t port, std::string tab_id, Done<std::string> done) {
  impl_->spawn(impl_->capture_tab(port, std::move(tab_id)), std::move(done));
}

void Client::call(std::string ws_url, std::string method, json params, Done<json> done) {
  impl_->spawn(impl_->call(std::move(ws_url), std::move(method), std::move(params)), std::move(done));
}

std::size_t Client::cached() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

// Answers 0 for an address that is not cached. Otherwise the count covers calls awaiting a reply
// as well as those still waiting for room in the queue.
std::size_t Client::pending(const std::string& ws_url) const {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->conns.find(ws_url);
    if (it == impl_->conns.end()) return 0;
    // The shared pointer keeps the connection alive once mu is released, so the two mutexes are
    // not held together.
    c = it->second;
  }
  std::lock_guard lock(c->pending_mu);
  return c->pending.size();
}

}  // namespace korvane::cdp
