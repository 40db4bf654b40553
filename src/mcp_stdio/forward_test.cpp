/*
 * Runs tool calls against small servers on loopback and checks what was sent, what comes back and
 * how long it took. A Forwarding test starts a FakeHost or HungHost, writes its port into the
 * discovery file the environment points at, then calls handle_tool_call, which reads that file and
 * connects. The server has to come first, because the kernel picks its port. FakeHost records the
 * request and sends canned bytes; HungHost withholds a complete reply, so the deadline has to end
 * the call. The remaining tests call the request builder, the reply reader and the environment
 * lookups directly, without a socket.
 */
#include "mcp_stdio/forward.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mcp_stdio/loop.hpp"

namespace korvane::mcp_stdio {
namespace {

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  // A null value unsets the variable. The old value is saved before the change, since the
  // destructor has no other source for it.
  void set(const char* name, const char* value) {
    remember(name);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than set to "", because the two differ
  // to the code under test: an empty KORVANE_SOCKET_INFO counts as given, an unset one falls back
  // to HOME.
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    // Only the first change of a name is saved. A second entry would hold the test's own value,
    // and the destructor, going through the entries in order, would restore that one last.
    for (auto& s : saved_)
      if (s.first == name) return;
    const char* old = std::getenv(name);
    // The value is copied into a string, since a later setenv may invalidate the pointer that
    // getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // Name and former value; nullopt means the variable was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A listening socket on a free loopback port.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 from the zero initialisation, which asks the kernel for a free one at bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  // Reads back the port the kernel chose; it arrives in network byte order, hence the ntohs below.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  // The caller owns the descriptor and has to close it.
  return fd;
}

// A stand-in host: accepts one connection, keeps the request bytes and answers a canned reply.
class FakeHost {
 public:
  // The socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns: the listen queue holds the connection until accept takes it.
  explicit FakeHost(std::string reply) : reply_(std::move(reply)) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes an accept that is still waiting, so the join also returns when nobody ever
  // connected. The descriptor is closed after the join because the thread uses it until then.
  ~FakeHost() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  /// The request as received; valid once the call returned.
  const std::string& request() const { return request_; }

 private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    // Reached when the destructor shut the socket down before a client came.
    if (c < 0) return;
    char buf[4096];
    for (;;) {
      // A request may arrive in several pieces, so the end of the head and the length are looked
      // up again after every read until head, blank line and body are all there.
      const auto head_end = request_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto cl = request_.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
        // digits. Without the header the body counts as empty.
        const std::size_t len = cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16));
        // The 4 covers the "\r\n\r\n" that ends the head. With a 74-byte body the request is
        // complete at head_end + 78 bytes.
        if (request_.size() >= head_end + 4 + len) break;
      }
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // The client closed or the read failed; the canned reply is sent all the same.
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  int fd_;
  std::uint16_t port_ = 0;
  std::string reply_;
  // Filled by the server thread without a lock. The reply goes out after the last append, so a
  // test must not read this before its call has come back.
  std::string request_;
  std::thread thread_;
};

// Gives each test a discovery file path in a temporary folder and the caller id "a". No file
// exists until write_info is called, which by itself is the "not running" case.
class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("korvane-fwd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    env_.set("KORVANE_SOCKET_INFO", (dir_ / "socket-info.json").c_str());
    // This id is the "session_id" that the expected request bodies below contain.
    env_.set("KORVANE_SESSION_ID", "a");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces any earlier content. The temporary stream is destroyed at the end of the statement,
  // so the text is flushed and the file closed before a call reads it.
  void write_info(const std::string& text) { std::ofstream(dir_ / "socket-info.json") << text; }

  std::filesystem::path dir_;
  // Restores the environment when the fixture is destroyed, which is after TearDown.
  EnvGuard env_;
};

