#pragma once
// What both usage monitors share: the event they push to the interface, the refresh wake-up
// that keeps at most one pending wake, and the clock their waits run on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace korvane::usage {

/// Payload of "usage://updated" and "usage://codex".
struct UsageEvent {
  std::string summary;
  std::string raw;
  std::int64_t at = 0;  ///< ms since the epoch
  bool ok = false;
  bool operator==(const UsageEvent&) const = default;
};

/// {"summary","raw","at","ok"} in this order.
std::string to_json(const UsageEvent& e);

/// A wake-up notification holding at most one pending wake: fired while nobody waits it is kept,
/// and the next wait ends at once; several fires in that time still give one wake. Thread-safe.
class Wakeup {
 public:
  void fire();
  /// Takes the pending wake, if any.
  bool take();
  /// Called (outside the lock) at every fire; the waiter rechecks with take().
  void set_waiter(std::function<void()> fn);

 private:
  std::mutex mutex_;
  bool pending_ = false;          // guarded by mutex_
  std::function<void()> waiter_;  // guarded by mutex_
};

/// The clock a monitor's waits and timestamps run on. The system pacer is real time; a test
/// pacer moves only when told and wakes the waiters it told about.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual Clock::time_point now() const = 0;
  virtual std::int64_t unix_ms() const = 0;
  /// The real instant at which a wait for `at` must wake by itself (time_point::max() when the
  /// pacer's own advance wakes it).
  virtual std::chrono::steady_clock::time_point real_deadline(Clock::time_point at) = 0;
  /// `fn` is called whenever the pacer's time moves by a step (never for the system pacer).
  virtual void on_advance(std::function<void()> fn) = 0;
  /// A wait for `at` has ended (by its time or by a ring).
  virtual void woke(Clock::time_point) {}

  static std::shared_ptr<Pacer> system();
};

/// A pacer for tests: time moves by advance() only. It records the latest deadline a waiter
/// asked for, so that a test can step exactly to it once the monitor waits.
class ManualPacer final : public Pacer {
 public:
  explicit ManualPacer(std::int64_t unix_ms = 1'750'000'000'000);
  Clock::time_point now() const override;
  std::int64_t unix_ms() const override;
  std::chrono::steady_clock::time_point real_deadline(Clock::time_point at) override;
  void on_advance(std::function<void()> fn) override;
  void woke(Clock::time_point at) override;

  void advance(std::chrono::milliseconds d);
  /// Waits (real time, at most `limit`) until a waiter asks for a deadline after now, then moves
  /// there. False when nobody asked in time.
  bool step(std::chrono::milliseconds limit = std::chrono::seconds(20));
  /// The time since the pacer started.
  std::chrono::milliseconds elapsed() const;

 private:
  void notify();
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point start_;
  Clock::time_point now_;  // guarded by mutex_
  std::int64_t unix_start_;
  std::optional<Clock::time_point> asked_;        // guarded by mutex_
  std::vector<std::function<void()>> listeners_;  // guarded by mutex_
};

/// One line on standard error.
void log_stderr(std::string_view line);

/// "利用状況取得エラー: {error}" with an empty raw, ok false.
UsageEvent failure_report(std::string_view error, std::int64_t at);

}  // namespace korvane::usage
