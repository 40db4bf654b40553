/*
 * Answers page requests from a table of Brotli-compressed entries. serve_asset turns the request
 * path into a table key, tries that key and its fallbacks, decompresses the entry that hit, and
 * labels the bytes with a type taken from the entry's own path. Nothing is cached, so each request
 * decompresses its entry again. The table holds only views and pointers, so the entries and the
 * text they refer to must outlive it.
 */
#include "app/assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace korvane::app {

AssetTable::AssetTable(std::span<const AssetEntry> entries) {
  index_.reserve(entries.size());
  // The stored pointers lead into the caller's array, which must not move while the table lives.
  // When two entries share a path, emplace keeps the first.
  for (const auto& e : entries) index_.emplace(e.path, &e);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : it->second;
}

std::string_view mime_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  // Cutting to the last segment first keeps a dot in a folder name from counting: "/dir.d/file"
  // has no extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"xml", "application/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"opus", "audio/opus"},
      {"m4a", "audio/mp4"},
      {"flac", "audio/flac"},
      {"aac", "audio/aac"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("brotli: out of memory");
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  std::array<std::uint8_t, 65536> buf;
  BrotliDecoderResult r;
  do {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    // The decoder advances next_in and lowers avail_in itself, so each round resets only the
    // output side.
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // A stream that ends too early leaves the loop asking for more input, so truncated and empty
  // data are reported as corrupt too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt asset");
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. "%2F" gives
    // 2 * 16 + 15 = 47, a slash.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the "%". Decoded output is not scanned
        // again, so "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // A request for "/" becomes empty here and is then found by the "/index.html" suffix below, so
  // it is served without a fallback log line.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);

  const AssetEntry* hit = table.find(path);
  if (!hit) hit = table.find(path + ".html");
  if (!hit) hit = table.find(path + "/index.html");
  std::optional<std::string> log;
  if (!hit) {
    hit = table.find("/index.html");
    if (!hit) return fail(fmt::format("asset `{}` not found and no index.html", path));
    log = fmt::format("Asset `{}` not found; fallback to index.html", path);
  }
  auto bytes = brotli_decompress(hit->brotli);
  if (!bytes) return std::unexpected(bytes.error());
  return ServedAsset{std::string(hit->path), std::move(*bytes), mime_type_for(hit->path), std::move(log)};
}

}  // namespace korvane::app