// Content-Length counts the bytes of the body, not its characters, so it also fits the non-ASCII
// reply used further down.
std::string http_reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(Forwarding, SendsOneRequestWithTheTokenAndReturnsTheReplyAsText) {
  FakeHost host(http_reply("200 OK", R"({"ok":true,"data":{"id":"b","submitted":true,"ok":true}})"));
  write_info(R"({"port": )" + std::to_string(host.port()) + R"(, "token": "tok", "pid": 1})");
  // The agent claims to be session "x"; the expected body carries "a" from KORVANE_SESSION_ID
  // instead.
  const auto result = handle_tool_call("session_send", {{"id", "b"}, {"text", "hi"}, {"session_id", "x"}});
  ASSERT_TRUE(result) << result.error();
  const std::string body = R"({"method":"session_send","params":{"id":"b","session_id":"a","text":"hi"}})";
  // Compared byte for byte, so header order and spelling are part of what is checked. The token
  // comes from the discovery file, while its pid appears nowhere in the request.
  EXPECT_EQ(host.request(), "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                                "\r\nX-Korvane-Token: tok\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // The host wrote "ok" before "data" and "submitted" before "ok"; the text has both levels in
  // byte order, which shows that the reply is parsed and written again, not copied.
  EXPECT_EQ(
      result->dump(),
      R"({"content":[{"text":"{\"data\":{\"id\":\"b\",\"ok\":true,\"submitted\":true},\"ok\":true}","type":"text"}]})");
}

TEST_F(Forwarding, HostRefusalsAndFailuresAreFailedToolResults) {
  // A failure inside the host used to reach the agent as a successful result.
  FakeHost host(http_reply("401 Unauthorized", R"({"ok":false,"error":"bad token"})"));
  write_info(R"({"port":)" + std::to_string(host.port()) + R"(,"token":"wrong"})");  // no pid: still usable
  // Null arguments still produce a params object, holding just the caller's session id.
  const auto result = handle_tool_call("sessions_list", nullptr);
  // A refusal by the host is a value with "isError", not an error of the call: the Result's error
  // side is for calls that got no readable reply.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(),
            R"({"content":[{"text":"{\"error\":\"bad token\",\"ok\":false}","type":"text"}],"isError":true})");
  EXPECT_NE(host.request().find(R"({"method":"sessions_list","params":{"session_id":"a"}})"), std::string::npos);
}

TEST_F(Forwarding, UnusableDiscoveryFileMeansNotRunningEvenForUnknownTools) {
  // Null stands for no file at all. The others are empty, cut short, without a token, without a
  // port, with a port above 65535, below 0 or given as a string, and with text after the JSON
  // value.
  const char* files[] = {nullptr,
                         "",
                         "{",
                         R"({"port":5000})",
                         R"({"token":"t"})",
                         R"({"port":70000,"token":"t"})",
                         R"({"port":-1,"token":"t"})",
                         R"({"port":"5000","token":"t"})",
                         R"({"port":1,"token":"t"} x)"};
  for (const char* f : files) {
    SCOPED_TRACE(f ? f : "(no file)");
    // Clears the file of the previous round, so that the null case really starts without one;
    // removing a file that does not exist is no error here.
    std::filesystem::remove(dir_ / "socket-info.json");
    if (f) write_info(f);
    // host_request refuses "ping" as an unknown tool. Getting kNotRunning for it shows that the
    // discovery file is checked before the tool name.
    for (const char* tool : {"sessions_list", "ping"}) {
      const auto result = handle_tool_call(tool, nlohmann::json::object());
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kNotRunning);
    }
  }
}

