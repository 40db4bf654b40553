#pragma once
// Client of the Chrome DevTools protocol on a local port: the page tabs from the HTTP listing,
// and JPEG screenshots of one tab over its DevTools WebSocket. One connection per WebSocket
// address is kept in the client's cache and reused; a connection whose socket ended leaves the
// cache, so the next call opens a new one. Beast stays out of this header.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace korvane::cdp {

/// The port on which the browser is relaunched with DevTools open, and that the commands use.
inline constexpr std::uint16_t kPort = 9222;

/// One entry of the endpoint's listing; all five members are required strings.
struct TabInfo {
  std::string id;
  std::string title;
  std::string url;
  std::string type;
  std::string webSocketDebuggerUrl;
};

struct Limits {
  /// From sending the listing request to its status line and headers.
  std::chrono::milliseconds headers{3000};
  /// From queueing a request to its reply.
  std::chrono::milliseconds reply{8000};
};

template <class T>
using Done = std::function<void(Result<T>)>;

/// Strict standard Base64 (RFC 4648 alphabet, canonical "=" padding, zero trailing bits), with
/// the decoder's message on failure.
Result<std::string> decode_base64(std::string_view text);

/// Parses the endpoint's body: a JSON array of TabInfo (every entry checked), pages kept.
Result<std::vector<TabInfo>> parse_listing(std::string_view body);

/// The request text of one call: compact JSON, keys in byte order.
std::string request_text(std::int64_t id, std::string_view method, const nlohmann::json& params);

class Client {
 public:
  /// The client's work runs on `io`'s threads; `io` must outlive the client's work.
  static std::shared_ptr<Client> make(boost::asio::io_context& io, Limits limits = {});
  ~Client();

  /// The page tabs of the endpoint on 127.0.0.1:port, in its order.
  void list_tabs(std::uint16_t port, Done<std::vector<TabInfo>> done);
  /// A JPEG screenshot of the listed page `tab_id` (compared byte for byte).
  void capture_tab(std::uint16_t port, std::string tab_id, Done<std::string> done);
  /// One request on the cached connection to `ws_url` (opened when missing); the reply's
  /// "result", or null when it has none.
  void call(std::string ws_url, std::string method, nlohmann::json params, Done<nlohmann::json> done);

  /// Connections in the cache.
  std::size_t cached() const;
  /// Requests of `ws_url`'s cached connection still waiting for their replies; 0 when none is cached.
  std::size_t pending(const std::string& ws_url) const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvane::cdp
