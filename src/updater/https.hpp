#pragma once
// A small HTTPS GET for the updater: the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR
// are honoured), the server's name checked against its certificate, redirects followed only to
// HTTPS addresses, the body handed on in chunks as it arrives. Blocking: run it off the main thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::updater {

struct Fetch {
  /// Once the headers are in: the announced length, when the server gives one.
  std::function<void(std::optional<std::size_t>)> on_start;
  /// Each received piece of the body, in order; a failure stops the transfer with its text.
  std::function<Result<void>(std::string_view)> on_chunk;
  /// The most the body may hold.
  std::size_t max_bytes = std::size_t{1} << 30;
};

Result<void> https_get(const std::string& url, const Fetch& fetch);

/// The whole body as text (the manifest), at most `max_bytes`.
Result<std::string> https_get_text(const std::string& url, std::size_t max_bytes);

}  // namespace korvane::updater