TEST_F(Forwarding, NobodyListeningIsAConnectError) {
  // On the heap, so that it can be destroyed in the middle of the test while its port number stays
  // known.
  FakeHost* gone = new FakeHost("");
  const auto port = gone->port();
  // Connect and leave, so the fake host's thread ends; then the port is closed.
  {
    // The file is left in place for the second call, which therefore tries a port that nobody
    // listens on any more.
    write_info(R"({"port":)" + std::to_string(port) + R"(,"token":"t"})");
    (void)handle_tool_call("sessions_list", {});
  }
  delete gone;
  const auto result = handle_tool_call("sessions_list", {});
  ASSERT_FALSE(result);
  // 111 is ECONNREFUSED on Linux, so the expected text is tied to that platform.
  EXPECT_EQ(result.error(), "connect: Connection refused (os error 111)");
}

// A host that took the connection and then failed it: one that never accepts (its listen queue
// holds the connection), one that reads the request and never answers, one that sends its head
// a byte at a time and never ends it.
class HungHost {
 public:
  enum class Mode { NeverAccepts, NeverAnswers, TricklesItsHead };

  explicit HungHost(Mode mode) : mode_(mode) {
    fd_ = listen_on_loopback(port_);
    // Without a thread the kernel still completes the handshake from the listen queue, so the
    // client's connect succeeds and only the reply is missing.
    if (mode_ != Mode::NeverAccepts) thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the shutdown, so a thread woken from accept or from its sleep finds it
  // and leaves. In NeverAccepts mode no thread was started, hence the joinable check.
  ~HungHost() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // There is no blank line at the end, so even when the bytes are sent over and over the head
      // never ends.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
      char buf[4096];
      ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
      // Holds the connection open until the destructor sets the flag. The short sleep bounds how
      // long the join has to wait.
      for (std::size_t i = 0; !stop_; ++i) {
        // One byte every 20 ms is about 15 bytes in a 300 ms deadline. A timeout that started anew
        // with each read would never expire here; only one limit over the whole call does. A
        // failed send means the client has gone.
        if (mode_ == Mode::TricklesItsHead && ::send(c, &head[i % head.size()], 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(c);
    }
  }

  Mode mode_;
  int fd_;
  std::uint16_t port_ = 0;
  // Atomic because the test's thread sets it while the server thread polls it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The call used to wait for as long as the host held the connection: a host that never answered
// left the tool call, and every request the agent sent after it, without an answer. Each call now
// has a deadline (a little above the longest session_wait; injected short here).
TEST_F(Forwarding, AHostThatDoesNotAnswerGetsTheDeadlinesError) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    HungHost::Mode mode;
  } cases[] = {{"never accepts", HungHost::Mode::NeverAccepts},
               {"accepts and never answers", HungHost::Mode::NeverAnswers},
               {"trickles its head", HungHost::Mode::TricklesItsHead}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so every round has its own port and the file is rewritten to match.
    HungHost host(c.mode);
    write_info(R"({"port":)" + std::to_string(host.port()) + R"(,"token":"t"})");
    const auto t0 = std::chrono::steady_clock::now();
    const auto result = handle_tool_call("session_wait", {{"id", "b"}}, 300ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), "korvane GUI did not answer within 0.3 s");
    // The lower bound shows that the call waited its full deadline instead of failing early for
    // another reason; the upper one leaves room for a slow machine.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
  }
  EXPECT_EQ(kCallDeadline, 630s) << "a little above the longest session_wait (600 s)";
}

// The answer reaches the agent as a JSON-RPC error, and the request queued behind the call is
// read and answered after it.
TEST_F(Forwarding, TheRequestsBehindAnUnansweredCallAreAnswered) {
  using namespace std::chrono_literals;
  HungHost host(HungHost::Mode::NeverAnswers);
  write_info(R"({"port":)" + std::to_string(host.port()) + R"(,"token":"t"})");
  // Both requests are in the pipe before the loop starts, so the second one really waits behind
  // the unanswered call.
  const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sessions_list"}})"
                            "\n"
                            R"({"jsonrpc":"2.0","id":2,"method":"initialize"})"
                            "\n";
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // The input is far smaller than a pipe's buffer, so it can be written without a second thread.
  // Closing the write end afterwards gives the loop its end of input.
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  // Same path as the real program, but with a short deadline in place of kCallDeadline.
  const int status = run(in[0], out[1], [](std::string_view tool, const nlohmann::json& args) {
    return handle_tool_call(tool, args, 200ms);
  });
  ::close(out[1]);
  ::close(in[0]);
  // The loop's write end is closed by now; otherwise the last read would wait for more instead of
  // returning 0.
  std::string output;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  // A call that timed out is an ordinary error reply, so the loop still ends normally.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      output,
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"korvane GUI did not answer within 0.2 s"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"korvane","version":"0.28.0"}}})"
      "\n");
}

