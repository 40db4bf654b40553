#include "mcp_host/http.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "base/fs.hpp"
#include "mcp_host/server.hpp"
#include "mcp_host/test_http.hpp"
#include "test_support/hostile.hpp"

namespace korvane::mcp_host {
namespace {

using testing::reply;
using testing::roundtrip;

const std::string kMethodNotAllowed = reply(405, "Method Not Allowed", R"({"ok":false,"error":"method not allowed"})");
const std::string kBadToken = reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})");

// A handler that shows which body bytes the host read, and refuses the body "!" as a decoder would.
Result<RpcResponse> echo_body(std::string_view body) {
  if (body == "!") return fail("bad body at line 1 column 1");
  return RpcResponse::with_data(std::string(body));
}

std::string echoed(std::string_view body) {
  return reply(200, "OK", R"({"ok":true,"data":)" + nlohmann::json(std::string(body)).dump() + "}");
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Reads until the host closes; what it sent before.
std::string until_closed(int fd) {
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

class HostHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("korvane-http-" + std::to_string(::getpid()));
    auto started = start_listener(echo_body, dir_ / "socket-info.json");
    ASSERT_TRUE(started) << started.error();
    endpoint_ = *started;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  Endpoint endpoint_;
};

TEST_F(HostHttp, RequestHeadsAreJudgedByMethodTokenAndLength) {
  const std::string& t = endpoint_.token;
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  } cases[] = {
      {"GET with the right token", "GET / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\n\r\n", kMethodNotAllowed},
      {"connection closed before anything", "", kMethodNotAllowed},
      {"method without a blank after it", "POST\r\n", kMethodNotAllowed},
      {"lower-case post, other path and version",
       "post /x HTTP/1.0\r\nx-korvane-token: " + t + "\r\ncontent-length: 2\r\n\r\nhi", echoed("hi")},
      {"missing token", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", kBadToken},
      {"token differing in letter case", testing::post(std::string(1, t[0] ^ 0x20) + t.substr(1), "hi"), kBadToken},
      {"capital header name, blanks around the value",
       "POST / HTTP/1.1\r\nX-KORVANE-TOKEN:   " + t + " \t\r\nContent-Length: 2\r\n\r\nhi", echoed("hi")},
      {"the last of two token headers counts (wrong last)",
       "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\nX-Korvane-Token: nope\r\nContent-Length: 2\r\n\r\nhi",
       kBadToken},
      {"the last of two token headers counts (right last)",
       "POST / HTTP/1.1\r\nX-Korvane-Token: nope\r\nX-Korvane-Token: " + t + "\r\nContent-Length: 2\r\n\r\nhi",
       echoed("hi")},
      {"no Content-Length reads an empty body", "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\n\r\nhi", echoed("")},
      {"Content-Length abc counts as 0",
       "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\nContent-Length: abc\r\n\r\nhi", echoed("")},
      {"Content-Length -5 counts as 0", "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\nContent-Length: -5\r\n\r\nhi",
       echoed("")},
      {"Content-Length beyond 64 bits counts as 0",
       "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\nContent-Length: 18446744073709551616\r\n\r\nhi", echoed("")},
      {"Content-Length +12 counts as 12",
       "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\nContent-Length: +12\r\n\r\nhello world!",
       echoed("hello world!")},
      {"the later Content-Length wins",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nX-Korvane-Token: " + t + "\r\nContent-Length: 3\r\n\r\nabcdef",
       echoed("abc")},
      {"a header line of blanks does not end the headers",
       "POST / HTTP/1.1\r\n   \r\nX-Korvane-Token: " + t + "\r\nContent-Length: 2\r\n\r\nhi", echoed("hi")},
      {"bare line feeds end lines too", "POST / HTTP/1.1\nX-Korvane-Token: " + t + "\nContent-Length: 2\n\nhi",
       echoed("hi")},
      {"bytes after the body are ignored", testing::post(t, "hi") + "GET / HTTP/1.1\r\n\r\n", echoed("hi")},
      {"headers ended by the end of the stream", "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\n", echoed("")},
      {"an undecodable body is refused with 400", testing::post(t, "!"),
       reply(400, "Bad Request", R"({"ok":false,"error":"parse: bad body at line 1 column 1"})")},
      {"a body the stream ends inside gets no reply",
       "POST / HTTP/1.1\r\nX-Korvane-Token: " + t + "\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'), ""},
      {"a request line that is not UTF-8 gets no reply", "POST /\xff HTTP/1.1\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roundtrip(endpoint_.port, c.request), c.expected);
  }
}

TEST_F(HostHttp, ServesSeveralConnectionsAtOnce) {
  // A client that has sent only its request line holds its own connection thread; others
  // are served meanwhile.
  const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(endpoint_.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_GT(::send(stalled, "POST / HTTP/1.1\r\n", 17, MSG_NOSIGNAL), 0);
  EXPECT_EQ(roundtrip(endpoint_.port, testing::post(endpoint_.token, "x")), echoed("x"));
  ::close(stalled);
}

// A refusal used to close with the body still coming: the client's further writes met a reset
// (korvane-mcp reported "write body: Connection reset by peer" instead of the refusal, most tries
// with a 20 KB body). The host now half-closes and reads the rest away. The client here takes the
// whole reply first and only then sends its body, so that every write comes after the host's
// answer and would meet a closed socket.
TEST_F(HostHttp, RefusalsReachClientsThatAreStillSendingABody) {
  const std::string body(20000, 'x');
  const std::string heads[] = {
      "POST / HTTP/1.1\r\nX-Korvane-Token: wrong\r\nContent-Length: 20000\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n",
  };
  const std::string replies[] = {kBadToken, kMethodNotAllowed};
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(heads[k] + " try " + std::to_string(i));
      const int fd = connect_to(endpoint_.port);
      ASSERT_EQ(::send(fd, heads[k].data(), heads[k].size(), MSG_NOSIGNAL), static_cast<ssize_t>(heads[k].size()));
      EXPECT_EQ(until_closed(fd), replies[k]);
      for (std::size_t at = 0; at < body.size(); at += 1000)
        ASSERT_EQ(::send(fd, body.data() + at, 1000, MSG_NOSIGNAL), 1000) << "write met " << std::strerror(errno);
      ::close(fd);
    }
  }
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Each connection used to hold a thread of its own from the first byte: a thousand idle local
// connections meant a thousand threads. Idle ones now cost none, and requests are still served.
TEST_F(HostHttp, IdleConnectionsHoldNoThread) {
  const std::size_t before = thread_count();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (i % 2) ASSERT_GT(::send(fd, "POST / HTTP/1.1\r\n", 17, MSG_NOSIGNAL), 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(roundtrip(endpoint_.port, testing::post(endpoint_.token, "x")), echoed("x"));
  EXPECT_LT(thread_count(), before + 5);
  for (const int fd : idle) ::close(fd);
}

// A client that never finishes its head is let go at the head deadline; while every slot is
// taken, the oldest connection that has not shown the token makes room for a new client.
TEST(HostLimits, SlowHeadsAreLetGoAndFreeTheirSlot) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-limits-" + std::to_string(::getpid()));
  auto started = start_listener(echo_body, dir / "socket-info.json",
                                {.head_deadline = std::chrono::milliseconds(300), .max_connections = 2});
  ASSERT_TRUE(started) << started.error();
  const int silent = connect_to(started->port);
  const int half = connect_to(started->port);
  ASSERT_GT(::send(half, "POST / HTTP/1.1\r\nX-Korvane", 26, MSG_NOSIGNAL), 0);
  // Both slots are held: this request is served only after one of them was let go, so by the
  // time its reply is in, one of the two has already seen its end of stream.
  EXPECT_EQ(roundtrip(started->port, testing::post(started->token, "x")), echoed("x"));
  char c;
  const bool one_closed = ::recv(silent, &c, 1, MSG_DONTWAIT) == 0 || ::recv(half, &c, 1, MSG_DONTWAIT) == 0;
  EXPECT_TRUE(one_closed) << "the request was served while both slots were held";
  // The slow ones were closed without a reply.
  EXPECT_EQ(until_closed(silent), "");
  EXPECT_EQ(until_closed(half), "");
  ::close(silent);
  ::close(half);
  std::filesystem::remove_all(dir);
}

// Thousands of strangers at once, the host held to 1024 descriptors: idle connections, clients
// sending a byte a second, clients sending megabyte header lines. An agent's request still gets
// through at once (it used to wait for the 30 s deadline of the oldest stranger, or time out), and
// what the strangers make the host hold stays small.
TEST(HostDoor, StrangersCannotCrowdOutAnAgent) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-door-" + std::to_string(::getpid()));
  const rlim_t old_limit = korvane::testing::set_open_file_limit(1024);
  auto started = start_listener(echo_body, dir / "socket-info.json");
  ASSERT_TRUE(started) << started.error();
  const std::uint64_t before = korvane::testing::rss_kib();
  ::testing::internal::CaptureStderr();
  {
    korvane::testing::AttackProcess attack({.port = started->port,
                                            .held = 3000,
                                            .trickle = 200,
                                            .bulky = 100,
                                            .bulky_text = "POST / HTTP/1.1\r\nX-Padding: " + std::string(1 << 20, 'a'),
                                            .reopen_per_second = 500});
    ASSERT_TRUE(attack.started());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double worst_ms = 0;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(roundtrip(started->port, testing::post(started->token, "x")), echoed("x"));
      worst_ms =
          std::max(worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Far below the old 30 s head deadline.
    EXPECT_LT(worst_ms, korvane::testing::kDoorWorstWaitMs) << "an agent waited behind strangers";
    EXPECT_LT(korvane::testing::rss_kib() - std::min(before, korvane::testing::rss_kib()),
              korvane::testing::kDoorMemoryBoundKib)
        << "strangers made the host hold memory";
  }
  // Thousands of strangers' connections failed; the log says so in a line a second.
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("[mcp-host] conn err", at)) != std::string::npos; ++at) ++lines;
  EXPECT_LE(lines, 12u) << log.substr(0, 2000);
  korvane::testing::set_open_file_limit(old_limit);
  std::filesystem::remove_all(dir);
}

TEST(HostConnection, EndOfStreamInsideTheBodyIsTheConnectionsError) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string request =
      "POST / HTTP/1.1\r\nX-Korvane-Token: t\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x');
  ASSERT_EQ(::write(pair[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::shutdown(pair[1], SHUT_WR);
  bool called = false;
  const auto served = handle_conn(pair[0], "t", [&](std::string_view) -> Result<RpcResponse> {
    called = true;
    return RpcResponse::success();
  });
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "failed to fill whole buffer");
  EXPECT_FALSE(called);
  char c;
  EXPECT_EQ(::read(pair[1], &c, 1), 0) << "no reply is written";
  ::close(pair[1]);
}

TEST(HostResponse, MembersInDeclaredOrderAndNonAsciiAsItIs) {
  EXPECT_EQ(encode(RpcResponse::success()), R"({"ok":true})");
  EXPECT_EQ(encode(RpcResponse::failure("そのセッションは居ません: x")),
            R"({"ok":false,"error":"そのセッションは居ません: x"})");
  EXPECT_EQ(encode(RpcResponse::with_data({{"b", 1}, {"a", nullptr}})), R"({"ok":true,"data":{"a":null,"b":1}})");
}

TEST(DiscoveryFile, PrettyFormIsOwnerOnlyEvenOverAWiderFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-info-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto info = dir / "nested" / "socket-info.json";
  std::filesystem::create_directories(info.parent_path());
  { std::ofstream(info) << "old content that is longer than the new one will be, much longer indeed"; }
  ::chmod(info.c_str(), 0666);

  auto started = start_listener(echo_body, info);
  ASSERT_TRUE(started) << started.error();
  const auto text = fs::read_file(info);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"port\": " + std::to_string(started->port) + ",\n  \"token\": \"" + started->token +
                       "\",\n  \"pid\": " + std::to_string(::getpid()) + "\n}");
  struct stat st {};
  ASSERT_EQ(::stat(info.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(started->token.size(), 32u);
  std::filesystem::remove_all(dir);
}

TEST(DiscoveryFile, MissingFolderIsCreated) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-info2-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto started = start_listener(echo_body, dir / "a" / "b" / "socket-info.json");
  ASSERT_TRUE(started);
  EXPECT_TRUE(std::filesystem::exists(dir / "a" / "b" / "socket-info.json"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::mcp_host
