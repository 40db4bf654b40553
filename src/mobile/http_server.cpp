#include "mobile/http_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "mobile/ws_bridge.hpp"

#ifndef KORVANE_DEFAULT_DIST_MOBILE
#define KORVANE_DEFAULT_DIST_MOBILE "dist-mobile"
#endif

namespace korvane::mobile::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::filesystem::path resolve_dist_mobile() {
  if (const char* dir = std::getenv("KORVANE_DIST_MOBILE")) return dir;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    auto beside = exe.parent_path() / "dist-mobile";
    if (std::filesystem::exists(std::filesystem::symlink_status(beside, ec))) return beside;
  }
  return KORVANE_DEFAULT_DIST_MOBILE;
}

std::string_view content_type(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  const std::string_view ext =
      dot == std::string::npos || dot == 0 ? std::string_view{} : std::string_view(name).substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array<Row, 13> kTable{{
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"html", "text/html; charset=utf-8"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& row : kTable)
    if (row.ext == ext) return row.type;
  return "application/octet-stream";
}

std::string_view request_target(std::string_view line) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  std::size_t pos = 0;
  for (int word = 0; word < 2; ++word) {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    if (start == pos) return "/";
    if (word == 1) return line.substr(start, pos - start);
  }
  return "/";
}

std::string relative_target(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (target == "/") return "mobile-plugin.html";
  std::string out;
  std::size_t pos = 0;
  while (pos <= target.size()) {
    std::size_t end = target.find('/', pos);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view seg = target.substr(pos, end - pos);
    if (!seg.empty() && seg != "..") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    pos = end + 1;
  }
  return out;
}

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

// The file's bytes, or nothing when it cannot be served. Besides ".." segments, a symbolic link
// inside the folder must not lead out of it.
std::optional<std::string> read_served_file(const std::filesystem::path& folder, const std::string& relative) {
  if (relative.empty()) return std::nullopt;
  char root[PATH_MAX];
  char file[PATH_MAX];
  if (::realpath(folder.c_str(), root) == nullptr) return std::nullopt;
  const auto path = folder / relative;
  if (::realpath(path.c_str(), file) == nullptr) return std::nullopt;
  const std::string_view r(root), f(file);
  if (!(f.size() > r.size() && f.starts_with(r) && (r == "/" || f[r.size()] == '/'))) return std::nullopt;
  auto bytes = fs::read_file(file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A client gets this long for taking the reply; one that does not read it is let go.
constexpr auto kWriteDeadline = std::chrono::seconds(60);

/// One client's connection, from its accept to the end of its one response. Every connection
/// is a stranger's: it is counted against the port's cap until it ends, so that neither idle
/// heads nor clients that stop reading the reply can hold more than the cap.
class Connection : public door::Stranger, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<door::Strangers> strangers)
      : stream(std::move(socket)), strangers_(std::move(strangers)) {}
  ~Connection() override { strangers_->remove(place_, &listed_); }

  /// Counts the connection; closes the oldest one when that passes the cap.
  void enlist() {
    if (auto oldest = strangers_->add(weak_from_this(), &listed_, place_).lock()) oldest->evict();
  }

  void evict() override {
    asio::dispatch(stream.get_executor(), [self = shared_from_this()] {
      self->evicted = true;
      self->stream.close();
    });
  }

  beast::tcp_stream stream;
  bool evicted = false;  // on the connection's strand; its own close is not worth a log line

 private:
  std::shared_ptr<door::Strangers> strangers_;
  door::Strangers::Place place_;
  bool listed_ = false;  // under the strangers' mutex
};

asio::awaitable<void> handle_request(std::shared_ptr<Connection> conn, std::filesystem::path folder, Runtime rt,
                                     Limits limits) {
  beast::tcp_stream& stream = conn->stream;
  std::string buf;
  bool at_end = false;
  // One line up to and including its line feed, or up to the end of the stream. Empty at the end.
  const auto read_line = [&]() -> asio::awaitable<std::pair<boost::system::error_code, std::string>> {
    // Once the peer has shut down its side there is nothing more to wait for; a second read
    // there is not guaranteed to report the end again at once.
    if (at_end) co_return std::pair{boost::system::error_code{}, std::string{}};
    // A fresh view of the string for every read: the view tracks the string's size itself.
    auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buf, kMaxLine), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      at_end = true;
      // The end of the stream ends the head, not the request.
      std::string rest = std::move(buf);
      buf.clear();
      co_return std::pair{boost::system::error_code{}, std::move(rest)};
    }
    if (ec) co_return std::pair{ec, std::string{}};
    std::string line = buf.substr(0, n);
    buf.erase(0, n);
    co_return std::pair{ec, std::move(line)};
  };
  const auto report = [&](const std::string& what) {
    if (!conn->evicted) fmt::print(stderr, "[ws-http] conn err: {}\n", what);
  };

  stream.expires_after(limits.head_deadline);
  auto [ec, first] = co_await read_line();
  if (ec) co_return report(ec.message());
  if (!text::is_valid_utf8(first)) co_return report("stream did not contain valid UTF-8");
  for (;;) {
    auto [hec, line] = co_await read_line();
    if (hec) co_return report(hec.message());
    if (!text::is_valid_utf8(line)) co_return report("stream did not contain valid UTF-8");
    if (line.empty() || line == "\r\n" || line == "\n") break;
  }
  stream.expires_never();

  const std::string relative = relative_target(request_target(first));
  // Files are read on the blocking pool so that a large one does not hold a worker of the runtime.
  auto body = co_await asio::co_spawn(
      rt.blocking,
      [&]() -> asio::awaitable<std::optional<std::string>> { co_return read_served_file(folder, relative); },
      asio::use_awaitable);

  http::response<http::string_body> res;
  res.version(11);
  if (body) {
    res.result(http::status::ok);
    res.set(http::field::content_type, content_type(relative));
    res.content_length(body->size());
    res.set(http::field::access_control_allow_origin, "*");
    res.body() = std::move(*body);
  } else {
    res.result(http::status::not_found);
    res.set(http::field::content_type, "text/plain");
    res.content_length(9);
    res.body() = "not found";
  }
  res.set(http::field::connection, "close");
  stream.expires_after(kWriteDeadline);
  auto [wec, written] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return report(wec.message());
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::filesystem::path folder, Runtime rt, Limits limits) {
  auto strangers = std::make_shared<door::Strangers>(limits.max_connections);
  door::AcceptBackoff backoff("[ws-http]");
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(rt.tasks), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      co_await backoff.after(ec, acceptor.get_executor());
      continue;
    }
    auto executor = socket.get_executor();
    auto conn = std::make_shared<Connection>(std::move(socket), strangers);
    conn->enlist();
    asio::co_spawn(executor, handle_request(std::move(conn), folder, rt, limits), asio::detached);
  }
}

}  // namespace

void serve(Runtime rt, int listen_fd, std::filesystem::path folder, Limits limits) {
  boost::system::error_code ec;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  tcp::acceptor acceptor(rt.tasks);
  acceptor.assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listen_fd, ec);
  if (ec) {
    ::close(listen_fd);
    fmt::print(stderr, "[ws-http] accept err: {}\n", ec.message());
    return;
  }
  asio::co_spawn(rt.tasks, accept_loop(std::move(acceptor), std::move(folder), rt, limits), asio::detached);
}

}  // namespace korvane::mobile::http_server