// One row per routing rule: which tools get the caller's session id, which pass arguments through,
// which pick out named parameters and which send no params. Where both title and body are missing,
// title is reported, as it is checked first.
TEST(HostRequest, BodiesPerTool) {
  const std::optional<std::string> a = "a";
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    const char* tool;
    // Brace lists become JSON here: pairs that start with a string make an object, {1, 2} an
    // array, and nullptr is null.
    nlohmann::json args;
    std::optional<std::string> session;
    const char* body;  // or the error text
    bool ok;
  } cases[] = {
      {"agent's session_id replaced",
       "session_send",
       {{"id", "b"}, {"text", "hi"}, {"session_id", "x"}},
       a,
       R"({"method":"session_send","params":{"id":"b","session_id":"a","text":"hi"}})",
       true},
      {"no caller id sends null",
       "session_send",
       {{"id", "b"}, {"text", "hi"}},
       none,
       R"({"method":"session_send","params":{"id":"b","session_id":null,"text":"hi"}})",
       true},
      {"session tool with null arguments", "sessions_list", nullptr, a,
       R"({"method":"sessions_list","params":{"session_id":"a"}})", true},
      {"session tool with array arguments",
       "session_kill",
       {1, 2},
       a,
       R"({"method":"session_kill","params":{"session_id":"a"}})",
       true},
      {"screenshot ignores arguments", "screenshot", {{"x", 1}}, a, R"({"method":"screenshot"})", true},
      {"list_learned", "list_learned", nullptr, a, R"({"method":"list_learned"})", true},
      {"desktop arguments unchanged",
       "click",
       {{"x", 10}, {"y", 20}, {"extra", true}},
       a,
       R"({"method":"click","params":{"extra":true,"x":10,"y":20}})",
       true},
      {"desktop null arguments", "click", nullptr, a, R"({"method":"click","params":null})", true},
      {"notify keeps only title and body",
       "notify",
       {{"title", "T"}, {"body", "B"}, {"x", 1}},
       a,
       R"({"method":"notify","params":{"body":"B","title":"T"}})",
       true},
      {"notify title not a string", "notify", {{"title", 5}, {"body", "b"}}, a, "missing title", false},
      {"notify with neither", "notify", nlohmann::json::object(), a, "missing title", false},
      {"notify without body", "notify", {{"title", "t"}}, a, "missing body", false},
      {"open_markdown",
       "open_markdown",
       {{"path", "/x.md"}, {"y", 1}},
       none,
       R"({"method":"open_markdown","params":{"path":"/x.md","session_id":null}})",
       true},
      {"open_markdown without path", "open_markdown", {{"path", 1}}, a, "missing path", false},
      {"open_dev_preview layout not a string",
       "open_dev_preview",
       {{"url", "u"}, {"layout", 3}},
       a,
       R"({"method":"open_dev_preview","params":{"layout":null,"session_id":"a","url":"u"}})",
       true},
      {"open_dev_preview without url", "open_dev_preview", nullptr, a, "missing url", false},
      {"ping is no tool", "ping", nullptr, a, "unknown tool: ping", false},
      {"names are case-sensitive", "Click", nullptr, a, "unknown tool: Click", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = host_request(c.tool, c.args, c.session);
    ASSERT_EQ(body.has_value(), c.ok) << (body ? *body : body.error());
    // Both branches are strings, so the comparison with the C string is by content. The same table
    // column serves for bodies and error texts.
    EXPECT_EQ(c.ok ? *body : body.error(), c.body);
  }
}

