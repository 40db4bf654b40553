#pragma once
// A small HTTPS GET for the updater: the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR
// are honoured), the server's name checked against its certificate, redirects followed only to
// HTTPS addresses, the body handed on in chunks as it arrives. Blocking: run it off the main thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::updater {

/// How long each network step may take. A server that stops answering at any step ends the
/// transfer with "timed out" in the step's error text.
struct Deadlines {
  using ms = std::chrono::milliseconds;
  /// The system's name lookup of the server.
  ms lookup = std::chrono::seconds(15);
  ms connect = std::chrono::seconds(15);
  ms handshake = std::chrono::seconds(15);
  /// From the request to the end of the answer's head.
  ms answer = std::chrono::seconds(30);
  /// Each stretch of the body: no 64 KiB piece may take longer.
  ms stretch = std::chrono::seconds(30);
  /// The whole transfer, redirects included; none when zero.
  ms whole = ms::zero();
  /// The TLS close once the body is in: the body is complete, so a server that does not answer
  /// the close is not waited for.
  ms close = std::chrono::milliseconds(250);
};

struct Fetch {
  /// Once the headers are in: the announced length, when the server gives one.
  std::function<void(std::optional<std::size_t>)> on_start;
  /// Each received piece of the body, in order; a failure stops the transfer with its text.
  std::function<Result<void>(std::string_view)> on_chunk;
  /// The most the body may hold.
  std::size_t max_bytes = std::size_t{1} << 30;
  Deadlines deadlines;
};

Result<void> https_get(const std::string& url, const Fetch& fetch);

/// The whole body as text (the manifest), at most `max_bytes`.
Result<std::string> https_get_text(const std::string& url, std::size_t max_bytes, Deadlines deadlines = {});

}  // namespace korvane::updater
