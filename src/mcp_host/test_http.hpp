#pragma once
// A plain loopback client for the host's tests: sends raw bytes, reads until the host closes.
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "test_support/hostile.hpp"

namespace korvane::mcp_host::testing {

struct RawExchange {
  /// Closes the sending side after the request, as a client that is done writing would.
  bool shutdown_write = true;
};

inline std::string roundtrip(std::uint16_t port, std::string_view request, RawExchange how = {}) {
  // A host that never answers fails the test instead of hanging it.
  const int fd = korvane::testing::connect_honest(port, std::chrono::seconds(60));
  if (fd < 0) return "<connect failed>";
  (void)korvane::testing::send_whole(fd, request);
  if (how.shutdown_write) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A signal (the end of a child the host started, say) is not the end of the answer.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

/// A POST of `body` with the given token, as korvane-mcp writes it.
inline std::string post(std::string_view token, std::string_view body) {
  std::string r = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Korvane-Token: ";
  r += token;
  r += "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
       "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

/// The full reply the host writes for a body.
inline std::string reply(int status, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

/// The body of a reply (after the blank line), or the whole text when there is none.
inline std::string body_of(const std::string& reply) {
  const auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? reply : reply.substr(at + 4);
}

}  // namespace korvane::mcp_host::testing
