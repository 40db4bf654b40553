/*
 * Fetches an address over HTTPS while the calling thread waits and Asio runs one operation at a
 * time. A hop parses the address, looks the host up on a helper thread, then connects, shakes
 * hands, sends the request, reads the head and pulls the body piece by piece. Each hop builds its
 * own io_context, TLS context and stream, so a redirect carries over just the new address, the hop
 * count and the end time of the whole transfer. The text variant is the same transfer with a
 * callback that gathers the pieces into one string.
 */
#include "updater/https.hpp"

#include "updater/bounded.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace korvane::updater {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// An address in the form the steps need: an IPv6 host without its brackets, a port that stays
// text, and a target that begins with '/' and keeps the query but no fragment.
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
  // A fragment is meant for the client alone and does not belong in a request.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.empty() || rest.front() != '/') u.target = "/" + std::string(rest);
  else u.target = std::string(rest);
  // User information has no field in Url; without this check "user@host" would be taken as the
  // host name.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (authority.starts_with(':')) u.port = std::string(authority.substr(1));
  } else {
    // Without a colon, `colon` is npos and the substr below takes the whole authority as the host.
    auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  if (u.host.empty()) return std::nullopt;
  // This also covers an authority that ends in a bare colon, such as "host:".
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  return u;
}

// Turns a Location value into a full address, which the next hop parses again. A value with its
// own scheme is kept, "//host/x" borrows only the base's scheme, and the other forms borrow host
// and port too.
std::string resolve_location(const Url& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  std::string origin =
      fmt::format("{}://{}:{}", base.scheme,
                  base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host, base.port);
  if (location.starts_with('/')) return origin + std::string(location);
  // Keeps the base target up to and including its last slash: "/a/b" with location "c" gives
  // "/a/c".
  auto dir = base.target.substr(0, base.target.rfind('/') + 1);
  return origin + dir + std::string(location);
}

std::string step_error(const boost::system::error_code& ec) {
  return ec == boost::beast::error::timeout ? "timed out" : ec.message();
}

// Runs one asynchronous step on `io` until it has ended; the stream's deadline bounds it (Asio's
// blocking calls know no deadline, and a signal ends them with EINTR, which its reactor retries).
template <class Start>
boost::system::error_code step(asio::io_context& io, Start&& start) {
  // An optional, because a successful step also delivers an error code; only an empty value means
  // the handler has not run yet.
  std::optional<boost::system::error_code> done;
  start([&done](boost::system::error_code ec, auto&&...) { done = ec; });
  // The context stops once the previous step leaves it without work, and run_one would then return
  // 0 at once. One step may take several handlers, hence the loop.
  io.restart();
  while (!done && io.run_one()) {
  }
  // If the context ran out of work before the handler ran, the step counts as aborted and not as a
  // success.
  return done.value_or(asio::error::operation_aborted);
}

}  // namespace

