// The DevTools client against a small DevTools peer of our own (real HTTP and WebSocket over
// loopback, answering as each test asks), and once against a real headless Chromium.
#include "chrome/cdp.hpp"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/base64.hpp"
#include "chrome/test_browser.hpp"

namespace korvane::cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

/// The application's runtime in small: a few threads on one io_context.
class Runtime {
 public:
  // The work guard keeps io.run() from returning while no operation is queued, so the threads stay
  // alive between one client call and the next.
  Runtime() : work_(asio::make_work_guard(io)) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    // Releasing the guard alone would leave run() waiting for outstanding operations such as
    // timers and open reads; stop() makes it return without them, so the joins can finish.
    work_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
  }
  // Declared before work_ and threads_ because the guard is built from it and the threads run it.
  // Tests declare their Runtime first, so it is destroyed after the peer and the client handle.
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

/// A DevTools endpoint: GET /json/list answers `listing` (or the behaviour set below), and
/// every WebSocket upgrade on /devtools/page/<id> is answered by `on_request`.
class FakeDevtools {
 public:
  // Port 0 lets the kernel pick a free port, which is read back below, so tests running side by
  // side do not collide.
  FakeDevtools() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // Started in the constructor body, when all members are initialised, because accept_loop uses
    // members declared after the acceptor.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeDevtools() {
    // Set before the acceptor is shut down, so that a connection accepted from here on is dropped
    // by accept_loop instead of being given a thread.
    stopping_ = true;
    beast::error_code ec;
    // Wakes the blocking accept and every connection's blocking read.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The accept thread goes first: it appends to conn_threads_, which must not grow while the
    // next line walks it.
    accept_thread_.join();
    for (auto& t : conn_threads_) t.join();
  }

  std::uint16_t port() const { return port_; }
  std::string ws_url(const std::string& id) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/" + id;
  }
  /// One listed page whose socket is this endpoint's.
  json page(const std::string& id, const std::string& type = "page") const {
    return {{"id", id},
            {"title", "T " + id},
            {"url", "https://example.test/" + id},
            {"type", type},
            {"webSocketDebuggerUrl", ws_url(id)}};
  }

  // Listing behaviour.
  std::mutex mu_;
  unsigned status = 200;
  std::string listing = "[]";
  bool silent = false;                      ///< accept, read the request, never answer
  std::chrono::milliseconds body_delay{0};  ///< headers at once, the body after this

  /// The messages to send back for one request; none keeps the peer silent.
  std::function<std::vector<std::string>(const json&)> on_request = [](const json& req) {
    return std::vector<std::string>{
        json{{"id", req["id"]}, {"result", {{"data", base64::encode("JPEGBYTES")}}}}.dump()};
  };
  /// After this many answered requests on one socket the peer closes it (0: never).
  int close_after = 0;

  std::vector<std::string> received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  int sockets_opened() const { return sockets_opened_; }
  /// Waits until `n` sockets have closed on this side's view.
  bool wait_closed(int n) {
    std::unique_lock lock(mu_);
    // Returns the predicate's value, so false means that 20 seconds passed. Plain HTTP connections
    // are not counted; sockets_closed_ grows in serve_ws alone.
    return cv_.wait_for(lock, 20s, [&] { return sockets_closed_ >= n; });
  }

 private:
  void accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      // Covers both the descriptor and the thread list. The descriptor is noted before the socket
      // moves into the thread; a move keeps the same descriptor, so the destructor can still wake
      // its reads.
      std::lock_guard lock(mu_);
      fds_.push_back(s.native_handle());
      conn_threads_.emplace_back([this, s = std::move(s)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket s) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(s, buf, req, ec);
    if (ec) return;
    // The upgrade request has already been read from the socket, so it is handed on for the
    // handshake to use instead of being read again.
    if (websocket::is_upgrade(req)) return serve_ws(std::move(s), std::move(req));
    unsigned st;
    std::string body;
    bool quiet;
    std::chrono::milliseconds delay;
    {
      // The settings are copied under the lock and used after its release, so a delayed or silent
      // answer does not block the other connections.
      std::lock_guard lock(mu_);
      st = status;
      body = listing;
      quiet = silent;
      delay = body_delay;
    }
    if (quiet) {
      // Holds the connection until the client gives up.
      char c;
      s.read_some(asio::buffer(&c, 1), ec);
      return;
    }
    // The head is written by hand so that it can go out ahead of the body. Content-Length
    // announces the full body, which tells the client to keep waiting during body_delay.
    std::string head =
        "HTTP/1.1 " + std::to_string(st) + " " + std::string(http::obsolete_reason(http::int_to_status(st))) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    asio::write(s, asio::buffer(head), ec);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    asio::write(s, asio::buffer(body), ec);
    // Ends the sending side, then waits for the client to close or send a byte, so the socket is
    // not torn down while the client still reads.
    s.shutdown(tcp::socket::shutdown_send, ec);
    char c;
    s.read_some(asio::buffer(&c, 1), ec);
  }

  void serve_ws(tcp::socket s, http::request<http::string_body> req) {
    websocket::stream<tcp::socket> ws(std::move(s));
    beast::error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    // Counted after a completed handshake, so sockets_opened() leaves out listing requests and
    // failed upgrades.
    ++sockets_opened_;
    int answered = 0;
    for (;;) {
      beast::flat_buffer buf;
      ws.read(buf, ec);
      if (ec) break;
      std::string text = beast::buffers_to_string(buf.data());
      std::function<std::vector<std::string>(const json&)> answer;
      int limit;
      {
        // The callback is copied under the lock and called outside it, so a test can swap it
        // between two requests on the same open socket.
        std::lock_guard lock(mu_);
        received_.push_back(text);
        answer = on_request;
        limit = close_after;
      }
      // The callback gets parsed JSON, so a client message must be valid JSON; a parse exception
      // would escape this thread and end the test program.
      for (const auto& m : answer(json::parse(text))) {
        ws.text(true);
        ws.write(asio::buffer(m), ec);
      }
      // Counts requests, not messages sent: with a limit of 1 and a callback returning nothing,
      // the socket closes in place of an answer.
      if (limit > 0 && ++answered >= limit) {
        ws.close(websocket::close_code::normal, ec);
        break;
      }
    }
    // Reached both when the peer closes and when the read fails because the client or the
    // destructor ended the socket.
    std::lock_guard lock(mu_);
    ++sockets_closed_;
    cv_.notify_all();
  }

  // Never run: it only serves the blocking socket calls, each made on a thread of this class.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::vector<std::thread> conn_threads_;
  // Descriptors of the accepted connections, not owned here; they exist so that the destructor can
  // shut the sockets down.
  std::vector<int> fds_;
  std::vector<std::string> received_;
  std::atomic<int> sockets_opened_{0};
  int sockets_closed_ = 0;
  std::condition_variable cv_;
};

