#pragma once
// Hostile peers for the tests and benchmarks of the doors (the host, the bridge): idle
// connections, clients that send a byte a second, clients that send a large head or body and
// then stop. They run in a child process of their own, with its own descriptor limit, so that
// the door under test can be held to the desktop's usual 1024 descriptors while thousands of
// connections are open against it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvane::testing {

struct Attack {
  std::uint16_t port = 0;
  int held = 0;           ///< connections opened and left silent
  std::string held_text;  ///< what a held connection sends once before it goes silent
  int trickle = 0;        ///< clients that send `trickle_text` one byte a second, over and over
  std::string trickle_text = "POST / HTTP/1.1\r\nX-Padding: ";
  int bulky = 0;  ///< clients that send `bulky_text` as fast as the door reads, then hold
  std::string bulky_text;
  int reopen_per_second = 0;  ///< connections the door closed are opened again, up to this rate
};

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_HOSTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_HOSTILE_SANITIZED 1
#endif
#endif
#ifdef KORVANE_HOSTILE_SANITIZED
/// Under AddressSanitizer freed blocks wait in its quarantine (256 MiB by default) and every call
/// is several times slower: the memory bound is the plain build's to prove, and the wait bound
/// is wider.
inline constexpr bool kSanitizedBuild = true;
inline constexpr std::uint64_t kDoorMemoryBoundKib = UINT64_MAX;
inline constexpr double kDoorWorstWaitMs = 6000;
#else
inline constexpr bool kSanitizedBuild = false;
/// What a crowd of strangers may add to a door's process: the issue's "less than 64 MiB".
inline constexpr std::uint64_t kDoorMemoryBoundKib = 64u << 10;
/// Far above the goal (bench/doors_bench measures it), far below being shut out.
inline constexpr double kDoorWorstWaitMs = 2000;
#endif

/// The resident memory of this process, in KiB.
inline std::uint64_t rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return 0;
}

/// Sets this process's soft limit of open descriptors; returns the one it had.
inline rlim_t set_open_file_limit(rlim_t soft) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  const rlim_t old = lim.rlim_cur;
  lim.rlim_cur = std::min(soft, lim.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &lim);
  return old;
}

namespace hostile_detail {

struct Peer {
  enum Role { Held, Trickle, Bulky } role;
  int fd = -1;
  std::size_t sent = 0;
};

inline int open_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A small receive buffer: a peer that never reads should not hide the door's replies in ours.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

[[noreturn]] inline void run(const Attack& a) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  std::vector<Peer> peers;
  for (int i = 0; i < a.held; ++i) peers.push_back({Peer::Held});
  for (int i = 0; i < a.trickle; ++i) peers.push_back({Peer::Trickle});
  for (int i = 0; i < a.bulky; ++i) peers.push_back({Peer::Bulky});
  for (auto& p : peers) p.fd = open_to(a.port);
  using Clock = std::chrono::steady_clock;
  auto next_tick = Clock::now();
  auto budget_at = Clock::now();
  int budget = a.reopen_per_second;
  std::vector<pollfd> fds(peers.size());
  std::vector<char> sink(65536);
  for (;;) {
    const bool tick = Clock::now() >= next_tick;
    if (tick) next_tick += std::chrono::seconds(1);
    if (Clock::now() - budget_at >= std::chrono::seconds(1)) {
      budget_at = Clock::now();
      budget = a.reopen_per_second;
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
      auto& p = peers[i];
      if (p.fd < 0 && budget > 0) {
        --budget;
        p.fd = open_to(a.port);
        p.sent = 0;
      }
      fds[i] = {p.fd, static_cast<short>(POLLIN | (p.role == Peer::Bulky ? POLLOUT : 0)), 0};
      if (p.fd < 0) continue;
      const std::string& text = p.role == Peer::Bulky  ? a.bulky_text
                                : p.role == Peer::Held ? a.held_text
                                                       : a.trickle_text;
      if (p.role == Peer::Trickle && tick && !text.empty()) {
        if (::send(p.fd, &text[p.sent % text.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++p.sent;
      } else if (p.role != Peer::Trickle && p.sent < text.size()) {
        const ssize_t n = ::send(p.fd, text.data() + p.sent, text.size() - p.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) p.sent += static_cast<std::size_t>(n);
      }
    }
    ::poll(fds.data(), fds.size(), 50);
    for (std::size_t i = 0; i < peers.size(); ++i) {
      auto& p = peers[i];
      if (p.fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Refusals are read away; what matters is when the door ends the connection.
      const ssize_t n = ::recv(p.fd, sink.data(), sink.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::close(p.fd);
        p.fd = -1;
      }
    }
  }
}

}  // namespace hostile_detail

/// A blocking loopback connection with receive and send deadlines; -1 when it failed.
inline int connect_honest(std::uint16_t port, std::chrono::milliseconds deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval tv{static_cast<time_t>(deadline.count() / 1000),
                   static_cast<suseconds_t>(deadline.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// One masked WebSocket text frame of a client.
inline std::string ws_client_frame(std::string_view text) {
  std::string f;
  f += static_cast<char>(0x81);
  if (text.size() < 126) {
    f += static_cast<char>(0x80 | text.size());
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(text.size() >> 8);
    f += static_cast<char>(text.size() & 0xFF);
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < text.size(); ++i) f += static_cast<char>(text[i] ^ mask[i % 4]);
  return f;
}

/// The upgrade request of a bridge client that shows its token in the header.
inline std::string ws_upgrade(std::string_view token) {
  std::string r =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!token.empty()) r += "x-korvane-token: " + std::string(token) + "\r\n";
  return r + "\r\n";
}

/// Upgrades with the token, sends {"type":"ping"} and reads the answer's first text frame: what
/// it got ("" on any failure or after `deadline`).
inline std::string ws_ping(std::uint16_t port, std::string_view token, std::chrono::milliseconds deadline) {
  const int fd = connect_honest(port, deadline);
  if (fd < 0) return "";
  std::string got;
  const auto read_more = [&] {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::string answer;
  // The bridge takes frames only once it has answered the upgrade.
  if (send_whole(fd, ws_upgrade(token))) {
    std::size_t head_end;
    while ((head_end = got.find("\r\n\r\n")) == std::string::npos && read_more()) {
    }
    if (head_end != std::string::npos && got.starts_with("HTTP/1.1 101") &&
        send_whole(fd, ws_client_frame(R"({"type":"ping"})"))) {
      got.erase(0, head_end + 4);
      while (got.size() < 2 && read_more()) {
      }
      const std::size_t len = got.size() >= 2 ? static_cast<unsigned char>(got[1]) & 0x7F : 0;
      while (got.size() >= 2 && len < 126 && got.size() < 2 + len && read_more()) {
      }
      if (got.size() >= 2 + len && len < 126) answer = got.substr(2, len);
    }
  }
  ::close(fd);
  return answer;
}

/// The attack, running in a child process from construction until destruction (which kills it).
class AttackProcess {
 public:
  explicit AttackProcess(const Attack& a) {
    pid_ = ::fork();
    if (pid_ == 0) hostile_detail::run(a);
  }
  AttackProcess(const AttackProcess&) = delete;
  AttackProcess& operator=(const AttackProcess&) = delete;
  ~AttackProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace korvane::testing
