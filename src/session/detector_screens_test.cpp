// The detector on recorded and reconstructed agent screens (tests/fixtures/screens): its verdict
// on each, and the same grid and log however the bytes are split into chunks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "session/detector.hpp"

namespace korvane::session {

void PrintTo(const DetectorOutput& o, std::ostream* os);  // in detector_test.cpp

namespace {

using Status = SessionStatus;
using Out = DetectorOutput;
constexpr std::uint64_t kScreensStartMs = 1'700'000'000'000;  // ManualClock's first wall-clock time

// A fixture file is one header line saying what it shows, then the raw bytes.
std::string load_screen(const std::string& name) {
  const auto path = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/fixtures/screens" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string all = bytes.str();
  EXPECT_TRUE(all.starts_with("# ")) << name << " needs a header line";
  return all.substr(all.find('\n') + 1);
}

struct Fixture {
  const char* file;
  Out verdict;                     // after feeding the whole file at once
  std::vector<const char*> shows;  // texts the flattened screen must hold
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> table = {
      {"claude-usage-panel.vt",
       {.status = Status::AwaitingInput},
       {"  Current week (all models)", "  Resets Oct 9 at 5pm (Asia/Tokyo)"}},
      {"claude-start-offline.vt",
       {.status = Status::AwaitingInput},
       {"Welcome to Claude Code v2.1.328\n", "\n Unable to connect to Anthropic services\n",
        " Failed to connect to api.anthropic.com: ENOTFOUND\n"}},
      {"codex-sign-in.vt",
       {.status = Status::AwaitingInput},
       {"  Welcome to Codex, OpenAI's command-line coding agent\n", "> 1. Sign in with ChatGPT\n"}},
      {"codex-busy-offline.vt", {.status = Status::Running}, {"\u203A list the files\n", "esc to interrupt)\n"}},
      {"claude-approval-bash.vt",
       {.status = Status::AwaitingApproval, .approval_tool = "Bash", .context_pct = 38},
       {"\u2502 Do you want to proceed?"}},
      {"claude-approval-chrome.vt",
       {.status = Status::AwaitingApproval,
        .uses_cic = true,
        .approval_tool = "mcp__claude-in-chrome__navigate",
        .cic_tab_id = "1234567890",
        .last_cic_at_ms = kScreensStartMs},
       {"\u2502 \u276F 1. Yes"}},
      {"claude-busy-tokens.vt",
       {.status = Status::Running, .tokens = "3.4k", .context_pct = 45},
       {"\u2736 Cogitating\u2026 (7s \u00B7 \u2193 3.4k tokens \u00B7 esc to interrupt)\n"}},
      {"claude-chrome-tabs.vt",
       {.status = Status::AwaitingInput,
        .uses_cic = true,
        .cic_tab_id = "1838291712",
        .last_cic_at_ms = kScreensStartMs},
       {"  \u23BF  Created new tab. Tab ID: 1838291712\n"}},
      {"claude-japanese-cic.vt",
       {.status = Status::AwaitingInput,
        .uses_cic = true,
        .cic_tab_id = "246813579",
        .last_cic_at_ms = kScreensStartMs},
       {"\u23FA Chrome (CIC) \u3067\u30ED\u30B0\u30A4\u30F3"}},
      {"codex-approval-shell.vt",
       {.status = Status::AwaitingApproval, .approval_tool = "Shell", .context_pct = 100},
       {"  Would you like to run the following command?\n"}},
  };
  return table;
}

TEST(DetectorScreens, EveryFixtureIsListed) {
  std::vector<std::string> listed;
  for (const auto& f : fixtures()) listed.emplace_back(f.file);
  const auto dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/fixtures/screens";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".vt") continue;
    EXPECT_NE(std::find(listed.begin(), listed.end(), entry.path().filename().string()), listed.end())
        << entry.path().filename() << " has no verdict";
  }
}

TEST(DetectorScreens, Verdicts) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.file);
    Detector d(std::make_shared<ManualClock>());
    EXPECT_EQ(d.feed(load_screen(f.file)), f.verdict);
    const std::string screen = d.grid().flatten();
    for (const char* text : f.shows) EXPECT_NE(screen.find(text), std::string::npos) << text;
  }
}

struct Replay {
  std::string screen;
  std::size_t cursor_row, cursor_col;
  bool alt_active;
  std::string recent;
  std::uint64_t recent_dropped;
  std::optional<Out> last;  // the detector's last output

  bool operator==(const Replay&) const = default;
};

Replay replay(std::string_view bytes, std::optional<std::uint32_t> seed) {
  Detector d(std::make_shared<ManualClock>());
  std::optional<Out> last;
  auto take = [&last](std::optional<Out> out) {
    if (out) last = std::move(out);
  };
  take(d.evaluate());
  if (!seed) {
    take(d.feed(bytes));
  } else {
    // Mostly tiny chunks, which cut sequences and characters anywhere, and some large ones.
    std::mt19937 rng(*seed);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const bool tiny = rng() % 4 != 0;
      const std::size_t n = 1 + rng() % (tiny ? 7 : 8192);
      take(d.feed(bytes.substr(at, n)));
      at += n;
    }
  }
  const Grid& g = d.grid();
  return {g.flatten(), g.cursor_row(), g.cursor_col(), g.alt_active(), std::string(g.recent()), g.recent_dropped(),
          last};
}

TEST(DetectorScreens, ChunkSplitsGiveTheSameGridAndLog) {
  // Seeds that once failed are pinned here and always run, ahead of the fresh ones.
  const std::vector<std::uint32_t> pinned = {};
  std::vector<std::pair<std::string, std::string>> streams;
  std::string all;
  for (const auto& f : fixtures()) {
    streams.emplace_back(f.file, load_screen(f.file));
    all += streams.back().second;
  }
  // Long enough to trim the log several times.
  streams.emplace_back("every fixture, three times", all + all + all);

  for (const auto& [name, bytes] : streams) {
    SCOPED_TRACE(name);
    const Replay whole = replay(bytes, std::nullopt);
    std::vector<std::uint32_t> seeds = pinned;
    for (std::uint32_t s = 1; s <= 24; ++s) seeds.push_back(s);
    for (auto seed : seeds) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const Replay split = replay(bytes, seed);
      EXPECT_EQ(split.screen, whole.screen);
      EXPECT_EQ(split.cursor_row, whole.cursor_row);
      EXPECT_EQ(split.cursor_col, whole.cursor_col);
      EXPECT_EQ(split.alt_active, whole.alt_active);
      EXPECT_EQ(split.recent_dropped, whole.recent_dropped);
      EXPECT_TRUE(split.recent == whole.recent) << "logs differ";
      // With a Chrome-control marker in the final log, the tab id is read from that same log,
      // whatever the earlier evaluations saw.
      ASSERT_TRUE(whole.last && split.last);
      if (whole.last->uses_cic) {
        EXPECT_EQ(split.last->cic_tab_id, whole.last->cic_tab_id);
      }
      if (::testing::Test::HasFailure()) return;  // one failing seed tells enough
    }
  }
}

}  // namespace
}  // namespace korvane::session
