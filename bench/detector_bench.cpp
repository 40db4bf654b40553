// How fast the status detector reads agent output, beside libvterm's screen layer on the same
// bytes. Prints its figures; goals: detector at least 2x libvterm and at least 100 MB/s, evaluate
// on a full screen at most 40 us (median), a fresh detector over a 1.5 MB replay plus flatten at
// most 30 ms.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "session/detector.hpp"

namespace {

using korvane::session::Detector;
using korvane::session::Grid;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 8192;  // a small chunk of the pty reader (which pushes up to 64 KiB)

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string load_fixtures() {
  std::string all;
  const auto dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/fixtures/screens";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".vt") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    all += text.substr(text.find('\n') + 1);
  }
  return all;
}

// Output shaped like an agent session's: scrolling tool output with colours, a busy line that is
// erased and redrawn, replies in Japanese, full-screen redraws by absolute positions.
std::string synthetic_session(std::mt19937& rng) {
  static const char* kWords[] = {"const",
                                 "auto",
                                 "return",
                                 "session",
                                 "detector",
                                 "std::string",
                                 "if",
                                 "for",
                                 "while",
                                 "grid",
                                 "->",
                                 "(",
                                 ")",
                                 "{",
                                 "}",
                                 "=",
                                 "src/session/grid.cpp:42:",
                                 "error:",
                                 "warning:",
                                 "ok",
                                 "PASS"};
  static const char* kJapanese[] = {"ファイル", "を",   "読み込み", "ました", "。",   "テスト", "が",  "成功",
                                    "しました", "変更", "点",       "は",     "以下", "の",     "通り"};
  std::string out;
  const auto pick = [&rng](auto& arr) { return arr[rng() % std::size(arr)]; };
  for (int block = 0; block < 40; ++block) {
    switch (rng() % 4) {
      case 0:  // tool output scrolling past
        for (int line = 0; line < 80; ++line) {
          out += "\x1b[38;2;153;153;153m  ";
          const int words = 4 + static_cast<int>(rng() % 18);
          for (int w = 0; w < words; ++w) (out += pick(kWords)) += ' ';
          out += "\x1b[39m\r\n";
        }
        break;
      case 1:  // spinner frames of the busy line
        for (int frame = 0; frame < 30; ++frame) {
          out += "\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K\x1b[G";
          out += "\x1b[38;2;215;119;87m\u2736\x1b[39m Cogitating\u2026 (" + std::to_string(frame) + "s \u00B7 \u2193 " +
                 std::to_string(frame * 37) + " tokens \u00B7 esc to interrupt)\r\n";
          out += "\x1b[38;2;153;153;153m\u256D\u2500\u2500\u2500\u256E\x1b[39m\r\n";
        }
        break;
      case 2:  // a reply in Japanese
        for (int line = 0; line < 20; ++line) {
          out += "\u23FA ";
          for (int w = 0; w < 30; ++w) out += pick(kJapanese);
          out += "\r\n";
        }
        break;
      case 3:  // a full-screen redraw by positions
        out += "\x1b[?2026h";
        for (int row = 1; row <= 50; ++row) {
          out += "\x1b[" + std::to_string(row) + ";1H\x1b[0m\x1b[49m\x1b[K";
          const int words = static_cast<int>(rng() % 16);
          for (int w = 0; w < words; ++w) (out += pick(kWords)) += ' ';
        }
        out += "\x1b[?2026l";
        break;
    }
  }
  return out;
}

std::string corpus(std::size_t at_least) {
  const std::string fixtures = load_fixtures();
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < at_least) {
    out += fixtures;
    out += synthetic_session(rng);
  }
  return out;
}

double detector_mb_per_s(const std::string& bytes, int runs) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    Detector d;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      d.feed(std::string_view(bytes).substr(at, kChunk));  // feeds, then evaluates
    }
    best = std::min(best, seconds_since(start));
  }
  return static_cast<double>(bytes.size()) / 1e6 / best;
}

double libvterm_mb_per_s(const std::string& bytes, int runs) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    VTerm* vt = vterm_new(static_cast<int>(Grid::rows), static_cast<int>(Grid::cols));
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, bytes.size() - at);
      vterm_input_write(vt, bytes.data() + at, n);
    }
    vterm_free(vt);
    best = std::min(best, seconds_since(start));
  }
  return static_cast<double>(bytes.size()) / 1e6 / best;
}

