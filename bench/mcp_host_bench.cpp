// Round trips through the in-app MCP host: a ping over a fresh loopback connection per request
// (the way korvane-mcp talks to the host), and a whole tool call through korvane-mcp itself
// (JSON-RPC line in, forwarded request, reply line out). Prints p50/p99 and the median.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp_host/host_app.hpp"
#include "mcp_host/server.hpp"
#include "mcp_host/test_http.hpp"

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

// An application with no sessions and a window that takes every event.
class IdleApp : public mcp_host::HostApp {
 public:
  // Accepts the event and drops it, so no window work enters the figures.
  Result<void> emit(std::string_view, const json::Value&) override { return ok(); }
  // The empty array is what the tool call loop in main looks for in its replies.
  json::Value list_sessions(const std::optional<std::string>&) override { return {{"sessions", json::Value::array()}}; }
  Result<json::Value> read_session(const std::string& id) override { return fail("そのセッションは居ません: " + id); }
  Result<json::Value> send_to_session(const std::string& id, const std::string&, bool,
                                      const std::optional<std::string>&) override {
    return fail("そのセッションは居ません: " + id);
  }
  Result<json::Value> wait_for_session(const std::string& id, std::uint64_t) override {
    return fail("そのセッションは居ません: " + id);
  }
  std::optional<std::string> session_cwd(const std::string&) override { return std::nullopt; }
};

// Takes the list by value because it sorts, leaving the caller's order alone. The index is cut
// down to a whole number: for 5000 samples p99 is 4949.01, so v[4949]. The list must not be empty,
// since size() - 1 would wrap.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto info = dir / "socket-info.json";
  auto started = mcp_host::start_listener(mcp_host::request_handler(std::make_shared<IdleApp>()), info);
  if (!started) return 1;

  // The request text is built once and reused. The 200 round trips after it are a warm-up and are
  // not recorded.
  const std::string ping = mcp_host::testing::post(started->token, R"({"method":"ping"})");
  for (int i = 0; i < 200; ++i) mcp_host::testing::roundtrip(started->port, ping);
  std::vector<double> pings;
  for (int i = 0; i < 5000; ++i) {
    const auto t = Clock::now();
    const std::string reply = mcp_host::testing::roundtrip(started->port, ping, {.shutdown_write = false});
    // Recorded before the reply is checked, so the comparison is not part of the time. A wrong
    // body ends the run with code 2 rather than giving a fast but meaningless figure.
    pings.push_back(ms_since(t));
    if (mcp_host::testing::body_of(reply) != R"({"ok":true,"data":{"pong":true}})") return 2;
  }
  std::printf("host ping, fresh connection: p50 %.3f ms, p99 %.3f ms (goal p99 <= 2 ms)\n", percentile(pings, 0.5),
              percentile(pings, 0.99));

  // korvane-mcp next to this benchmark's build folder, or as given.
  const std::string program = argc > 1 ? argv[1] : std::string(KORVANE_BINARY_DIR) + "/src/bin/korvane-mcp";
  // The parent writes to to_child[1] and reads from from_child[0]. It closes the other two ends
  // after the fork; while it held from_child[1] open, its reads would never see the end of the
  // child's output.
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 3;
  const pid_t pid = ::fork();
  // The child puts the pipes on its standard input and output and learns from KORVANE_SOCKET_INFO
  // which file describes the listener started above. The variables are set after the fork, so the
  // parent's environment stays as it was. If the program cannot be run the child leaves with 127.
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::setenv("KORVANE_SOCKET_INFO", info.c_str(), 1);
    ::setenv("KORVANE_SESSION_ID", "00000000-0000-4000-8000-000000000000", 1);
    ::execl(program.c_str(), program.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Kept between exchanges, because one read may bring bytes beyond the first newline and those
  // belong to the next reply.
  std::string pending;
  // Sends one request and blocks until one full line is back, so requests and replies stay in
  // step. The line passed in must end with its newline. An empty string means the child's output
  // ended or the read failed.
  const auto exchange = [&](const std::string& line) {
    [[maybe_unused]] auto w = ::write(to_child[1], line.data(), line.size());
    char buf[65536];
    for (;;) {
      if (const auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string got = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return got;
      }
      const ssize_t n = ::read(from_child[0], buf, sizeof buf);
      if (n <= 0) return std::string();
      pending.append(buf, static_cast<std::size_t>(n));
    }
  };
  // The handshake comes before the first tool call. Its reply is not used, but reading it keeps it
  // from being taken for the answer to the next request.
  exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
           "\n");
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sessions_list","arguments":{}}})"
      "\n";
  // Warm-up calls, left out of the list.
  for (int i = 0; i < 100; ++i) exchange(call);
  std::vector<double> calls;
  for (int i = 0; i < 2000; ++i) {
    const auto t = Clock::now();
    const std::string reply = exchange(call);
    calls.push_back(ms_since(t));
    // The tool's result is JSON text inside a JSON string, so its quotes arrive with backslashes.
    // The pattern matches \"sessions\":[] in the raw line, the empty list from IdleApp, which
    // shows that the call reached the host and came back.
    if (reply.find("\\\"sessions\\\":[]") == std::string::npos) {
      std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
      return 4;
    }
  }
  ::close(to_child[1]);
  ::waitpid(pid, nullptr, 0);
  std::printf("tools/call sessions_list through korvane-mcp: median %.3f ms, p99 %.3f ms (goal median <= 5 ms)\n",
              percentile(calls, 0.5), percentile(calls, 0.99));
  std::filesystem::remove_all(dir);
  return 0;
}
