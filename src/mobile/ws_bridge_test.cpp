// The bridge against an independent WebSocket client (python3-websockets), over loopback, with
// sessions that run real programs in real pseudo-terminals.
#include "mobile/ws_bridge.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/fs.hpp"
#include "base/proc.hpp"
#include "mcp_host/server.hpp"
#include "mcp_host/test_http.hpp"
#include "mobile/test_support.hpp"
#include "test_support/hostile.hpp"

namespace korvane::mobile {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::PtySession;
using testing::TempHome;
using testing::TestDirectory;

constexpr const char* kToken = "TestTokenTestTokenTestToken01234";

/// The shared runtime as the application runs it: a few threads on one io_context, and a pool.
class RunningRuntime {
 public:
  RunningRuntime() : work_(boost::asio::make_work_guard(tasks)) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { tasks.run(); });
  }
  ~RunningRuntime() {
    work_.reset();
    tasks.stop();
    for (auto& t : threads_) t.join();
    blocking.join();
  }
  Runtime runtime() { return {tasks, blocking}; }

  boost::asio::io_context tasks;
  boost::asio::thread_pool blocking{2};

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

struct Memory {
  long rss_kb = 0;
  long peak_kb = 0;
};

Memory memory_now() {
  std::ifstream in("/proc/self/status");
  Memory m;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) m.rss_kb = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) m.peak_kb = std::stol(line.substr(6));
  }
  return m;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KORVANE_WS_BIND");
    ::setenv("KORVANE_DIST_MOBILE", (home_.path() / "dist").c_str(), 1);
    std::filesystem::create_directories(home_.path() / "korvane" / "plugins");
    a_ = std::make_shared<PtySession>("printf 'hello-from-a\\n'; exec cat");
    b_ = std::make_shared<PtySession>("printf 'hello-from-b\\n'; exec cat");
    ASSERT_TRUE(a_->wait_for_output("hello-from-a"));
    ASSERT_TRUE(b_->wait_for_output("hello-from-b"));
    sessions_->add(a_);
    sessions_->add(b_);
    auto started = ws_bridge::start(rt_.runtime(), sessions_, std::make_shared<const std::string>(kToken));
    ASSERT_TRUE(started) << started.error();
    listening_ = *started;
  }

  std::future<proc::RunOutput> client(const std::string& scenario) {
    proc::RunRequest spec;
    spec.argv = {"/usr/bin/python3", std::string(KORVANE_SOURCE_DIR) + "/tests/mobile/bridge_client.py", scenario};
    spec.env = {{"BRIDGE_PORT", std::to_string(listening_.port)},
                {"BRIDGE_TOKEN", kToken},
                {"HTTP_PORT", std::to_string(listening_.http_port)},
                {"SESSION_A", a_->id().to_string()},
                {"SESSION_B", b_->id().to_string()},
                {"HOME", home_.path().string()},
                {"WORK", home_.path().string()}};
    spec.timeout = std::chrono::seconds(120);
    return std::async(std::launch::async, [spec] {
      auto out = proc::run(spec);
      return out ? *out : proc::RunOutput{.code = 127, .err = out.error()};
    });
  }

  void run_client(const std::string& scenario) {
    auto out = client(scenario).get();
    EXPECT_TRUE(out.success()) << scenario << " failed:\n" << out.out << out.err;
  }

  TempHome home_;
  RunningRuntime rt_;
  std::shared_ptr<TestDirectory> sessions_ = std::make_shared<TestDirectory>();
  std::shared_ptr<PtySession> a_, b_;
  ws_bridge::Listening listening_;
};

TEST_F(BridgeTest, HandshakeTakesTheTokenHeaderAndNeverRefusesTheUpgrade) { run_client("handshake"); }

TEST_F(BridgeTest, AuthMessageAuthenticatesOnceAndForAll) { run_client("auth"); }

