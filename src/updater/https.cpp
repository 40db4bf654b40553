#include "updater/https.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace korvane::updater {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

struct Url {
  std::string scheme, host, port, target;
};

std::optional<Url> parse_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Url u;
  u.scheme = std::string(url.substr(0, sep));
  for (auto& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  url.remove_prefix(sep + 3);
  auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "/" : url.substr(slash);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.empty() || rest.front() != '/') u.target = "/" + std::string(rest);
  else u.target = std::string(rest);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (authority.starts_with(':')) u.port = std::string(authority.substr(1));
  } else {
    auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  if (u.host.empty()) return std::nullopt;
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  return u;
}

std::string resolve_location(const Url& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  std::string origin = fmt::format("{}://{}:{}", base.scheme, base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host, base.port);
  if (location.starts_with('/')) return origin + std::string(location);
  auto dir = base.target.substr(0, base.target.rfind('/') + 1);
  return origin + dir + std::string(location);
}

void set_timeouts(tcp::socket& socket) {
  timeval tv{30, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

Result<void> https_get(const std::string& start_url, const Fetch& fetch) {
  std::string url = start_url;
  for (int hop = 0; hop < 6; ++hop) {
    auto u = parse_url(url);
    if (!u) return fail(fmt::format("invalid update address `{}`", url));
    if (u->scheme != "https") {
      return fail(hop == 0 ? fmt::format("the update address `{}` is not HTTPS", url)
                           : fmt::format("refused a redirect to the non-HTTPS address `{}`", url));
    }
    try {
      asio::io_context io;
      ssl::context tls(ssl::context::tls_client);
      tls.set_default_verify_paths();
      tls.set_verify_mode(ssl::verify_peer);
      ssl::stream<tcp::socket> stream(io, tls);
      if (!SSL_set_tlsext_host_name(stream.native_handle(), u->host.c_str())) {
        return fail(fmt::format("cannot reach {}: TLS setup failed", u->host));
      }
      stream.set_verify_callback(ssl::host_name_verification(u->host));
      tcp::resolver resolver(io);
      boost::system::error_code ec;
      auto endpoints = resolver.resolve(u->host, u->port, ec);
      if (ec) return fail(fmt::format("cannot reach {}: {}", u->host, ec.message()));
      asio::connect(stream.next_layer(), endpoints, ec);
      if (ec) return fail(fmt::format("cannot reach {}: {}", u->host, ec.message()));
      set_timeouts(stream.next_layer());
      stream.handshake(ssl::stream_base::client, ec);
      if (ec) return fail(fmt::format("secure connection to {} failed: {}", u->host, ec.message()));

      http::request<http::empty_body> req{http::verb::get, u->target, 11};
      req.set(http::field::host, u->port == "443" ? u->host : u->host + ":" + u->port);
      req.set(http::field::user_agent, "korvane-updater");
      req.set(http::field::accept_encoding, "identity");
      http::write(stream, req, ec);
      if (ec) return fail(fmt::format("update request to {} failed: {}", u->host, ec.message()));

      boost::beast::flat_buffer buffer;
      http::response_parser<http::buffer_body> parser;
      parser.body_limit(fetch.max_bytes);
      http::read_header(stream, buffer, parser, ec);
      if (ec) return fail(fmt::format("update server {} gave no answer: {}", u->host, ec.message()));
      const unsigned status = parser.get().result_int();
      if (status >= 300 && status < 400) {
        auto loc = parser.get().find(http::field::location);
        if (loc == parser.get().end()) return fail(fmt::format("update server answered {} without an address", status));
        url = resolve_location(*u, std::string_view(loc->value().data(), loc->value().size()));
        continue;
      }
      if (status < 200 || status >= 300) return fail(fmt::format("update server answered {}", status));
      std::optional<std::size_t> length;
      if (auto n = parser.content_length()) {
        if (*n > fetch.max_bytes) return fail("the update is larger than allowed");
        length = static_cast<std::size_t>(*n);
      }
      if (fetch.on_start) fetch.on_start(length);
      std::vector<char> chunk(1 << 16);
      while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        http::read(stream, buffer, parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec == http::error::body_limit) return fail("the update is larger than allowed");
        if (ec) return fail(fmt::format("the download from {} broke off: {}", u->host, ec.message()));
        const std::size_t got = chunk.size() - parser.get().body().size;
        if (got > 0 && fetch.on_chunk) {
          if (auto r = fetch.on_chunk(std::string_view(chunk.data(), got)); !r) return r;
        }
      }
      stream.shutdown(ec);  // the body is complete; a rude close here changes nothing
      return ok();
    } catch (const std::exception& e) {
      return fail(fmt::format("update request to {} failed: {}", u->host, e.what()));
    }
  }
  return fail("too many redirects from the update server");
}

Result<std::string> https_get_text(const std::string& url, std::size_t max_bytes) {
  std::string body;
  Fetch f;
  f.max_bytes = max_bytes;
  f.on_chunk = [&](std::string_view piece) -> Result<void> {
    body.append(piece);
    return ok();
  };
  if (auto r = https_get(url, f); !r) return fail(r.error());
  return body;
}

}  // namespace korvane::updater
