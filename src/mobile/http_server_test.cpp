/*
 * Tests the mobile file server at two levels. Tables check the pure functions that turn a request
 * line into a relative file name and a file name into a content type, and socket tests then check
 * the running server's answers on loopback. The socket tests build a folder, hand a listening
 * descriptor to the server, run its tasks on background threads and talk to it with blocking
 * clients. Each server needs its work guard while it runs, and its threads must be joined before
 * the contexts they use are destroyed.
 */
#include "mobile/http_server.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "mobile/test_support.hpp"
#include "mobile/ws_bridge.hpp"

namespace korvane::mobile {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs both parsing steps in a chain: for "GET /a//b.js HTTP/1.1" the second word is "/a//b.js",
// whose empty segments vanish to give "a/b.js". Dot-dot segments are dropped, not applied, so
// "/assets/../app.js" gives "assets/app.js" and not "app.js". A single dot stays, and percent
// escapes are not decoded.
TEST(HttpServer, TargetsMapToFilesInsideTheFolder) {
  struct Row {
    const char* line;
    const char* want;
  };
  const Row rows[] = {
      {"GET / HTTP/1.1\r\n", "mobile-plugin.html"},
      {"GET /?pair=1 HTTP/1.1\r\n", "mobile-plugin.html"},
      {"POST /app.js HTTP/1.1\r\n", "app.js"},
      {"GET\r\n", "mobile-plugin.html"},
      {"", "mobile-plugin.html"},
      {"GET /../../etc/passwd HTTP/1.1\r\n", "etc/passwd"},
      {"GET //app.js HTTP/1.1\r\n", "app.js"},
      {"GET /a//b.js HTTP/1.1\r\n", "a/b.js"},
      {"GET /assets/../app.js HTTP/1.1\r\n", "assets/app.js"},
      {"GET /assets/ HTTP/1.1\r\n", "assets"},
      {"GET /./x.css?v=2 HTTP/1.1\r\n", "./x.css"},
      {"GET // HTTP/1.1\r\n", ""},
      {"GET /%2e%2e/x HTTP/1.1\r\n", "%2e%2e/x"},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message, since EXPECT lets the loop go on to the rows after it.
    SCOPED_TRACE(row.line);
    EXPECT_EQ(http_server::relative_target(http_server::request_target(row.line)), row.want);
  }
}

// Only the last extension counts, so "a.js.map" is typed by ".map". A name that merely starts with
// a dot, such as ".js", has no extension for std::filesystem, and a dot in a folder name does not
// count either; both get the fallback type.
TEST(HttpServer, ContentTypesGoByExactExtension) {
  struct Row {
    const char* file;
    const char* want;
  };
  const Row rows[] = {
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.js.map", "application/json"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.ico", "image/x-icon"},
      {"d/mobile-plugin.html", "text/html; charset=utf-8"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.JS", "application/octet-stream"},
      {"a.HTML", "application/octet-stream"},
      {"a.htm", "application/octet-stream"},
      {"a.wasm", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"js", "application/octet-stream"},
      {"a.d/file", "application/octet-stream"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(http_server::content_type(row.file), row.want);
  }
}

// An empty value still counts as set and comes back as an empty path, and a folder that does not
// exist is returned unchecked. With the variable gone, the result depends on where the tests run,
// so the last check asks only for a non-empty path.
TEST(HttpServer, DistFolderComesFromTheEnvironmentFirst) {
  ::setenv("KORVANE_DIST_MOBILE", "", 1);
  EXPECT_EQ(http_server::resolve_dist_mobile(), "");
  ::setenv("KORVANE_DIST_MOBILE", "/no/such/folder", 1);
  EXPECT_EQ(http_server::resolve_dist_mobile(), "/no/such/folder");
  ::unsetenv("KORVANE_DIST_MOBILE");
  EXPECT_FALSE(http_server::resolve_dist_mobile().empty());
}

// Serves a small folder on a free loopback port with the default limits, for each test anew.
class HttpServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dist_ = home_.path() / "dist";
    std::filesystem::create_directories(dist_ / "assets");
    std::ofstream(dist_ / "mobile-plugin.html") << "<html>mobile</html>";
    std::ofstream(dist_ / "app.js") << "console.log(1)";
    std::ofstream(dist_ / "empty.css") << "";
    // Lies beside the served folder, not in it, so an answer containing it would mean that a
    // request got out.
    std::ofstream(home_.path() / "secret.txt") << "secret";
    std::filesystem::create_symlink(home_.path() / "secret.txt", dist_ / "leak.js");

    // Port 0 lets the system pick a free port, so test runs do not collide. It has to be read
    // before release() below, after which the acceptor no longer owns the socket.
    tcp::acceptor acceptor(tasks_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    // release() gives up the descriptor without closing it, which the server needs because it
    // takes the socket over.
    http_server::serve(Runtime{tasks_, blocking_}, acceptor.release(), dist_);
    // Two threads run the same context, so handlers of different connections may run at the same
    // time. The work guard keeps run() from returning while nothing is pending.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { tasks_.run(); });
  }
  void TearDown() override {
    // Dropping the guard alone would not end run() while the server still has work pending, so the
    // context is stopped as well. The runners are joined first and the blocking pool last.
    work_.reset();
    tasks_.stop();
    for (auto& t : threads_) t.join();
    blocking_.join();
  }

  /// Sends `request` (then shuts down the sending side when asked) and reads the whole answer.
  std::string exchange(const std::string& request, bool shut = false) {
    // The client has a context of its own and uses only synchronous calls, so nothing needs to run
    // it.
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(s, asio::buffer(request));
    if (shut) s.shutdown(tcp::socket::shutdown_send);
    std::string out;
    boost::system::error_code ec;
    // Reads until the server closes, which ends in an error code by design; taking it in ec keeps
    // the call from throwing. A server that kept the connection open would block the test here.
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  }

  // Members are destroyed in reverse order, so the folder outlasts the contexts, and the work
  // guard, which is built from tasks_, has to stay declared after it.
  testing::TempHome home_;
  std::filesystem::path dist_;
  asio::io_context tasks_;
  asio::thread_pool blocking_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(tasks_);
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

// Compares whole answers byte for byte, so header order and the exact Content-Length matter:
// "<html>mobile</html>" is 19 bytes, "console.log(1)" is 14 and "not found" is 9.
TEST_F(HttpServeTest, AnswersWithTheFileOrNotFound) {
  const std::string page =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 19\r\n"
      "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n<html>mobile</html>";
  // Unlike a found file, this answer carries no Access-Control-Allow-Origin header.
  const std::string missing =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
  struct Row {
    std::string request;
    std::string want;
  };
  // The method is not looked at, so POST gets the file too, and a head may end in two bare line
  // feeds. "/../secret.txt" becomes "secret.txt", which the served folder does not have, and
  // "/assets/" names a folder, which is answered like a missing file.
  const std::vector<Row> rows = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", page},
      {"GET /?pair=1 HTTP/1.1\n\n", page},
      {"POST /app.js HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: 14\r\n"
       "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\nconsole.log(1)"},
      {"GET /empty.css HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\nContent-Length: 0\r\n"
       "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n"},
      {"GET /index.html HTTP/1.1\r\n\r\n", missing},
      {"GET /assets/ HTTP/1.1\r\n\r\n", missing},
      {"GET /../secret.txt HTTP/1.1\r\n\r\n", missing},
      {"GET /../../../../etc/passwd HTTP/1.1\r\n\r\n", missing},
      // A link inside the folder does not lead out of it.
      {"GET /leak.js HTTP/1.1\r\n\r\n", missing},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(exchange(row.request), row.want);
  }
  // Nothing sent at all, then the end of the stream: the request for "/".
  EXPECT_EQ(exchange("", true), page);
}

TEST_F(HttpServeTest, AnUnfinishedHeadHoldsOnlyItsOwnConnection) {
  asio::io_context io;
  tcp::socket stalled(io);
  stalled.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  // The blank line that ends the head is held back, so the server has to keep waiting on this
  // connection while it answers the next one.
  asio::write(stalled, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  EXPECT_THAT(exchange("GET /app.js HTTP/1.1\r\n\r\n"), ::testing::EndsWith("console.log(1)"));
  // The stalled one is answered once its head ends.
  asio::write(stalled, asio::buffer(std::string("\r\n")));
  std::string out;
  boost::system::error_code ec;
  asio::read(stalled, asio::dynamic_buffer(out), ec);
  EXPECT_THAT(out, ::testing::EndsWith("<html>mobile</html>"));
}

// Idle connections were held for 30 s each, as many as came. Now, at the cap, the oldest is
// closed without an answer to make room, and one that has not finished its head by the deadline
// is let go.
TEST(HttpServeLimits, TheOldestIdleConnectionMakesRoomAndSlowHeadsAreLetGo) {
  using namespace std::chrono_literals;
  // Builds its own server instead of using the fixture, which serves with the default limits.
  testing::TempHome home;
  std::filesystem::create_directories(home.path() / "dist");
  std::ofstream(home.path() / "dist" / "app.js") << "console.log(1)";
  asio::io_context tasks;
  asio::thread_pool blocking{1};
  auto work = asio::make_work_guard(tasks);
  tcp::acceptor acceptor(tasks, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  // Two idle connections fill the cap, so the third forces one out. The deadline is far longer
  // than the two 50 ms pauses, so a close at the cap can be told from a close at the deadline.
  http_server::serve(Runtime{tasks, blocking}, acceptor.release(), home.path() / "dist",
                     {.head_deadline = 1500ms, .max_connections = 2});
  std::thread runner([&] { tasks.run(); });

  asio::io_context io;
  // Sends a request line but no blank line, so the connection counts as one with an unfinished
  // head.
  const auto open_idle = [&] {
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    return s;
  };
  // What the server sent before it closed the connection; nothing when it is still open after
  // `limit`.
  const auto until_closed = [](tcp::socket& s, std::chrono::milliseconds limit) -> std::optional<std::string> {
    // Splits the limit into seconds and microseconds: 1500 ms would give 1 s and 500000 µs. The
    // limit applies to each recv, not to the whole wait.
    const timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[512];
    for (;;) {
      const ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
      // Zero means the server closed in an orderly way. A timeout or an error such as a reset
      // gives nullopt, which is not equal to the empty string the checks below expect.
      if (n == 0) return got;
      if (n < 0) return std::nullopt;
      got.append(buf, static_cast<std::size_t>(n));
    }
  };
  // Taken before the first connect, so neither idle connection can reach its deadline less than
  // 1500 ms after this point.
  const auto t0 = std::chrono::steady_clock::now();
  tcp::socket oldest = open_idle();
  // The pauses let the server take the connections in the order they were opened, which decides
  // which one is the oldest.
  std::this_thread::sleep_for(50ms);
  tcp::socket newer = open_idle();
  std::this_thread::sleep_for(50ms);
  tcp::socket client(io);
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(client, asio::buffer(std::string("GET /app.js HTTP/1.1\r\n\r\n")));
  EXPECT_THAT(until_closed(client, 5000ms).value_or("(still open)"), ::testing::EndsWith("console.log(1)"));
  // The third connection closed the oldest at once, long before its head deadline.
  EXPECT_EQ(until_closed(oldest, 1000ms), std::optional<std::string>(""));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  // The other idle one is let go at its deadline, without an answer.
  EXPECT_EQ(until_closed(newer, 5000ms), std::optional<std::string>(""));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);

  // The checks above are EXPECT and not ASSERT, so a failed one still gets here. Leaving the scope
  // with the runner unjoined would end the whole program.
  work.reset();
  tasks.stop();
  runner.join();
  blocking.join();
}

// The folder vanishes after serving has begun, and the server goes on answering.
TEST_F(HttpServeTest, AMissingFolderAnswersNotFoundToEverything) {
  std::filesystem::remove_all(dist_);
  EXPECT_THAT(exchange("GET / HTTP/1.1\r\n\r\n"), ::testing::StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

}  // namespace
}  // namespace korvane::mobile