TEST_F(BridgeTest, MalformedMessagesAreAnsweredAndChangeNothing) {
  run_client("malformed");
  // Input without an attachment reached no session.
  EXPECT_THAT(a_->calls(), ::testing::IsEmpty());
  EXPECT_THAT(b_->calls(), ::testing::IsEmpty());
}

TEST_F(BridgeTest, ListGivesEverySessionRecordWithSortedKeys) { run_client("list_sessions"); }

TEST_F(BridgeTest, AttachStreamsHistoryThenLiveOutputAndRoutesInput) {
  run_client("attach_stream");
  EXPECT_THAT(a_->calls(), ElementsAre("resize:100x30", "origin:system", "write:live-one\r", "resize:120x40",
                                       "write:still-a", "origin:system", "write:to-a\n"));
  EXPECT_THAT(b_->calls(), ElementsAre("origin:system", "write:to-b\r"));
}

TEST_F(BridgeTest, WriteToTypesIntoAnySessionAndAnswersWithTheRequestId) {
  run_client("write_to");
  EXPECT_THAT(b_->calls(), ElementsAre("origin:system", "write:echo x\n", "write:plain"));
  EXPECT_THAT(a_->calls(), ::testing::IsEmpty());
}

TEST_F(BridgeTest, PluginFilesAreReadAndWrittenOnlyBelowTheRoot) {
  const auto demo = home_.path() / "korvane" / "plugins" / "demo";
  std::filesystem::create_directories(demo);
  std::ofstream(demo / "big.txt") << std::string(4194305, 'x');
  std::ofstream(home_.path() / "secret.txt") << "secret";
  std::filesystem::create_symlink(home_.path() / "secret.txt", demo / "escape");
  run_client("files");
}

TEST_F(BridgeTest, CloseHandshakeIsAnswered) { run_client("close_handshake"); }

// Before authentication messages of 16 MiB were read (60 strangers held gigabytes), error texts
// echoed the whole offending value, and a read of a 4 MiB file of control characters grew past
// the queue limit once escaped and closed a client that was reading.
TEST_F(BridgeTest, StrangersSendLittleAndEscapedFilesGoBothWays) { run_client("limits"); }

TEST_F(BridgeTest, OversizedMessagesAndBadFramesCloseOnlyThatConnection) { run_client("bad_frames"); }

// Regression: the pump held the session handle, so a session closed while a client watched it
// kept its whole replay buffer (and broadcast) alive until the client detached.
TEST_F(BridgeTest, PumpDoesNotKeepAClosedSessionsOutputAlive) {
  auto done = client("attach_hold");
  const auto attached = home_.path() / "attached";
  for (int i = 0; i < 500 && !std::filesystem::exists(attached); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(attached));

  auto [copy, watch] = a_->snapshot_and_subscribe();
  sessions_->remove(a_->id());
  a_->kill();  // the program leaves, so the terminal's reader lets go of the bus
  a_.reset();  // and this was the last handle of the session
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    session::Received r;
    while (!closed && watch.recv_for(r, 50)) closed = std::holds_alternative<session::Closed>(r);
  }
  EXPECT_TRUE(closed) << "the bus outlived its session while a client was attached";
  std::ofstream(home_.path() / "release") << "";
  auto out = done.get();
  EXPECT_TRUE(out.success()) << out.out << out.err;
}

/// A session whose output outruns its first subscriber: right after the pump subscribes, more
/// output arrives than a subscriber may have pending, so the pump's first receive reports lost
/// chunks. 80 chunks of 64 KiB, each ending in "chunk-<n>\n".
class OutrunSession : public BridgeSession {
 public:
  OutrunSession() { bus_.push(std::make_shared<const std::string>("before\n")); }
  const Uuid& id() const { return id_; }
  session::SessionMeta meta() const override { return {.id = id_.to_string()}; }
  void note_user_input(session::InputOrigin) override {}
  Result<void> write(std::string_view) override { return {}; }
  Result<void> resize(std::uint16_t, std::uint16_t) override { return {}; }
  std::pair<std::string, session::Subscription> snapshot_and_subscribe() const override {
    auto taken = bus_.snapshot_and_subscribe();
    if (!outrun_.exchange(true))
      for (int i = 0; i < 80; ++i) {
        const std::string tag = "chunk-" + std::to_string(i) + "\n";
        bus_.push(std::make_shared<const std::string>(std::string(65536 - tag.size(), 'x') + tag));
      }
    return taken;
  }

