// Streams a session that prints 100 MB to one attached bridge client over loopback and prints,
// beside their goals: the rate beside a plain read of the same program's terminal (ratio >= 0.5,
// aim 0.8), the resynchronisations of a client that keeps reading (0), the peak memory growth
// (< 64 MiB); then a client that stops reading for 10 s: memory stays at the viewers' bound and
// the client resumes with a resync.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/base64.hpp"
#include "mobile/ws_bridge.hpp"
#include "session/pty.hpp"
#include "session/runtime.hpp"
#include "session/viewer.hpp"

namespace {

using namespace korvane;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t kFlood = 100'000'000;

// Written by the read loop in run() with the bytes decoded so far and read by the feeder thread in
// FloodSession::write(), so it is the only link that paces a direct run.
std::atomic<std::size_t> g_delivered{0};

// The flood starts on the first input in both modes, not on construction. The client can therefore
// attach and take its baselines while nothing flows.
class FloodSession : public mobile::BridgeSession {
 public:
  /// direct: the benchmark pushes the output into the bus itself, in 8192-byte chunks (the pty
  /// reader's size), at most 1 MB ahead of what the client has received, so that what is measured
  /// is the bridge and not the terminal.
  explicit FloodSession(bool direct) : id_(Uuid::new_v4()), direct_(direct) {
    if (direct) return;
    pty_ = session::pty::spawn(flood_spec(), bus_).value();
  }
  static session::pty::SpawnOptions flood_spec() {
    // The shell blocks in read until a line of input comes, then turns zero bytes into x and
    // prints the marker. The final cat keeps the program alive after the marker, so whoever
    // spawned it has to kill it.
    const std::string script =
        "read x; head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' 'x'; printf END-OF-FLOOD; exec cat";
    return {.program = "/bin/sh", .args = {"-c", script}, .cwd = "/", .env = {}, .cols = 200, .rows = 50};
  }
  ~FloodSession() override {
    // The join must happen here: bus_ is declared after feeder_ and would be destroyed first,
    // while the thread could still push into it. The join returns once the whole flood has been
    // pushed.
    if (pty_) pty_->signal_group(9);
    if (feeder_.joinable()) feeder_.join();
  }
  const Uuid& id() const { return id_; }
  session::SessionMeta meta() const override { return {.id = id_.to_string()}; }
  void note_user_input(session::InputOrigin) override {}
  Result<void> write(std::string_view bytes) override {
    if (!direct_) return pty_->write(bytes);
    // In direct mode the input's content is ignored and its arrival starts the feeder. Only one
    // input may be sent per session, because assigning over a running std::thread terminates the
    // process.
    feeder_ = std::thread([this] {
      // One chunk is built and pushed again and again, so producing output costs next to nothing.
      // The loop pushes 12208 chunks, 100,007,936 bytes, as 12207 would stop 256 short of kFlood.
      auto chunk = std::make_shared<const std::string>(8192, 'x');
      std::size_t pushed = 0;
      while (pushed < kFlood) {
        while (pushed > g_delivered.load() + 1'000'000) std::this_thread::yield();
        bus_.push(chunk);
        pushed += chunk->size();
      }
      bus_.push(std::make_shared<const std::string>("END-OF-FLOOD"));
    });
    return {};
  }
  Result<void> resize(std::uint16_t c, std::uint16_t r) override { return pty_->resize(c, r); }
  std::pair<std::string, session::Subscription> snapshot_and_subscribe() const override {
    return bus_.snapshot_and_subscribe();
  }

 private:
  Uuid id_;
  bool direct_ = false;
  std::thread feeder_;
  session::OutputBus bus_;
  // Declared after bus_, so this handle is released before the bus that spawn() was given.
  std::shared_ptr<session::pty::PtyHandle> pty_;
};

class OneSession : public mobile::SessionDirectory {
 public:
  explicit OneSession(std::shared_ptr<FloodSession> s) : s_(std::move(s)) {}
  std::shared_ptr<mobile::BridgeSession> get(const Uuid& id) const override { return id == s_->id() ? s_ : nullptr; }
  std::vector<std::shared_ptr<mobile::BridgeSession>> list() const override { return {s_}; }