// Feeds raw reply bytes to tool_result. Positions in the errors count from the start of the body:
// in {"ok":true} x the value takes columns 1 to 11, the blank is 12 and the stray x is 13. A reply
// without the blank line counts as having an empty body.
TEST(HostReply, ReadingTheReply) {
  struct Case {
    const char* name;
    std::string reply;
    const char* expected;  // the result's compact form, or the error text
    bool ok;
  } cases[] = {
      {"status is not looked at", http_reply("500 Whatever", R"({"ok":true})"),
       R"({"content":[{"text":"{\"ok\":true}","type":"text"}]})", true},
      {"keys rewritten in byte order, non-ASCII kept", http_reply("200 OK", R"({"ok":false,"error":"居ません"})"),
       R"({"content":[{"text":"{\"error\":\"居ません\",\"ok\":false}","type":"text"}],"isError":true})", true},
      {"the host closed without answering", "", R"(parse: EOF while parsing a value at line 1 column 0 -- raw="")",
       false},
      {"a head without the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n",
       R"(parse: EOF while parsing a value at line 1 column 0 -- raw="")", false},
      {"trailing text after the value", "HTTP/1.1 200 OK\r\n\r\n{\"ok\":true} x",
       R"(parse: trailing characters at line 1 column 13 -- raw="{\"ok\":true} x")", false},
      {"raw body quoted with escapes", "HTTP/1.1 200 OK\r\n\r\noops\t\n\xff",
       "parse: expected value at line 1 column 1 -- raw=\"oops\\t\\n\xEF\xBF\xBD\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = tool_result(c.reply);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->dump() : r.error());
    EXPECT_EQ(c.ok ? r->dump() : r.error(), c.expected);
  }
}

TEST(CallerEnvironment, SessionIdAndDiscoveryPath) {
  // This test is outside the fixture, so it needs its own guard; HOME and TMPDIR also have to be
  // restored for the tests that run after it.
  EnvGuard env;
  // The bytes E3 80 80 are U+3000, a white space character outside ASCII, and a lone FF is not
  // valid UTF-8. The blanks around " a " are kept: white space matters only when there is nothing
  // else.
  struct IdCase {
    const char* value;
    std::optional<std::string> expected;
  } ids[] = {{nullptr, std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},  {"\xE3\x80\x80", std::nullopt},
             {" a ", " a "},          {"abc", "abc"},     {"\xff", std::nullopt}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    env.set("KORVANE_SESSION_ID", c.value);
    EXPECT_EQ(caller_session_id(), c.expected);
  }

  env.set("KORVANE_SOCKET_INFO", "/x/info.json");
  EXPECT_EQ(socket_info_path(), "/x/info.json");
  // Empty still counts as set: the result is an empty path, not the fallback under HOME.
  env.set("KORVANE_SOCKET_INFO", "");
  EXPECT_EQ(socket_info_path(), "");
  // Has to be unset, not emptied, or the HOME cases below would never be reached.
  env.set("KORVANE_SOCKET_INFO", nullptr);
  env.set("HOME", "/home/u");
  EXPECT_EQ(socket_info_path(), "/home/u/.config/korvane/socket-info.json");
  // An empty HOME is used as it is, which leaves a relative path.
  env.set("HOME", "");
  EXPECT_EQ(socket_info_path(), ".config/korvane/socket-info.json");
  // Only an unset HOME leads to the temporary folder, here the one TMPDIR names.
  env.set("HOME", nullptr);
  env.set("TMPDIR", "/var/tmp/k");
  EXPECT_EQ(socket_info_path(), "/var/tmp/k/.config/korvane/socket-info.json");
}

}  // namespace
}  // namespace korvane::mcp_stdio
