#pragma once
// A session's replay buffer and the broadcast of its output chunks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::session {

/// One block of bytes as read from the terminal, shared immutably by the bus and every subscriber.
using Chunk = std::shared_ptr<const std::string>;

/// What a receive on a subscription yields.
struct Lagged {
  std::uint64_t skipped;    ///< chunks this subscription lost because it fell behind
  std::uint64_t bytes = 0;  ///< the bytes of those chunks
};
struct Closed {};
using Received = std::variant<Chunk, Lagged, Closed>;

class OutputBus;

/// A receiving end of the bus's broadcast. Does not keep the bus alive. Thread-safe for one
/// consumer at a time.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  ~Subscription();

  /// Blocks until a chunk, a lagged notice or the end of the bus.
  Received recv();
  /// Like recv, but gives up after `timeout_ms` with nullopt-equivalent: returns false and
  /// leaves `out` untouched.
  bool recv_for(Received& out, std::int64_t timeout_ms);
  /// Returns at once: false when nothing is pending.
  bool try_recv(Received& out);

  /// Calls `fn` (from the pushing thread, under no bus lock) whenever something becomes
  /// receivable; used by asynchronous consumers to wake themselves. Set before the first recv.
  void set_notify(std::function<void()> fn);

  struct State;

 private:
  friend class OutputBus;
  explicit Subscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

/// A cheaply copied handle; every copy refers to one buffer and one broadcast sender. When the
/// last copy goes, every subscription reports Closed.
class OutputBus {
 public:
  static constexpr std::size_t kInitialCapacity = 65536;
  static constexpr std::size_t kTrimAbove = 1'500'000;
  static constexpr std::size_t kTrimTo = 1'000'000;
  /// Output one subscription may have pending (pushed, not yet received). A subscription that
  /// falls further behind loses everything it had pending and gets one Lagged notice; the pusher
  /// never waits, and a subscriber that stopped receiving holds at most this much.
  static constexpr std::size_t kPendingBound = 4u << 20;

  OutputBus();

  /// Appends to the replay buffer, trims it, and broadcasts the chunk. Never waits for
  /// subscribers. Called by the reader thread.
  void push(Chunk chunk);

  /// Under one lock: opens a subscription, then copies the buffer.
  std::pair<std::string, Subscription> snapshot_and_subscribe() const;

  /// A copy of the replay buffer.
  std::string snapshot() const;

  /// Bytes of broadcast chunks still held for subscriptions that have not received them (the
  /// replay buffer aside). At most kPendingBound plus one chunk.
  std::size_t held_bytes() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace korvane::session