 private:
  Uuid id_ = Uuid::new_v4();
  mutable session::OutputBus bus_;
  mutable std::atomic<bool> outrun_{false};
};

class OneSessionDirectory : public SessionDirectory {
 public:
  explicit OneSessionDirectory(std::shared_ptr<OutrunSession> s) : s_(std::move(s)) {}
  std::shared_ptr<BridgeSession> get(const Uuid& id) const override { return id == s_->id() ? s_ : nullptr; }
  std::vector<std::shared_ptr<BridgeSession>> list() const override { return {s_}; }

 private:
  std::shared_ptr<OutrunSession> s_;
};

// Regression: a pump that fell behind the bus skipped the lost chunks silently, leaving a hole in
// the client's screen; it now sends the whole replay buffer again as a history frame.
TEST(BridgeLag, APumpThatFellBehindResynchronisesWithAFreshHistoryFrame) {
  TempHome home;
  RunningRuntime rt;
  auto outrun = std::make_shared<OutrunSession>();
  auto started = ws_bridge::start(rt.runtime(), std::make_shared<OneSessionDirectory>(outrun),
                                  std::make_shared<const std::string>(kToken));
  ASSERT_TRUE(started) << started.error();
  proc::RunRequest spec;
  spec.argv = {"/usr/bin/python3", std::string(KORVANE_SOURCE_DIR) + "/tests/mobile/bridge_client.py", "lagged"};
  spec.env = {{"BRIDGE_PORT", std::to_string(started->port)},
              {"BRIDGE_TOKEN", kToken},
              {"SESSION_A", outrun->id().to_string()},
              {"HOME", home.path().string()}};
  spec.timeout = std::chrono::seconds(60);
  auto out = proc::run(spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->success()) << out->out << out->err;
}

class BridgeDoor : public BridgeTest {};