 private:
  std::shared_ptr<FloodSession> s_;
};

// The key includes its colon. stol skips the blanks after it and stops at the unit, so "VmRSS:
// 51200 kB" gives 51200. A key that is not found gives 0.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

// The bytes a frame's "data" carries, decoded.
std::string frame_bytes(const std::string& frame) {
  // The searched text is 8 characters long, so start is the first base64 character, and base64 has
  // no quote, so the next one ends the value. The frame must have a data field; run() passes
  // output frames only.
  const auto start = frame.find("\"data\":\"") + 8;
  const auto end = frame.find('"', start);
  return base64::decode(std::string_view(frame).substr(start, end - start)).value_or("");
}

}  // namespace

// The same program read straight from its terminal's bus, as fast as the reader thread goes.
double plain_pty_rate() {
  session::OutputBus bus;
  // Subscribed before the program is spawned, so none of its output can come too early to be
  // counted.
  auto [copy, sub] = bus.snapshot_and_subscribe();
  auto pty = session::pty::spawn(FloodSession::flood_spec(), bus).value();
  const auto t0 = std::chrono::steady_clock::now();
  (void)pty->write("go\r");
  std::size_t got = 0;
  std::string tail;
  for (;;) {
    auto r = sub.recv();
    if (auto* c = std::get_if<session::Chunk>(&r)) {
      got += (*c)->size();
      // The last 32 bytes are carried over so that the 12-character marker is found even when
      // split between chunks. With 32 kept and 8192 new bytes, the joined 8224 are cut from
      // position 8192.
      tail = (tail + **c).substr(tail.size() + (*c)->size() > 32 ? tail.size() + (*c)->size() - 32 : 0);
      if (tail.find("END-OF-FLOOD") != std::string::npos) break;
    } else if (std::holds_alternative<session::Closed>(r)) {
      break;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  pty->signal_group(9);
  std::printf("plain read of the program's terminal: %.1f MB in %.2f s = %.1f MB/s\n", got / 1e6, secs,
              got / 1e6 / secs);
  return got / 1e6 / secs;
}

struct Figures {
  double rate = 0;
  std::size_t resyncs = 0;
  double growth_mib = 0;
};

// stall: the client stops reading for that long right after asking for the flood.
Figures run(bool direct, std::chrono::seconds stall = std::chrono::seconds(0)) {
  // Both early returns hand back these zeros, so a bridged run that could not start gives a ratio
  // of 0 in main().
  Figures fig;
  // mkdtemp writes the unique name over the X's in this string's own buffer, so home holds the
  // real path afterwards.
  std::string home = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
  if (!::mkdtemp(home.data())) return fig;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("KORVANE_DIST_MOBILE", home.c_str(), 1);

  // Declared ahead of the flood, the listener and the client, so it is destroyed after them.
  session::Runtime runtime(4, 2);
  auto flood = std::make_shared<FloodSession>(direct);
  // Must be zero before input starts the feeder, since a count left by an earlier run would let it
  // push that much further ahead.
  g_delivered = 0;
  const std::string token = "BenchTokenBenchTokenBenchToken01";
  auto listening = mobile::ws_bridge::start(mobile::Runtime::of(runtime), std::make_shared<OneSession>(flood),
                                            std::make_shared<const std::string>(token));
  if (!listening) return fig;

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listening->port));
  // The token travels as a header of the upgrade request, so the decorator has to be set before
  // handshake().
  ws.set_option(
      websocket::stream_base::decorator([&](websocket::request_type& req) { req.set("x-korvane-token", token); }));
  // Beast fails a read whose message exceeds this limit, and base64 makes a frame's data a third
  // longer than the bytes it carries.
  ws.read_message_max(64 * 1024 * 1024);
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  ws.write(asio::buffer(R"({"type":"attach","sessionId":")" + flood->id().to_string() + R"("})"));
  boost::beast::flat_buffer buf;
  ws.read(buf);  // "attached"
  buf.clear();

  // On Linux this resets the peak resident size to the current one, so the VmHWM read at the end
  // belongs to this run and not to an earlier, larger one.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Client and bridge live in this one process, so the growth measured from here includes the
  // client's own buffers.
  const long rss_before = status_kb("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  ws.write(asio::buffer(R"({"type":"input","data":")" + base64::encode("go\r") + R"("})"));
  if (stall.count()) {
    // Memory is sampled while the client does not read: it must level off at the bound.
    long peak_during = 0;
    const auto until = std::chrono::steady_clock::now() + stall;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      peak_during = std::max(peak_during, status_kb("VmRSS:") - rss_before);
    }
    std::printf(
        "client stalled %lld s: memory growth while stalled at most %.1f MiB (the bound: %.0f MiB pending "
        "per viewer + %.0f MiB in flight; goal: stays at it)\n",
        static_cast<long long>(stall.count()), peak_during / 1024.0, session::OutputBus::kPendingBound / 1048576.0,
        session::kViewerInFlight / 1048576.0);
  }

  std::size_t delivered = 0, frames = 0, resyncs = 0;
  bool reset_seen = false;
  std::string tail;
  for (;;) {
    ws.read(buf);
    const std::string frame = boost::beast::buffers_to_string(buf.data());
    buf.clear();
    if (frame.find("\"type\":\"output\"") == std::string::npos) continue;
    ++frames;
    const std::string bytes = frame_bytes(frame);
    if (frame.find("\"history\":true") != std::string::npos) {
      ++resyncs;
      reset_seen = bytes.starts_with(session::kTerminalReset);
      // History replaces what came before instead of continuing it, so an old tail must not be
      // joined to it in the marker search. The replayed bytes still count as delivered.
      tail.clear();
    }
    delivered += bytes.size();
    g_delivered = delivered;
    tail = (tail + bytes).substr(tail.size() + bytes.size() > 32 ? tail.size() + bytes.size() - 32 : 0);
    // In a stalled run the marker alone does not end the loop; a history frame must have arrived
    // as well.
    if (tail.find("END-OF-FLOOD") != std::string::npos && (!stall.count() || resyncs)) break;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak_growth_kb = status_kb("VmHWM:") - rss_before;

  // The rate is in decimal megabytes per second, while the growth goes from kB to MiB.
  fig = {delivered / 1e6 / secs, resyncs, peak_growth_kb / 1024.0};
  if (stall.count()) {
    std::printf(
        "after the stall: %zu frames, %zu resync%s (reset in front: %s), then live to the end of the flood "
        "(goal: resumes with a resync)\n",
        frames, resyncs, resyncs == 1 ? "" : "s", reset_seen ? "yes" : "no");
  } else {
    std::printf("%s: %.1f MB of terminal output in %.2f s = %.1f MB/s (%zu frames, %zu resyncs; goal 0 resyncs)\n",
                direct ? "bridge alone (output pushed into the bus)" : "bridge, through a pseudo-terminal",
                delivered / 1e6, secs, fig.rate, frames, resyncs);
    std::printf("  peak memory growth: %.1f MiB (goal < 64 MiB)\n", fig.growth_mib);
  }
  boost::system::error_code ec;
  // Passing ec keeps a failed close from throwing, so the scratch directory is still removed.
  ws.close(websocket::close_code::normal, ec);
  std::filesystem::remove_all(home);
  return fig;
}

int main() {
  run(true);
  const double plain = plain_pty_rate();
  // Runs the same shell program as the plain read, so the terminal's cost is on both sides of the
  // ratio: 120 MB/s against 200 gives 0.60.
  const Figures bridged = run(false);
  std::printf("bridge / plain read: %.2f (goal >= 0.5, aim 0.8)\n", bridged.rate / plain);
  run(false, std::chrono::seconds(10));
  return 0;
}
