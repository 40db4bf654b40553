#pragma once
// Turns one agent session's raw terminal output into its status and side facts, by replaying
// the output into a fixed character grid and reading the agent programs' known texts off it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "session/grid.hpp"
#include "session/protocol.hpp"
#include "session/vt_parser.hpp"

namespace korvane::session {

/// A detector's verdict: the status and the side facts the interface shows.
struct DetectorOutput {
  SessionStatus status = SessionStatus::Starting;
  bool uses_cic = false;
  std::optional<std::string> approval_tool;
  std::optional<std::string> tokens;
  std::optional<std::string> cic_tab_id;
  std::optional<std::uint32_t> context_pct;
  std::optional<std::uint64_t> last_cic_at_ms;

  friend bool operator==(const DetectorOutput&, const DetectorOutput&) = default;
};

/// One per owner, used from one thread at a time; never reset. Only ever yields the statuses
/// Starting, Running, AwaitingInput and AwaitingApproval.
class Detector {
 public:
  /// Reads the real clocks.
  Detector();
  /// Reads `clock` for every instant (tests pass a ManualClock).
  explicit Detector(std::shared_ptr<const Clock> clock);
  Detector(Detector&&) noexcept;
  Detector& operator=(Detector&&) noexcept;
  ~Detector();

  /// Feeds raw terminal output (any bytes, split anywhere), then evaluates. Empty input changes
  /// nothing and returns nothing.
  std::optional<DetectorOutput> feed(std::string_view bytes);

  /// Applies the rules to the current state; returns an output only when it differs from the
  /// one returned last.
  std::optional<DetectorOutput> evaluate();

  /// Whether the output last evaluated can still change with nothing but time passing: a window
  /// after a busy line, an output or an input is still open, or a Chrome-control marker is in
  /// the log (its time is the time of each evaluation). A settled detector needs no evaluation
  /// until the next output or input.
  bool waits_on_clock() const { return waits_on_clock_; }

  /// Records that an input was submitted to the session at `at`.
  void set_last_input_at(Clock::time_point at) { last_input_at_ = at; }

  const Grid& grid() const { return grid_; }
  bool seen_output() const { return seen_output_; }
  std::optional<Clock::time_point> last_output_at() const { return last_output_at_; }

 private:
  struct Scratch;

  bool chrome_marker_in_log();
  std::optional<std::string> first_tab_id();
  std::optional<std::string> approval_tool(std::string_view screen) const;

  std::shared_ptr<const Clock> clock_;
  Grid grid_;
  VtParser parser_;
  bool seen_output_ = false;
  bool waits_on_clock_ = true;
  std::optional<Clock::time_point> last_output_at_;
  std::optional<Clock::time_point> last_input_at_;
  std::optional<Clock::time_point> busy_seen_at_;
  bool uses_cic_ = false;
  std::optional<std::uint64_t> last_cic_at_ms_;
  std::optional<std::string> cic_tab_id_;
  std::optional<std::string> tokens_;
  std::optional<std::uint32_t> context_pct_;
  std::optional<DetectorOutput> last_;

  // The log is up to 256 KiB and is read at every evaluation, which follows every output chunk;
  // rescanning it whole each time would cost far more than the chunk itself. So the log is
  // scanned incrementally, by absolute byte positions (Grid::recent_dropped() + index):
  std::uint64_t marker_scanned_to_ = 0;         // the log before this has been searched
  std::optional<std::uint64_t> latest_marker_;  // start of the newest Chrome-control marker
  std::uint64_t tab_scan_from_ = 0;             // no tab-id match can ever start before this
  struct TabMatch {
    std::uint64_t start;
    std::string id;
  };
  std::optional<TabMatch> tab_settled_;  // a first match that more text cannot change

  std::string screen_;  // flattened grid, reused across evaluations
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace korvane::session