// The callbacks run on the calling thread and only for a 2xx answer, so a redirect's own body is
// not handed on. A failure from `on_chunk` is returned unchanged.
Result<void> https_get(const std::string& start_url, const Fetch& fetch) {
  using Clock = std::chrono::steady_clock;
  const Deadlines& limits = fetch.deadlines;
  // With no overall limit the end is the clock's maximum. The code below subtracts from it and
  // does not add to it, which would overflow.
  const auto whole_end = limits.whole > Deadlines::ms::zero() ? Clock::now() + limits.whole : Clock::time_point::max();
  std::string url = start_url;
  // Six requests at most: the first one and five redirects.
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
      beast::ssl_stream<beast::tcp_stream> stream(io, tls);
      // The name goes out in the handshake, where a server with several certificates chooses by
      // it, so it must be set before that step.
      if (!SSL_set_tlsext_host_name(stream.native_handle(), u->host.c_str())) {
        return fail(fmt::format("cannot reach {}: TLS setup failed", u->host));
      }
      // verify_peer alone checks the certificate's chain; this callback also ties the certificate
      // to the host asked for.
      stream.set_verify_callback(ssl::host_name_verification(u->host));
      auto& socket = beast::get_lowest_layer(stream);
      // Gives the next step `d`, cut to what is left of the whole transfer: with 10 s left, a 15 s
      // limit expires after 10 s.
      const auto within = [&](Deadlines::ms d) {
        const auto now = Clock::now();
        socket.expires_at(whole_end - now < d ? whole_end : now + d);
      };
      // The system's lookup blocks with no deadline of its own (a resolver that does not answer
      // holds it for tens of seconds): it runs on a thread of its own under the lookup deadline.
      struct Found {
        boost::system::error_code ec;
        tcp::resolver::results_type endpoints;
      };
      const auto now = Clock::now();
      // The lookup is no operation on the stream, so the cap that `within` applies is worked out
      // here by hand.
      const auto lookup_for =
          std::chrono::duration_cast<Deadlines::ms>(whole_end - now < limits.lookup ? whole_end - now : limits.lookup);
      // The lambda copies host and port and uses an io_context of its own, because its thread may
      // still be running after this function has returned.
      auto found = call_within<Found>(
          [host = u->host, port = u->port] {
            asio::io_context own;
            tcp::resolver resolver(own);
            Found f;
            f.endpoints = resolver.resolve(host, port, f.ec);
            return f;
          },
          lookup_for);
      if (!found) return fail(fmt::format("cannot reach {}: the name lookup timed out", u->host));
      if (found->ec) return fail(fmt::format("cannot reach {}: {}", u->host, found->ec.message()));
      const auto& endpoints = found->endpoints;
      boost::system::error_code ec;
      within(limits.connect);
      // The endpoints are tried in turn under the one deadline set above, which is not renewed
      // between them.
      ec = step(io, [&](auto done) { socket.async_connect(endpoints, std::move(done)); });
      if (ec) return fail(fmt::format("cannot reach {}: {}", u->host, step_error(ec)));
      within(limits.handshake);
      ec = step(io, [&](auto done) { stream.async_handshake(ssl::stream_base::client, std::move(done)); });
      if (ec) return fail(fmt::format("secure connection to {} failed: {}", u->host, step_error(ec)));

      http::request<http::empty_body> req{http::verb::get, u->target, 11};
      req.set(http::field::host, u->port == "443" ? u->host : u->host + ":" + u->port);
      req.set(http::field::user_agent, "korvane-updater");
      // Nothing here decompresses, so a compressed body would reach `on_chunk` still compressed.
      req.set(http::field::accept_encoding, "identity");
      // Set once for both the write and the read of the head below, which share this time.
      within(limits.answer);
      ec = step(io, [&](auto done) { http::async_write(stream, req, std::move(done)); });
      if (ec) return fail(fmt::format("update request to {} failed: {}", u->host, step_error(ec)));

      beast::flat_buffer buffer;
      // buffer_body writes into memory lent by the caller, so the body is passed on without being
      // held whole.
      http::response_parser<http::buffer_body> parser;
      // The parser counts the body itself, which also limits an answer that announces no length.
      parser.body_limit(fetch.max_bytes);
      ec = step(io, [&](auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
      if (ec) return fail(fmt::format("update server {} gave no answer: {}", u->host, step_error(ec)));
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
      // The parser is done once the announced length is in, whether or not the server closes.
      std::vector<char> chunk(1 << 16);
      while (!parser.is_done()) {
        // The parser moves these two fields as it writes, so they are set anew for each piece.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        within(limits.stretch);
        ec = step(io, [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
        // A full chunk with more body to come is reported this way; it is the normal end of a
        // piece.
        if (ec == http::error::need_buffer) ec = {};
        if (ec == http::error::body_limit) return fail("the update is larger than allowed");
        if (ec) return fail(fmt::format("the download from {} broke off: {}", u->host, step_error(ec)));
        // `size` now holds the room left over: 65536 offered with 16384 left means 49152 bytes
        // arrived.
        const std::size_t got = chunk.size() - parser.get().body().size;
        if (got > 0 && fetch.on_chunk) {
          if (auto r = fetch.on_chunk(std::string_view(chunk.data(), got)); !r) return r;
        }
      }
      // The body is complete; a rude or missing close here changes nothing.
      socket.expires_after(limits.close);
      (void)step(io, [&](auto done) { stream.async_shutdown(std::move(done)); });
      return ok();
    } catch (const std::exception& e) {
      // Setup calls without an error code, such as set_default_verify_paths, report by throwing;
      // this turns them into an ordinary failure.
      return fail(fmt::format("update request to {} failed: {}", u->host, e.what()));
    }
  }
  return fail("too many redirects from the update server");
}

Result<std::string> https_get_text(const std::string& url, std::size_t max_bytes, Deadlines deadlines) {
  std::string body;
  Fetch f;
  f.max_bytes = max_bytes;
  f.deadlines = deadlines;
  f.on_chunk = [&](std::string_view piece) -> Result<void> {
    body.append(piece);
    return ok();
  };
  // On failure the text gathered so far is dropped, so a caller does not see a partial body.
  if (auto r = https_get(url, f); !r) return fail(r.error());
  return body;
}

}  // namespace korvane::updater