template <class T>
Result<T> wait(std::function<void(Done<T>)> start) {
  // Turns the callback interface into a blocking call: the client's thread fulfils the promise and
  // the test thread waits on its future. A second call of the callback would throw, since a
  // promise takes one value.
  std::promise<Result<T>> p;
  start([&](Result<T> r) { p.set_value(std::move(r)); });
  auto f = p.get_future();
  // Far longer than the client's default limits of 3 and 8 seconds, so a client timeout arrives as
  // the client's own error and not as this one.
  if (f.wait_for(60s) != std::future_status::ready) return fail("test: no answer");
  return f.get();
}

Result<std::vector<TabInfo>> list(Client& c, std::uint16_t port) {
  return wait<std::vector<TabInfo>>([&](auto done) { c.list_tabs(port, done); });
}
Result<std::string> capture(Client& c, std::uint16_t port, const std::string& id) {
  return wait<std::string>([&](auto done) { c.capture_tab(port, id, done); });
}

/// Waits until the client's cache is empty.
bool evicted(const Client& c) {
  // Polling is needed because the client drops a closed connection on its own threads, some time
  // after the peer has closed it.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (c.cached() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

/// A port on which nothing listens: bound, then closed.
std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

TEST(CdpListing, ParsesEveryEntryStrictlyAndKeepsOnlyPages) {
  struct Case {
    const char* body;
    std::vector<std::string> ids;  ///< the pages listed, or
    const char* error;             ///< the start of the failure
  };
  const auto entry = [](const char* id, const char* type) {
    return json{{"id", id}, {"title", "t"}, {"url", "u"}, {"type", type}, {"webSocketDebuggerUrl", "ws://x/"}}.dump();
  };
  // The capitalised "Page" must be left out, so the type is compared exactly; of four valid
  // entries, a and d remain.
  const std::string mixed =
      "[" + entry("a", "page") + "," + entry("b", "Page") + "," + entry("c", "iframe") + "," + entry("d", "page") + "]";
  const std::string null_title = R"([{"id":"a","title":null,"url":"u","type":"page","webSocketDebuggerUrl":"w"}])";
  // The faulty entry is a worker, which would not be listed anyway, yet it fails the whole
  // listing: entries are checked before they are filtered.
  const std::string other_missing = "[" + entry("a", "page") + R"(,{"id":"b","title":"t","url":"u","type":"worker"}])";
  const Case cases[] = {
      {"[]", {}, nullptr},
      {mixed.c_str(), {"a", "d"}, nullptr},
      {null_title.c_str(), {}, "entry 0: invalid type: null, expected a string for `title`"},
      {other_missing.c_str(), {}, "entry 1: missing field `webSocketDebuggerUrl`"},
      {"{}", {}, "invalid type: object"},
      {"[1", {}, "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_listing(c.body);
    if (c.error) {
      ASSERT_FALSE(r);
      // Only the start is compared, because the JSON parser's own wording follows the prefix.
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> ids;
    for (const auto& t : *r) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(CdpBase64, DecodesOnlyTheCanonicalPaddedForm) {
  EXPECT_EQ(decode_base64("SlBFRw==").value(), "JPEG");
  EXPECT_EQ(decode_base64("").value(), "");
  EXPECT_EQ(decode_base64("/9j/").value(), "\xff\xd8\xff");
  // In "SlBFRw==" the w is 110000, whose last four bits are unused and zero. An x is 110001 and
  // leaves a one there, so it is refused as symbol 120 at offset 5. Symbols are reported by their
  // byte value and offsets count from 0.
  const std::pair<const char*, const char*> bad[] = {
      {"SlBFRw", "Invalid padding"},
      {"SlBFRx==", "Invalid last symbol 120, offset 5."},
      {"SlB-Rw==", "Invalid symbol 45, offset 3."},
      {"Sl=FRw==", "Invalid symbol 61, offset 2."},
  };
  for (auto [in, msg] : bad) {
    auto r = decode_base64(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), msg) << in;
  }
}

TEST(CdpListing, EndpointFailuresAnswerTheirTexts) {
  Runtime rt;
  FakeDevtools fake;
  // The short header limit keeps the silent case quick and lets a 900 ms body delay exceed it; the
  // reply limit plays no part in listings.
  auto client = Client::make(rt.io, Limits{.headers = 300ms, .reply = 8000ms});

  fake.listing = "[" + fake.page("p1").dump() + "]";
  auto ok = list(*client, fake.port());
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].webSocketDebuggerUrl, fake.ws_url("p1"));

  // The body is still the valid listing from above, so the failure can come from the status alone.
  fake.status = 500;
  EXPECT_EQ(list(*client, fake.port()).error(), "cdp /json status: 500 Internal Server Error");
  fake.status = 200;

  // Headers at once and the body long after the headers' limit: the body is awaited.
  fake.body_delay = 900ms;
  EXPECT_TRUE(list(*client, fake.port()));
  fake.body_delay = 0ms;

  fake.listing = R"([{"id":"a"}])";
  EXPECT_TRUE(list(*client, fake.port()).error().starts_with("cdp parse: ")) << list(*client, fake.port()).error();

  // The peer reads the request and sends nothing, so the header limit of 300 ms ends the call.
  fake.silent = true;
  EXPECT_EQ(list(*client, fake.port()).error(), "cdp timeout");

  auto refused = list(*client, closed_port());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cdp http: ")) << refused.error();
}

TEST(CdpCapture, FirstRequestIsExactAndIdsCountPerConnection) {
  Runtime rt;
  FakeDevtools fake;
  auto client = Client::make(rt.io);
  // The same id is listed twice, so a capture must settle on one entry rather than refuse the
  // duplicate.
  fake.listing = "[" + fake.page("p1").dump() + "," + fake.page("p1").dump() + "]";

  for (int i = 0; i < 3; ++i) {
    auto shot = capture(*client, fake.port(), "p1");
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(*shot, "JPEGBYTES");
  }
  auto got = fake.received();
  ASSERT_EQ(got.size(), 3u);
  // Compared as text, not as parsed JSON, to pin the compact form and the key order:
  // captureBeyondViewport, format, quality.
  EXPECT_EQ(
      got[0],
      R"({"id":1,"method":"Page.captureScreenshot","params":{"captureBeyondViewport":false,"format":"jpeg","quality":70}})");
  // The third request carries id 3 because all three captures went over one connection, which the
  // two checks below confirm.
  EXPECT_EQ(json::parse(got[2])["id"], 3);
  EXPECT_EQ(fake.sockets_opened(), 1);
  EXPECT_EQ(client->cached(), 1u);
}

TEST(CdpCapture, TabsAreMatchedByIdBytesAndPagesOnly) {
  Runtime rt;
  FakeDevtools fake;
  auto client = Client::make(rt.io);
  json tabs = json::array({fake.page("Ab"), fake.page("frame", "iframe")});
  fake.listing = tabs.dump();
  // A different case, a trailing blank, and an id that is listed but belongs to an iframe: each
  // must count as not found.
  for (const char* id : {"ab", "Ab ", "frame"})
    EXPECT_EQ(capture(*client, fake.port(), id).error(), std::string("tab not found: ") + id);
  json wss = fake.page("s");
  // The port is the peer's live one, so this address differs from a working one in its scheme
  // only; the other entry has the right scheme and a port without a listener.
  wss["webSocketDebuggerUrl"] = "wss://127.0.0.1:" + std::to_string(fake.port()) + "/devtools/page/s";
  json dead = fake.page("d");
  dead["webSocketDebuggerUrl"] = "ws://127.0.0.1:" + std::to_string(closed_port()) + "/devtools/page/d";
  fake.listing = json::array({wss, dead}).dump();
  for (const char* id : {"s", "d"}) {
    auto r = capture(*client, fake.port(), id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("ws connect: ")) << r.error();
  }
  // A failed connection must not stay cached, or later calls to that address would meet it again.
  EXPECT_EQ(client->cached(), 0u);
}

TEST(CdpCapture, RepliesAnswerTheirTexts) {
  Runtime rt;
  FakeDevtools fake;
  auto client = Client::make(rt.io);
  fake.listing = json::array({fake.page("p")}).dump();
  struct Case {
    std::string reply_tail;  ///< members after "id"
    std::string error;
  };
  // The first case shows the error object printed with sorted keys, code before message. In the
  // second, an error member counts even when it is null and a usable result stands beside it. A
  // reply without a result falls through to the missing data text.
  const Case cases[] = {
      {R"("error":{"message":"No target","code":-32000})", R"(cdp error: {"code":-32000,"message":"No target"})"},
      {R"("error":null,"result":{"data":"SlBFRw=="})", "cdp error: null"},
      {R"("method":"Page.frameNavigated")", "cdp: missing data field"},
      {R"("result":{})", "cdp: missing data field"},
      {R"("result":{"data":12})", "cdp: missing data field"},
      {R"("result":{"data":"SlBFRw"})", "base64: Invalid padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply_tail);
    {
      // The connection outlives each round, so its serving thread may reach for on_request while
      // the test replaces it.
      std::lock_guard lock(fake.mu_);
      fake.on_request = [tail = c.reply_tail](const json& req) {
        // An event first, which the client passes over, then the reply.
        return std::vector<std::string>{R"({"method":"Page.loadEventFired","params":{}})",
                                        "{\"id\":" + req["id"].dump() + "," + tail + "}"};
      };
    }
    EXPECT_EQ(capture(*client, fake.port(), "p").error(), c.error);
  }
}

TEST(CdpCapture, UnmatchedRepliesTimeOutAndLeaveNoPendingEntry) {
  Runtime rt;
  FakeDevtools fake;
  auto client = Client::make(rt.io, Limits{.headers = 3000ms, .reply = 400ms});
  fake.listing = json::array({fake.page("p")}).dump();
  // A float, a string, and 2^63, one above the largest signed 64-bit integer: none may be taken
  // for the integer id of the request.
  for (const char* id : {"1.0", "\"1\"", "9223372036854775808"}) {
    SCOPED_TRACE(id);
    {
      std::lock_guard lock(fake.mu_);
      fake.on_request = [id = std::string(id)](const json&) {
        // The second message is not JSON at all and must be passed over without ending the
        // connection.
        return std::vector<std::string>{"{\"id\":" + id + ",\"result\":{\"data\":\"SlBFRw==\"}}", "not json"};
      };
    }
    EXPECT_EQ(capture(*client, fake.port(), "p").error(), "cdp call timeout");
    // A call that timed out must remove its own entry, or unanswered requests would pile up on a
    // long-lived connection.
    EXPECT_EQ(client->pending(fake.ws_url("p")), 0u);
  }
  // The connection stays usable, and a silent peer also times out.
  {
    std::lock_guard lock(fake.mu_);
    fake.on_request = [](const json&) { return std::vector<std::string>{}; };
  }
  EXPECT_EQ(capture(*client, fake.port(), "p").error(), "cdp call timeout");
  EXPECT_EQ(fake.sockets_opened(), 1);
  // The three rounds above used ids 1 to 3, so the silent call is number 4; a timeout does not
  // reset the count.
  EXPECT_EQ(json::parse(fake.received().back())["id"], 4);
}

TEST(CdpCapture, ASocketClosedByTheBrowserIsReplacedOnTheNextCall) {
  Runtime rt;
  FakeDevtools fake;
  auto client = Client::make(rt.io);
  fake.listing = json::array({fake.page("p")}).dump();
  fake.close_after = 1;

  ASSERT_TRUE(capture(*client, fake.port(), "p"));
  // The tab is still listed under the same address; the closed socket leaves the cache and
  // the next call opens another.
  for (int i = 0; i < 2; ++i) {
    // Both waits are needed: the peer's close comes first and the client notices it later. A call
    // made in between could still pick up the ending connection.
    ASSERT_TRUE(fake.wait_closed(i + 1));
    ASSERT_TRUE(evicted(*client));
    auto again = capture(*client, fake.port(), "p");
    ASSERT_TRUE(again) << again.error();
  }
  // One socket for the first capture and one for each of the two rounds.
  EXPECT_EQ(fake.sockets_opened(), 3);
  auto got = fake.received();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& m : got) EXPECT_EQ(json::parse(m)["id"], 1) << "a new connection counts from 1";
}

TEST(CdpCapture, CallsInFlightWhenTheSocketEndsAreDropped) {
  Runtime rt;
  FakeDevtools fake;
  auto client = Client::make(rt.io);
  fake.listing = json::array({fake.page("p")}).dump();
  // The peer closes the socket in place of answering.
  fake.on_request = [](const json&) { return std::vector<std::string>{}; };
  fake.close_after = 1;
  // The drop is reported when the socket ends, well before the default reply limit of 8 seconds
  // would give a timeout text.
  EXPECT_EQ(capture(*client, fake.port(), "p").error(), "cdp call dropped");
  // Checked without polling, so the connection must have left the cache before the dropped call is
  // answered.
  EXPECT_EQ(client->cached(), 0u);
}

TEST(CdpCapture, ConcurrentCapturesShareOneConnection) {
  Runtime rt;
  FakeDevtools fake;
  auto client = Client::make(rt.io);
  fake.listing = json::array({fake.page("p")}).dump();
  // Opens the connection beforehand, so the 40 parallel captures find it in the cache instead of
  // racing to open one.
  ASSERT_TRUE(capture(*client, fake.port(), "p"));
  std::vector<std::future<Result<std::string>>> runs;
  for (int i = 0; i < 40; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return capture(*client, fake.port(), "p"); }));
  for (auto& r : runs) EXPECT_EQ(r.get().value_or("failed"), "JPEGBYTES");
  std::set<int> ids;
  for (const auto& m : fake.received()) ids.insert(json::parse(m)["id"].get<int>());
  // One id from the first capture and 40 from the parallel ones; a repeated id would make the set
  // smaller.
  EXPECT_EQ(ids.size(), 41u);
  EXPECT_EQ(fake.sockets_opened(), 1);
}

TEST(CdpRealBrowser, ListsAndCapturesAHeadlessChromium) {
  auto program = chrome::testing::HeadlessBrowser::find();
  if (!program) GTEST_SKIP() << "no chromium or google-chrome on PATH";
  chrome::testing::HeadlessBrowser browser(*program, std::filesystem::temp_directory_path());
  ASSERT_NE(browser.port(), 0) << "the browser did not open its DevTools port";
  Runtime rt;
  auto client = Client::make(rt.io);
  auto tabs = list(*client, browser.port());
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_FALSE(tabs->empty());
  // The listing was checked to be non-empty, and it holds pages only, so its first entry can be
  // captured.
  auto shot = capture(*client, browser.port(), tabs->front().id);
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_GT(shot->size(), 100u);
  EXPECT_EQ(shot->substr(0, 3), "\xff\xd8\xff") << "a JPEG image";
  EXPECT_EQ(list(*client, closed_port()).error().substr(0, 10), "cdp http: ");
}

}  // namespace
}  // namespace korvane::cdp
