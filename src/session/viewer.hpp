#pragma once
// The one flow-control rule for everything that shows a session's output (an interface pane, a
// bridge client): while the viewer is behind, what is pending goes out as large frames; past
// the bus's pending bound the viewer loses what it had pending and gets one frame that resets
// its terminal and replays the buffer, as a fresh attach would, and then goes on live.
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
inline constexpr std::string_view kTerminalReset = "\x1b" "c";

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

  /// Called from the pushing thread whenever something can be pulled; kept across resyncs.
  void set_notify(std::function<void()> fn);

  /// The next frame, nullopt when nothing is pending. `ended()` tells a closed bus (or a session
  /// that could not be resubscribed) from an idle one.
  std::optional<ViewerFrame> next(std::size_t max_bytes = kViewerFrameBytes);
  bool ended() const { return ended_; }

  /// How often this viewer was resynchronised.
  std::uint64_t resyncs() const { return resyncs_; }

 private:
  std::optional<ViewerFrame> resync(const Lagged& lag);

  std::string name_;
  Subscription sub_;
  Resubscribe resubscribe_;
  std::function<void()> notify_;
  std::string carry_;  // a chunk that did not fit into the previous frame
  bool ended_ = false;
  std::uint64_t resyncs_ = 0;
};

}  // namespace korvane::session
