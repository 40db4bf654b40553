#pragma once
// The interface's files, compiled into the program Brotli-compressed, and how a page request
// is answered from them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace korvane::app {

/// One file of the built interface: its path below the front-end folder with a leading "/", and
/// its bytes compressed with Brotli.
struct AssetEntry {
  std::string_view path;
  std::string_view brotli;
};

/// The lookup over the generated entries (constant time by key).
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);
  const AssetEntry* find(std::string_view path) const;
  std::size_t size() const { return index_.size(); }

 private:
  std::unordered_map<std::string_view, const AssetEntry*> index_;
};

/// The MIME type for a file name, by its extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

/// Decompresses a Brotli stream. Error: "brotli: corrupt asset".
Result<std::string> brotli_decompress(std::string_view compressed);

/// The answer to one page request.
struct ServedAsset {
  std::string path;  ///< the table key that answered
  std::string bytes;
  std::string_view mime;
  /// Set when nothing matched and the entry page stands in: the line to log.
  std::optional<std::string> fallback_log;
};

/// Looks up a request path: one trailing "/" removed, percent-decoded; then the path with
/// ".html", then with "/index.html"; at last "/index.html" with the log line
/// "Asset `{}` not found; fallback to index.html". Fails only when even the entry page is
/// missing or an entry does not decompress.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

/// Percent-decodes a URI path; invalid escapes stay as they are.
std::string percent_decode(std::string_view s);

}  // namespace korvane::app
