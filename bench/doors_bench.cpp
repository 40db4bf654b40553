// The doors under attack: the MCP host and the mobile bridge, each held to 1024 descriptors
// while a child process holds 10,000 connections against it, 600 clients send a byte a second
// and 300 clients send 1 MB header lines (host) or upgrade requests announcing a 1 MB body
// (bridge). An honest client (a token-bearing POST; a WebSocket ping with the token) measures its
// round trip throughout. Prints, beside their goals, the honest p50 and p99 before and during
// each attack, how many honest requests failed, and the door's memory growth.
// KORVANE_BENCH_DOORS_SECONDS sets how long each attack is measured (default 20).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mcp_host/server.hpp"
#include "mcp_host/test_http.hpp"
#include "mobile/ws_bridge.hpp"
#include "session/runtime.hpp"
#include "test_support/hostile.hpp"

namespace stdfs = std::filesystem;
using namespace korvane;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The goals are only printed beside the figures. A missed goal does not change the exit code.
constexpr double kGoalMs = 100;
constexpr std::uint64_t kGoalMiB = 64;

// Lets the bridge start without a session runtime's real sessions behind it. Lookups give null and
// the listing is empty, which is enough for a client that only pings.
struct NoSessions : mobile::SessionDirectory {
  std::shared_ptr<mobile::BridgeSession> get(const Uuid&) const override { return nullptr; }
  std::vector<std::shared_ptr<mobile::BridgeSession>> list() const override { return {}; }
};

// p50 and p99 are in milliseconds. A failed request is counted in both failed and total.
struct Figures {
  double p50 = 0, p99 = 0;
  int failed = 0, total = 0;
};

// Asks `ask` every 20 ms for `span`; a failed or late (over 5 s) answer counts as failed.
Figures measure(std::chrono::seconds span, const std::function<bool()>& ask) {
  std::vector<double> ms;
  Figures f;
  // The deadline is looked at only before a request, so a slow last answer can carry the run past
  // the span.
  const auto end = SteadyClock::now() + span;
  while (SteadyClock::now() < end) {
    const auto t0 = SteadyClock::now();
    const bool ok = ask();
    const double took = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    ++f.total;
    if (!ok) ++f.failed;
    // A failure enters the list as 5000 ms whatever it really took. A door that refuses quickly
    // therefore raises the percentiles instead of looking fast.
    ms.push_back(ok ? took : 5000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    // An empty list keeps both figures at 0. With 200 samples p50 is ms[100] and p99 is ms[198].
    // With 100 samples or fewer p99 is simply the slowest one.
    f.p50 = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  return f;
}

void print(const char* door, const char* phase, const Figures& f, std::uint64_t grown_kib) {
  std::printf("%-7s %-28s p50 %7.1f ms  p99 %7.1f ms (goal < %.0f ms)  failed %d of %d (goal 0)", door, phase, f.p50,
              f.p99, kGoalMs, f.failed, f.total);
  // All bits set means that no memory figure was taken, as in the quiet phase. The division to MiB
  // drops the remainder, so 1535 KiB prints as 1.
  if (grown_kib != ~0ull)
    std::printf("  memory +%llu MiB (goal < %llu MiB)", static_cast<unsigned long long>(grown_kib / 1024),
                static_cast<unsigned long long>(kGoalMiB));
  std::printf("\n");
  // A phase lasts many seconds, so its line is pushed out at once even when the output goes to a
  // pipe or a file.
  std::fflush(stdout);
}

// A label and a template of the attack. The port stays unset here and is filled in by run_door.
struct AttackKind {
  const char* name;
  testing::Attack attack;
};

// Measures the door undisturbed first, then under one attack after another, with the same honest
// request throughout so that the lines can be compared.
void run_door(const char* door, std::uint16_t port, const std::vector<AttackKind>& kinds, std::chrono::seconds span,
              const std::function<bool()>& ask) {
  print(door, "quiet", measure(std::chrono::seconds(3), ask), ~0ull);
  for (const auto& kind : kinds) {
    // Taken anew for each attack, so memory kept from an earlier one is not charged to this one.
    // The peak starts at the same value and only rises, which keeps the unsigned difference from
    // wrapping.
    const std::uint64_t before = testing::rss_kib();
    std::uint64_t peak = before;
    Figures f;
    {
      // The kinds are const, so the port goes into a copy. The inner block ends the attack
      // object's life before the figures are printed and the pause begins.
      testing::Attack a = kind.attack;
      a.port = port;
      testing::AttackProcess attack(a);
      // A head start for the attack, so that the samples do not begin on a door that is still
      // quiet.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      f = measure(span, [&] {
        // Memory is sampled once per honest request, just before it is sent. A spike that comes
        // and goes between two samples is not seen.
        peak = std::max(peak, testing::rss_kib());
        return ask();
      });
    }
    print(door, kind.name, f, peak - before);
    std::this_thread::sleep_for(std::chrono::seconds(6));  // strangers of this attack let go
  }
}

}  // namespace