// Strangers on the network, the bridge held to 1024 descriptors: connections that stop after
// their request line, clients sending a byte a second, upgrade requests that announce a body of
// a megabyte and send all but its last byte. They used to be held for ever and use up the
// process's descriptors; a client with the token still gets its answer at once, and what the
// strangers make the bridge hold stays small.
TEST_F(BridgeDoor, StrangersCannotCrowdOutAClient) {
  using namespace std::chrono_literals;
  const rlim_t old_limit = korvane::testing::set_open_file_limit(1024);
  const std::uint64_t before = korvane::testing::rss_kib();
  {
    korvane::testing::AttackProcess attack(
        {.port = listening_.port,
         .held = 1500,
         .held_text = "GET / HTTP/1.1\r\n",
         .trickle = 200,
         .trickle_text = "GET / HTTP/1.1\r\nX-Padding: ",
         .bulky = 100,
         .bulky_text = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                       "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nContent-Length: 1000000\r\n\r\n" +
                       std::string(999999, 'b'),
         .reopen_per_second = 300});
    ASSERT_TRUE(attack.started());
    std::this_thread::sleep_for(2s);
    double worst_ms = 0;
    // Over the upgrade deadline, so that strangers are being let go while the client asks.
    for (int i = 0; i < 40; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(korvane::testing::ws_ping(listening_.port, kToken, 5s), R"({"type":"pong"})");
      worst_ms =
          std::max(worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(worst_ms, korvane::testing::kDoorWorstWaitMs) << "a client waited behind strangers";
    const std::uint64_t now = korvane::testing::rss_kib();
    EXPECT_LT(now - std::min(before, now), korvane::testing::kDoorMemoryBoundKib)
        << "strangers made the bridge hold memory";
  }
  korvane::testing::set_open_file_limit(old_limit);
}

// An upgrade request has no body: one that announces one is refused before its body is read.
// A stranger that sends messages without reading the refusals is let go once a few of them wait
// (it used to be held with up to 16 MiB of refusals each).
TEST_F(BridgeDoor, BodiesAndUnreadRefusalsAreNotHeldForStrangers) {
  using namespace std::chrono_literals;
  {
    const int fd = korvane::testing::connect_honest(listening_.port, 5000ms);
    ASSERT_GE(fd, 0);
    std::string upgrade = korvane::testing::ws_upgrade("");
    upgrade.insert(upgrade.size() - 2, "Content-Length: 10\r\n");
    ASSERT_TRUE(korvane::testing::send_whole(fd, upgrade));
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(std::string(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 400 ")) << std::string(buf, n);
    ::close(fd);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = korvane::testing::connect_honest(listening_.port, 8000ms);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(korvane::testing::send_whole(fd, korvane::testing::ws_upgrade("")));
  std::string lists;
  for (int i = 0; i < 2000; ++i) lists += korvane::testing::ws_client_frame(R"({"type":"list"})");
  // Sent until the bridge stops taking them, which it does once it has let the client go.
  for (int round = 0; round < 50 && korvane::testing::send_whole(fd, lists); ++round) {
  }
  std::this_thread::sleep_for(200ms);
  char sink[65536];
  ssize_t n;
  while ((n = ::recv(fd, sink, sizeof sink, 0)) > 0) {
  }
  // Under the sanitizers the bridge reads too slowly to reach the bound before the deadline; the
  // plain build proves which of the two let the client go.
  if (!korvane::testing::kSanitizedBuild) {
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << "let go by the bound, before the authentication deadline";
  }
  ::close(fd);
}

// The HTTP port of the mobile interface held every connection that had sent only its request
// line for 30 s, without a cap: at a limit of 2,048 descriptors, 2,148 of them took them all, and
// the MCP host and the bridge in the same process answered none of their round trips until the
// strangers left. The port now has the WebSocket port's rules (a 5 s head deadline, at most 256
// held, the oldest dropped first, a pause after an accept that failed for want of descriptors).
TEST_F(BridgeDoor, IdleHttpClientsLeaveTheHostAndTheBridgeAnswering) {
  using namespace std::chrono_literals;
  ASSERT_NE(listening_.http_port, 0);
  const auto info = home_.path() / "host" / "socket-info.json";
  auto host = mcp_host::start_listener(
      [](std::string_view body) -> Result<mcp_host::RpcResponse> {
        return mcp_host::RpcResponse::with_data(std::string(body));
      },
      info);
  ASSERT_TRUE(host) << host.error();
  const std::string echoed = mcp_host::testing::reply(200, "OK", R"({"ok":true,"data":"x"})");
  const rlim_t old_limit = korvane::testing::set_open_file_limit(2048);
  {
    korvane::testing::AttackProcess attack(
        {.port = listening_.http_port, .held = 2148, .held_text = "GET / HTTP/1.1\r\n", .reopen_per_second = 500});
    ASSERT_TRUE(attack.started());
    std::this_thread::sleep_for(2s);
    int host_answers = 0, bridge_answers = 0;
    // Over the head deadline, so that strangers are let go and come back while the clients ask.
    for (int i = 0; i < 20; ++i) {
      host_answers += mcp_host::testing::roundtrip(host->port, mcp_host::testing::post(host->token, "x")) == echoed;
      bridge_answers += korvane::testing::ws_ping(listening_.port, kToken, 5s) == R"({"type":"pong"})";
      std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(host_answers, 20) << "the host's round trips that were answered";
    EXPECT_EQ(bridge_answers, 20) << "the bridge's round trips that were answered";
  }
  korvane::testing::set_open_file_limit(old_limit);
}

class FloodTest : public BridgeTest {};

// GCC announces AddressSanitizer with a macro of its own, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_UNDER_ASAN 1
#endif
#endif

// A client that stops reading while its session prints 100 MB: the queue is bounded, and once
// the client reads again it is brought up to date with a fresh history frame (or let go).
TEST_F(FloodTest, ClientThatStopsReadingKeepsMemoryBoundedAndIsResynchronised) {
  auto flood = std::make_shared<PtySession>(
      "read x; head -c 100000000 /dev/zero | tr '\\0' 'x'; printf 'FLOOD-END\\n'; exec cat");
  sessions_->remove(a_->id());
  a_ = flood;
  sessions_->add(flood);
  std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count from here
  const Memory before = memory_now();

  auto done = client("slow_reader");
  ASSERT_TRUE(flood->wait_for_output("FLOOD-END", std::chrono::seconds(100)));
  const Memory after = memory_now();
  std::ofstream(home_.path() / "flood-done") << "";
  auto out = done.get();
  EXPECT_TRUE(out.success()) << out.out << out.err;
  std::cerr << "[flood] " << out.out << "[flood] peak growth " << (after.peak_kb - before.rss_kb) / 1024 << " MiB\n";
#if !defined(KORVANE_UNDER_ASAN)
  // The sanitizer's quarantine keeps freed memory; the bound is for the plain build.
  EXPECT_LT(after.peak_kb - before.rss_kb, 64 * 1024);
#endif
}

TEST(ConnectionFile, IsOwnerOnlyEvenOverAnOlderWiderFile) {
  TempHome home;
  const auto path = home.path() / ".config" / "korvane" / "mobile-info.json";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);

  ws_bridge::write_info(4321, 0, kToken);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = fs::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string("{\n  \"port\": 4321,\n  \"http_port\": 0,\n  \"token\": \"") + kToken +
                       "\",\n  \"pid\": " + std::to_string(::getpid()) + "\n}");
  // Nothing else is left in the folder (the temporary file was renamed into place).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(ConnectionFile, BridgeStartWritesThePortsItListensOn) {
  TempHome home;
  RunningRuntime rt;
  ::unsetenv("KORVANE_WS_BIND");
  auto sessions = std::make_shared<TestDirectory>();
  auto started = ws_bridge::start(rt.runtime(), sessions, std::make_shared<const std::string>(kToken));
  ASSERT_TRUE(started) << started.error();
  EXPECT_NE(started->port, 0);
  EXPECT_NE(started->http_port, 0);
  EXPECT_NE(started->port, started->http_port);
  auto text = fs::read_file(home.path() / ".config" / "korvane" / "mobile-info.json");
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::HasSubstr("\"port\": " + std::to_string(started->port) + ",\n"));
  EXPECT_THAT(*text, ::testing::HasSubstr("\"http_port\": " + std::to_string(started->http_port) + ",\n"));
}

TEST(BindAddr, OnlyTheExactWordsOpenAllInterfaces) {
  struct Row {
    const char* value;
    const char* want;
  };
  const Row rows[] = {{nullptr, "127.0.0.1:0"}, {"0.0.0.0", "0.0.0.0:0"},    {"all", "0.0.0.0:0"},
                      {"ALL", "127.0.0.1:0"},   {" all", "127.0.0.1:0"},     {"0.0.0.0 ", "127.0.0.1:0"},
                      {"", "127.0.0.1:0"},      {"localhost", "127.0.0.1:0"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    if (row.value) ::setenv("KORVANE_WS_BIND", row.value, 1);
    else ::unsetenv("KORVANE_WS_BIND");
    EXPECT_EQ(ws_bridge::bind_addr(), row.want);
  }
  ::unsetenv("KORVANE_WS_BIND");
}

}  // namespace
}  // namespace korvane::mobile
