#include "mcp_host/http.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <charconv>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace korvane::mcp_host {
namespace {

// No time-outs are set on a connection; these bounds only keep one peer from holding
// unbounded memory. A line or body beyond them ends the connection without a reply.
constexpr std::size_t kMaxLine = 1 << 20;
constexpr std::uint64_t kMaxBody = 64ull << 20;

struct OwnedFd {
  int fd;
  ~OwnedFd() { ::close(fd); }
};

// One buffered reader over the connection: the request line, the headers and the body all
// come through it, so bytes read ahead for one are there for the next.
class ConnReader {
 public:
  explicit ConnReader(int fd) : fd_(fd) {}

  /// A line up to and including its line feed, or up to the end of the stream (possibly empty).
  Result<std::string> read_line() {
    std::string line;
    for (;;) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return fail(filled.error());
        if (*filled == 0) break;  // end of stream ends the line: not an error
      }
      const char* start = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (line.size() > kMaxLine) return fail("request line too long");
      if (nl) break;
    }
    if (!text::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    return line;
  }

  /// Exactly `n` bytes; the stream ending first is an error.
  Result<std::string> read_exact(std::uint64_t n) {
    if (n > kMaxBody) return fail("request body too large");
    std::string out;
    while (out.size() < n) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return fail(filled.error());
        if (*filled == 0) return fail("failed to fill whole buffer");
      }
      const std::size_t take = std::min<std::size_t>(len_ - pos_, n - out.size());
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return out;
  }

 private:
  Result<std::size_t> fill() {
    for (;;) {
      const ssize_t got = ::recv(fd_, buf_, sizeof buf_, 0);
      if (got >= 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return len_;
      }
      if (errno != EINTR) return fail(fs::os_error(errno));
    }
  }

  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is a write error, never a SIGPIPE for the app.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fs::os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 405: return "Method Not Allowed";
  }
  return "Unknown";
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The token is a secret: compare without an early exit so timing does not reveal a prefix.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string encode(const RpcResponse& r) {
  std::string out = r.ok ? "{\"ok\":true" : "{\"ok\":false";
  if (r.error) {
    out += ",\"error\":";
    out += nlohmann::json(*r.error).dump();
  }
  if (r.data) {
    out += ",\"data\":";
    out += r.data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

std::uint64_t parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return n;
}

Result<void> write_response(int fd, std::uint16_t status, const RpcResponse& r) {
  const std::string body = encode(r);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  head += "Content-Type: application/json\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (auto w = write_all(fd, head); !w) return w;
  return write_all(fd, body);
}

Result<void> handle_conn(int fd, const std::string& token, const BodyHandler& handle) {
  OwnedFd conn{fd};
  ConnReader reader(fd);

  auto request_line = reader.read_line();
  if (!request_line) return fail(request_line.error());
  // Only the method matters, in any letter case; path and version are not looked at.
  std::string upper = *request_line;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper.size() < 5 || !upper.starts_with("POST "))
    return write_response(fd, 405, RpcResponse::failure("method not allowed"));

  std::string presented;
  std::uint64_t body_length = 0;
  for (;;) {
    auto line = reader.read_line();
    if (!line) return fail(line.error());
    if (line->empty() || *line == "\n" || *line == "\r\n") break;
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    const std::string name = ascii_lower(text::trim(std::string_view(*line).substr(0, colon)));
    const std::string_view value = text::trim(std::string_view(*line).substr(colon + 1));
    if (name == "x-korvane-token") presented = value;
    else if (name == "content-length") body_length = parse_content_length(value);
  }

  if (!same_token(presented, token)) return write_response(fd, 401, RpcResponse::failure("bad token"));

  auto body = reader.read_exact(body_length);
  if (!body) return fail(body.error());

  auto reply = handle(*body);
  if (!reply) return write_response(fd, 400, RpcResponse::failure("parse: " + reply.error()));
  if (auto w = write_response(fd, 200, *reply); !w) return w;
  ::shutdown(fd, SHUT_RDWR);  // a failure here changes nothing for the peer
  return ok();
}

}  // namespace korvane::mcp_host