// A screen with every row full, every rule's text on it and a Chrome-control marker in a full
// log: the most an evaluation has to do. `touch_every_row` first changes one cell in each row
// (a 500-byte redraw, fed and so parsed inside the timing), so that no row text can be reused
// from the previous evaluation; otherwise the screen is unchanged between evaluations.
double evaluate_median_us(bool touch_every_row) {
  auto clock = std::make_shared<korvane::ManualClock>();
  Detector d(clock);
  std::string fill = "mcp__claude-in-chrome__navigate tab 12345678 ";
  while (fill.size() < Grid::kRecentCapacity) fill += "the quick brown fox jumps over the lazy dog ";
  d.feed(fill);
  std::string screen = "\x1b[2J";
  const std::string row_text =
      "\u2502 context 45% \u2191 12.3k tokens \u30C6\u30B9\u30C8 esc to interrupt \u2500\u2500 ";
  for (std::size_t r = 1; r <= Grid::rows; ++r) {
    screen += "\x1b[" + std::to_string(r) + ";1H";
    std::string row;
    while (row.size() < 3 * Grid::cols) row += row_text;
    screen += row.substr(0, row.rfind(' ', 3 * Grid::cols));
  }
  screen +=
      "\x1b[20;1H\u256D\u2500\u2500 Bash \u2500\u2500\x1b[21;1HDo you want to proceed?\x1b[22;1H"
      "\u276F 1. Yes\x1b[23;1HNo, and tell Claude what to do differently";
  d.feed(screen);
  std::string touches[2];
  for (int k = 0; k < 2; ++k) {
    for (std::size_t r = 1; r <= Grid::rows; ++r) {
      touches[k] += "\x1b[" + std::to_string(r) + ";1H" + (k == 0 ? "\u2502" : "\u2503");
    }
  }
  std::vector<double> us;
  for (int i = 0; i < 5000; ++i) {
    clock->advance(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    if (touch_every_row) {
      d.feed(touches[i % 2]);  // feeds, then evaluates
    } else {
      d.evaluate();
    }
    us.push_back(seconds_since(start) * 1e6);
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

double replay_read_ms(const std::string& replay, int runs) {
  double best = 1e9;
  std::size_t lines = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    Detector d;
    d.feed(replay);
    const std::string text = d.grid().flatten();
    best = std::min(best, seconds_since(start));
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  if (lines == 0) std::puts("(no screen)");
  return best * 1e3;
}

const char* verdict(bool met) { return met ? "goal met" : "goal MISSED"; }

}  // namespace

int main() {
  const std::string bytes = corpus(32'000'000);
  std::printf("corpus: %.1f MB of mixed agent output, fed in %zu-byte chunks\n",
              static_cast<double>(bytes.size()) / 1e6, kChunk);

  const double ours = detector_mb_per_s(bytes, 3);
  const double theirs = libvterm_mb_per_s(bytes, 3);
  std::printf("detector feed + evaluate per chunk: %8.1f MB/s  (%s: >= 100 MB/s)\n", ours, verdict(ours >= 100));
  std::printf("libvterm screen layer:              %8.1f MB/s\n", theirs);
  std::printf("detector / libvterm:                %8.2fx      (%s: >= 2x)\n", ours / theirs,
              verdict(ours >= 2 * theirs));

  const double fresh_us = evaluate_median_us(true);
  const double same_us = evaluate_median_us(false);
  std::printf(
      "evaluate on a full screen, median:  %8.1f us     (%s: <= 40 us; every row changed,\n"
      "                                                  the redraw's parsing included)\n",
      fresh_us, verdict(fresh_us <= 40));
  std::printf("  the same, screen unchanged:       %8.1f us\n", same_us);

  const std::string replay = bytes.substr(0, 1'500'000);
  const double read_ms = replay_read_ms(replay, 5);
  std::printf("fresh detector, 1.5 MB replay + flatten: %5.1f ms (%s: <= 30 ms)\n", read_ms, verdict(read_ms <= 30));
  return 0;
}