int main() {
  const char* seconds = std::getenv("KORVANE_BENCH_DOORS_SECONDS");
  // A value of 0 leaves the attacks without samples, and their figures then print as 0. The quiet
  // phase keeps its own three seconds.
  const auto span = std::chrono::seconds(seconds ? std::atoi(seconds) : 20);
  // The process id keeps two runs at the same time out of each other's folder.
  const auto home = stdfs::temp_directory_path() / ("korvane-doors-bench-" + std::to_string(::getpid()));
  stdfs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("KORVANE_DIST_MOBILE", home.c_str(), 1);
  // Set before either door starts, because both listeners are started from this process and share
  // its descriptors.
  testing::set_open_file_limit(1024);

  // The padding header has no line end. Whatever is sent after it only lengthens the same header
  // line, so the request head never completes.
  const std::string host_head = "POST / HTTP/1.1\r\nX-Padding: ";
  // The head is complete and announces 1,000,000 body bytes, but only 999,999 follow. The body
  // stays one byte short of its announced end.
  const std::string upgrade_body =
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nContent-Length: 1000000\r\n\r\n" +
      std::string(999999, 'b');
  // A finished request line without the blank line that ends a head, so the bridge is left with an
  // incomplete request.
  const std::string request_line = "GET / HTTP/1.1\r\n";

  {
    auto started = mcp_host::start_listener(
        [](std::string_view body) -> Result<mcp_host::RpcResponse> {
          // Echoes the body back as data, so the honest figures contain next to no handler work.
          return mcp_host::RpcResponse::with_data(std::string(body));
        },
        home / "socket-info.json");
    if (!started) {
      std::fprintf(stderr, "host: %s\n", started.error().c_str());
      return 1;
    }
    // The echo of "ping" in the host's reply envelope. The whole body is compared, so an error, an
    // empty reply or a cut one counts as failed.
    const std::string expected = R"({"ok":true,"data":"ping"})";
    const auto ask = [&] {
      return mcp_host::testing::body_of(mcp_host::testing::roundtrip(
                 started->port, mcp_host::testing::post(started->token, "ping"))) == expected;
    };
    run_door("host", started->port,
             {{"10,000 held connections", {.held = 10000, .reopen_per_second = 1000}},
              {"600 clients, a byte a second", {.trickle = 600, .trickle_text = host_head, .reopen_per_second = 1000}},
              {"300 clients, 1 MB header lines",
               {.bulky = 300, .bulky_text = host_head + std::string(1 << 20, 'a'), .reopen_per_second = 1000}},
              {"all three at once",
               {.held = 10000,
                .trickle = 600,
                .trickle_text = host_head,
                .bulky = 300,
                .bulky_text = host_head + std::string(1 << 20, 'a'),
                .reopen_per_second = 1000}}},
             span, ask);
  }

  {
    session::Runtime runtime(4, 2);
    auto token = std::make_shared<const std::string>("BenchTokenBenchTokenBenchToken01");
    auto listening = mobile::ws_bridge::start(mobile::Runtime::of(runtime), std::make_shared<NoSessions>(), token);
    if (!listening) {
      std::fprintf(stderr, "bridge: %s\n", listening.error().c_str());
      return 1;
    }
    // The 5 second limit matches the 5000 ms that measure records for a failure.
    const auto ask = [&] {
      return testing::ws_ping(listening->port, *token, std::chrono::seconds(5)) == R"({"type":"pong"})";
    };
    run_door("bridge", listening->port,
             {{"10,000 held connections", {.held = 10000, .held_text = request_line, .reopen_per_second = 1000}},
              {"600 clients, a byte a second",
               {.trickle = 600, .trickle_text = request_line + "X-Padding: ", .reopen_per_second = 1000}},
              {"300 upgrades with 1 MB bodies", {.bulky = 300, .bulky_text = upgrade_body, .reopen_per_second = 1000}},
              {"all three at once",
               {.held = 10000,
                .held_text = request_line,
                .trickle = 600,
                .trickle_text = request_line + "X-Padding: ",
                .bulky = 300,
                .bulky_text = upgrade_body,
                .reopen_per_second = 1000}}},
             span, ask);
  }
  // Done after both blocks have closed, when the listeners they own are gone.
  stdfs::remove_all(home);
  return 0;
}
