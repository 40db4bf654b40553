#pragma once
// The one flow-control rule for everything that shows a session's output (an interface pane, a
// bridge client): while the viewer is behind, what is pending goes out as large frames; past
// the bus's pending bound the viewer loses what it had pending, skips the output while it goes
// on, and then gets one frame that resets its terminal and replays the buffer, as a fresh attach
// would, and goes on live.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "session/bus.hpp"

namespace korvane::session {

/// The largest live frame a viewer is handed at once.
inline constexpr std::size_t kViewerFrameBytes = 256u << 10;
/// Bytes a viewer's transport may hold unread (sent, not yet taken by the viewer) before the
/// feed stops handing it frames; beyond that, output waits in the bus, where its bound holds.
inline constexpr std::size_t kViewerInFlight = 1u << 20;
/// What opens a resynchronising frame: a full terminal reset (RIS), so that the replay that
/// follows draws on a blank terminal exactly what a fresh attach shows.
inline constexpr std::string_view kTerminalReset =
    "\x1b"
    "c";

/// A viewer that fell behind is resynchronised once the output has paused this long...
inline constexpr std::chrono::milliseconds kResyncAfterQuiet{50};
/// ...or once it has skipped this long while the output went on. A pane that cannot keep up
/// with a flood used to be resynchronised each time it read again, parsed a replay of up to
/// 1.5 MB each time and fell behind again meanwhile, with little time for anything else.
/// Skipping, a flood resynchronises it about a fifth as often (bench/window_bench's pane figure).
inline constexpr std::chrono::milliseconds kSkipAtMost{1000};

struct ViewerFrame {
  enum class Kind : std::uint8_t {
    Live,    ///< output pushed since the previous frame
    Resync,  ///< kTerminalReset followed by the whole replay buffer
  };
  Kind kind;
  std::string bytes;
};

/// Pulls one viewer's frames off its subscription. Not thread-safe: one consumer at a time.
class ViewerFeed {
 public:
  /// A fresh replay buffer and subscription of the same bus, taken under one lock; none when
  /// the session is gone.
  using Resubscribe = std::function<std::optional<std::pair<std::string, Subscription>>()>;

  /// `name` only labels the log line of a resync ("attach 3f2a…", "bridge 127.0.0.1:4711").
  ViewerFeed(std::string name, Subscription sub, Resubscribe resubscribe);

  using Clock = std::chrono::steady_clock;
  /// Asks the consumer to call next() again after the delay, whether or not anything is pushed
  /// meanwhile (a timer): a viewer that skips waits for the output to pause.
  using WakeLater = std::function<void(Clock::duration)>;

  /// Called from the pushing thread whenever something can be pulled; kept across resyncs.
  void set_notify(std::function<void()> fn);
  /// Without it a viewer that fell behind is resynchronised at once.
  void set_wake_later(WakeLater fn) { wake_later_ = std::move(fn); }

  /// The next frame, nullopt when nothing is pending or while the viewer skips. `ended()` tells
  /// a closed bus (or a session that could not be resubscribed) from an idle one.
  std::optional<ViewerFrame> next(std::size_t max_bytes = kViewerFrameBytes, Clock::time_point now = Clock::now());
  bool ended() const { return ended_; }
  /// Fell behind: the output is being skipped until the resync.
  bool skipping() const { return skip_.has_value(); }

  /// How often this viewer was resynchronised.
  std::uint64_t resyncs() const { return resyncs_; }

 private:
  struct Skip {
    Clock::time_point since;      // when the viewer was found behind
    Clock::time_point last_seen;  // when skipped output last arrived
    Lagged lost;                  // what was skipped, for the log line
  };
  std::optional<ViewerFrame> skip_on(Clock::time_point now);
  std::optional<ViewerFrame> resync(const Lagged& lag);

  std::string name_;
  Subscription sub_;
  Resubscribe resubscribe_;
  std::function<void()> notify_;
  WakeLater wake_later_;
  std::optional<Skip> skip_;
  std::optional<Clock::time_point> woken_at_;  // when the timer asked for is due
  std::string carry_;                          // a chunk that did not fit into the previous frame
  bool ended_ = false;
  std::uint64_t resyncs_ = 0;
};

}  // namespace korvane::session
