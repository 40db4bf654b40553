#include "session/supervisor.hpp"

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <random>

#include "session/detector.hpp"

namespace korvane::session {

namespace asio = boost::asio;

StatusUpdate to_update(const DetectorOutput& out) {
  StatusUpdate u;
  u.status = out.status;
  u.approval_tool = out.approval_tool;
  u.uses_cic = out.uses_cic;
  u.tokens = out.tokens;
  u.context_pct = out.context_pct;
  u.cic_tab_id = out.cic_tab_id;
  if (out.last_cic_at_ms) u.last_cic_at_ms = static_cast<std::int64_t>(*out.last_cic_at_ms);
  return u;
}

namespace {

constexpr auto kTick = std::chrono::milliseconds(200);
constexpr int kItemsPerPass = 64;

// Every source (output, inputs, the exit) wakes the supervisor by posting one pass; a pass takes
// whatever is ready, one item at a time, choosing among the ready sources at random like a
// select over all of them. Passes and timer ticks hold the supervisor's mutex, so the detector
// is only ever touched by one handler at a time. The runtime owns the supervisor; wake-ups
// from other threads hold only a weak handle.
class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  Supervisor(Runtime& runtime, std::shared_ptr<EventSink> sink, std::shared_ptr<Session> session,
             SupervisorReceiver events, std::shared_ptr<const Clock> clock)
      : poster_(runtime.poster()),
        timer_(runtime.io()),
        sink_(std::move(sink)),
        session_(std::move(session)),
        events_(std::move(events)),
        clock_(clock),
        detector_(std::move(clock)),
        random_(std::random_device{}()) {}

  void start() {
    poster_.adopt(shared_from_this());
    std::weak_ptr<Supervisor> weak = weak_from_this();
    poster_.post([weak] {
      if (auto self = weak.lock()) self->begin();
    });
  }

 private:
  void begin() {
    std::lock_guard lock(mutex_);
    exit_ = session_->pty().take_exit_receiver();
    publish(detector_.evaluate());
    auto [snapshot, subscription] = session_->bus().snapshot_and_subscribe();
    subscription_ = std::move(subscription);
    if (!snapshot.empty()) publish(detector_.feed(snapshot));

    auto wake = [poster = poster_, weak = weak_from_this(), pending = pending_] {
      if (pending->exchange(true)) return;
      poster.post([weak] {
        if (auto self = weak.lock()) self->pass();
      });
    };
    subscription_.set_notify(wake);
    events_.set_notify(wake);
    if (exit_) exit_->set_notify(wake);
    // The first tick comes at once.
    next_tick_ = std::chrono::steady_clock::now();
    arm_timer();
  }

  void arm_timer() {
    ticking_ = true;
    timer_.expires_at(next_tick_);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->tick();
    });
  }

  // The clock only matters while one of the detector's windows is open: a session whose status
  // has settled is not evaluated again until its next output or input. Ticking every session
  // for ever woke the program about 120 times a second with 24 idle sessions.
  void tick() {
    std::lock_guard lock(mutex_);
    ticking_ = false;
    if (stopped_) return;
    publish(detector_.evaluate());
    if (!detector_.waits_on_clock()) return;
    const auto now = std::chrono::steady_clock::now();
    next_tick_ += kTick;
    if (next_tick_ < now) next_tick_ = now + kTick;  // missed ticks are not made up
    arm_timer();
  }

  // Under the mutex, after output or an input was taken.
  void tick_again() {
    if (ticking_ || stopped_ || !detector_.waits_on_clock()) return;
    next_tick_ = std::chrono::steady_clock::now() + kTick;
    arm_timer();
  }

  enum class Source { Output, Input, Exit };

  void pass() {
    std::lock_guard lock(mutex_);
    // Cleared only once the pass holds the mutex: a wake-up while a pass is queued posts
    // nothing more. Cleared before the lock, every chunk pushed during a long pass posted
    // another one, and those queued passes took every runtime thread, each waiting on this
    // mutex, while a viewer's forwarding waited behind them long enough to fall behind.
    pending_->store(false);
    std::array<Source, 3> order{Source::Output, Source::Input, Source::Exit};
    bool took = true;
    for (int items = 0; took && !stopped_; ++items) {
      if (items == kItemsPerPass) {
        // Let the timer and the other sessions' handlers in during a flood of output.
        pending_->store(true);
        poster_.post([weak = weak_from_this()] {
          if (auto self = weak.lock()) self->pass();
        });
        return;
      }
      took = false;
      std::shuffle(order.begin(), order.end(), random_);
      for (Source s : order) {
        if (take(s)) {
          took = true;
          break;
        }
      }
    }
    tick_again();
  }

  bool take(Source s) {
    switch (s) {
      case Source::Output: {
        Received r;
        if (!subscription_.try_recv(r)) return false;
        if (const auto* chunk = std::get_if<Chunk>(&r)) {
          publish(detector_.feed(**chunk));
        } else if (std::holds_alternative<Closed>(r)) {
          stop();
        }
        // A lagged notice: the skipped chunks never reach the detector.
        return true;
      }
      case Source::Input: {
        SupervisorEvent event;
        if (!events_.try_recv(event)) return false;
        detector_.set_last_input_at(clock_->now());
        publish(detector_.evaluate());
        return true;
      }
      case Source::Exit: {
        if (!exit_) return false;
        std::optional<std::int32_t> code;
        if (!exit_->recv_for(code, 0)) return false;
        session_->set_exited(*sink_, code);
        stop();
        return true;
      }
    }
    return false;
  }

  void publish(const std::optional<DetectorOutput>& out) {
    if (out) session_->set_status(*sink_, to_update(*out));
  }

  // Under the mutex, from a handler that holds its own reference.
  void stop() {
    stopped_ = true;
    timer_.cancel();
    subscription_ = Subscription();
    exit_.reset();
    events_ = SupervisorReceiver();
    session_.reset();
    sink_.reset();
    poster_.release(this);
  }

  Poster poster_;
  std::mutex mutex_;
  asio::steady_timer timer_;                         // guarded by mutex_
  std::chrono::steady_clock::time_point next_tick_;  // guarded by mutex_
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<Session> session_;
  SupervisorReceiver events_;
  std::shared_ptr<const Clock> clock_;
  Detector detector_;  // guarded by mutex_
  Subscription subscription_;
  std::optional<pty::ExitReceiver> exit_;
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
  bool stopped_ = false;  // guarded by mutex_
  bool ticking_ = false;  // a tick is on its way; guarded by mutex_
  std::minstd_rand random_;
};

}  // namespace

void spawn_detector_supervisor(Runtime& runtime, std::shared_ptr<EventSink> sink, std::shared_ptr<Session> session,
                               SupervisorReceiver events, std::shared_ptr<const Clock> clock) {
  std::make_shared<Supervisor>(runtime, std::move(sink), std::move(session), std::move(events), std::move(clock))
      ->start();
}

}  // namespace korvane::session
