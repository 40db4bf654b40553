#include "base/clock.hpp"

#include <mutex>

namespace korvane {

std::int64_t SystemClock::unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const Clock> SystemClock::shared() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

struct ManualClock::State {
  mutable std::mutex mutex;
  time_point now;                            // guarded by mutex
  std::int64_t unix_ms = 1'700'000'000'000;  // guarded by mutex
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {
  // Start far from the steady clock's epoch so that "instant minus a few seconds" never
  // underflows in code under test.
  state_->now = time_point{} + std::chrono::hours(24);
}

ManualClock::time_point ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::int64_t ManualClock::unix_ms() const {
  std::lock_guard lock(state_->mutex);
  return state_->unix_ms;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(state_->mutex);
  state_->now += d;
  state_->unix_ms += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void ManualClock::set_unix_ms(std::int64_t ms) {
  std::lock_guard lock(state_->mutex);
  state_->unix_ms = ms;
}

}  // namespace korvane
