/*
 * Turns readings into JSON and supplies the wake-up flag and clocks that the monitor waits on. One
 * pacer follows the system clocks; the other moves only when told to, so waits can be stepped
 * through without real time passing. Callbacks are copied under the lock and called after its
 * release, so they may call back into the same object.
 */
#include "agent_data/usage_event.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace korvane::usage {

std::string to_json(const UsageEvent& e) {
  nlohmann::ordered_json o;
  o["summary"] = e.summary;
  o["raw"] = e.raw;
  o["at"] = e.at;
  o["ok"] = e.ok;
  // Invalid UTF-8 taken from the screen is replaced instead of making dump throw.
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Wakeup::fire() {
  std::function<void()> waiter;
  {
    std::lock_guard lock(mutex_);
    // Set before the waiter is called, so a take() made from it succeeds. Fires with no take()
    // between them merge into one.
    pending_ = true;
    waiter = waiter_;
  }
  if (waiter) waiter();
}

bool Wakeup::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

void Wakeup::set_waiter(std::function<void()> fn) {
  // A fire() already under way may still call the previous waiter, having copied it.
  std::lock_guard lock(mutex_);
  waiter_ = std::move(fn);
}

namespace {

class SystemPacer final : public Pacer {
 public:
  Clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_ms() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 reads as 0.
    return ms < 0 ? 0 : ms;
  }
  std::chrono::steady_clock::time_point real_deadline(Clock::time_point at) override { return at; }
  void on_advance(std::function<void()>) override {}
};

}  // namespace

std::shared_ptr<Pacer> Pacer::system() {
  static const auto pacer = std::make_shared<SystemPacer>();
  return pacer;
}

ManualPacer::ManualPacer(std::int64_t unix_ms)
    : start_(std::chrono::steady_clock::now()), now_(start_), unix_start_(unix_ms) {}

Clock::time_point ManualPacer::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::int64_t ManualPacer::unix_ms() const {
  std::lock_guard lock(mutex_);
  // Started at 1000 and advanced by 250 ms, this gives 1250.
  return unix_start_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
}

std::chrono::steady_clock::time_point ManualPacer::real_deadline(Clock::time_point at) {
  {
    std::lock_guard lock(mutex_);
    asked_ = at;
  }
  cv_.notify_all();
  // The real timer never expires; waiters depend on the advance listeners, while `asked_` tells
  // step() where to jump.
  return std::chrono::steady_clock::time_point::max();
}

void ManualPacer::on_advance(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(fn));
}

void ManualPacer::woke(Clock::time_point at) {
  std::lock_guard lock(mutex_);
  // A newer deadline recorded in the meantime is kept.
  if (asked_ == at) asked_.reset();
}

void ManualPacer::notify() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (auto& fn : listeners) fn();
}

void ManualPacer::advance(std::chrono::milliseconds d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  notify();
}

bool ManualPacer::step(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    // Waits in real time, up to `limit`, for a deadline still ahead. After the jump that deadline
    // equals `now_`, so the next step needs a new one.
    if (!cv_.wait_for(lock, limit, [&] { return asked_ && *asked_ > now_; })) return false;
    now_ = *asked_;
  }
  notify();
  return true;
}

std::chrono::milliseconds ManualPacer::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
}

void log_stderr(std::string_view line) {
  std::string out(line);
  out += '\n';
  // Text and line feed go out in one call, so lines from different threads do not mix.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

UsageEvent failure_report(std::string_view error, std::int64_t at) {
  return {"利用状況取得エラー: " + std::string(error), "", at, false};
}

}  // namespace korvane::usage
