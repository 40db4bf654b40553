#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

namespace korvane {

/// A source of instants that tests can drive. `now` is monotonic; `unix_ms` is wall-clock time.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  /// Milliseconds since the Unix epoch.
  virtual std::int64_t unix_ms() const = 0;
};

/// The real clocks.
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_ms() const override;
  /// One shared instance.
  static std::shared_ptr<const Clock> shared();
};

/// A clock that moves only when told. Thread-safe.
class ManualClock final : public Clock {
 public:
  ManualClock();
  time_point now() const override;
  std::int64_t unix_ms() const override;
  void advance(std::chrono::nanoseconds d);
  void set_unix_ms(std::int64_t ms);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvane
