// Any bytes, cut into any chunks, must leave the detector whole: a 60-line screen, a log of valid
// UTF-8 within its bound, a cursor inside the grid and only screen-derived statuses.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "session/detector.hpp"

namespace {

using korvane::session::Detector;
using korvane::session::DetectorOutput;
using korvane::session::Grid;
using korvane::session::SessionStatus;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "detector invariant broken: %s\n", what);
    std::abort();
  }
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The active buffer straight from its cells, bypassing the grid's cached row texts.
std::string render_cells(const Grid& g) {
  std::string out;
  for (std::size_t r = 0; r < Grid::rows; ++r) {
    std::size_t n = Grid::cols;
    while (n > 0 && g.cell(r, n - 1) == U' ') --n;
    for (std::size_t c = 0; c < n; ++c) append_utf8(out, g.cell(r, c));
    out += '\n';
  }
  return out;
}

void check(const Detector& d, const std::optional<DetectorOutput>& out, bool thorough) {
  if (out) {
    require(out->status != SessionStatus::Error && out->status != SessionStatus::Exited, "status from the screen");
    require(!out->context_pct || *out->context_pct <= 100, "context percentage at most 100");
  }
  const Grid& g = d.grid();
  require(g.cursor_row() < Grid::rows && g.cursor_col() <= Grid::cols, "cursor inside the grid");
  require(g.recent().size() <= Grid::kRecentCapacity, "log within its bound");
  if (!thorough) return;
  const std::string screen = g.flatten();
  std::size_t breaks = 0;
  for (char c : screen) breaks += c == '\n';
  require(breaks == Grid::rows, "60 line breaks");
  require(valid_utf8(screen), "screen is UTF-8");
  require(screen == render_cells(g), "flattened text matches the cells");
  require(valid_utf8(g.recent()), "log is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte shapes the run: chunk sizes, and how often the whole input is replayed so
  // that short inputs still reach the log's trimming.
  const std::uint8_t shape = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t max_chunk = std::size_t{1} << (shape & 0x0F);
  const int rounds = 1 + ((shape >> 4) & 0x07);
  const bool with_input = (shape & 0x80) != 0;

  // Every feed evaluates the whole screen; about a hundred feeds per input keep runs fast.
  const std::size_t min_chunk = std::max<std::size_t>(1, rounds * bytes.size() / 128);

  auto clock = std::make_shared<korvane::ManualClock>();
  Detector d(clock);
  check(d, d.evaluate(), true);
  std::size_t salt = 0;
  for (int round = 0; round < rounds; ++round) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      // Vary chunk lengths without a second random source: derive them from the input itself.
      const std::size_t n = min_chunk + (static_cast<unsigned char>(bytes[at]) + salt++) % max_chunk;
      check(d, d.feed(bytes.substr(at, n)), salt % 16 == 0);
      at += n;
      clock->advance(std::chrono::milliseconds(150));
      if (with_input && salt % 7 == 0) d.set_last_input_at(clock->now());
      if (salt % 5 == 0) check(d, d.evaluate(), false);
    }
    check(d, d.evaluate(), true);
  }
  return 0;
}
