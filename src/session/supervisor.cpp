#include "session/supervisor.hpp"

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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

// Every source (output, inputs, the exit) wakes the supervisor by posting one pass onto its
// strand; a pass takes whatever is ready, one item at a time, choosing among the ready sources
// at random like a select over all of them. The timer runs on the same strand, so the detector
// is only ever touched by one handler at a time.
class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  Supervisor(Runtime& runtime, std::shared_ptr<EventSink> sink, std::shared_ptr<Session> session,
             SupervisorReceiver events, std::shared_ptr<const Clock> clock)
      : strand_(asio::make_strand(runtime.io())),
        timer_(strand_),
        sink_(std::move(sink)),
        session_(std::move(session)),
        events_(std::move(events)),
        clock_(clock),
        detector_(std::move(clock)),
        random_(std::random_device{}()) {}

  void start() {
    asio::post(strand_, [self = shared_from_this()] { self->begin(); });
  }

 private:
  void begin() {
    exit_ = session_->pty().take_exit_receiver();
    publish(detector_.evaluate());
    auto [snapshot, subscription] = session_->bus().snapshot_and_subscribe();
    subscription_ = std::move(subscription);
    if (!snapshot.empty()) publish(detector_.feed(snapshot));

    std::weak_ptr<Supervisor> weak = weak_from_this();
    auto wake = [weak] {
      if (auto self = weak.lock()) self->wake();
    };
    subscription_.set_notify(wake);
    events_.set_notify(wake);
    if (exit_) exit_->set_notify(wake);
    // The first tick comes at once.
    next_tick_ = std::chrono::steady_clock::now();
    arm_timer();
  }

  void wake() {
    if (wake_pending_.exchange(true)) return;
    asio::post(strand_, [self = shared_from_this()] { self->pass(); });
  }

  void arm_timer() {
    timer_.expires_at(next_tick_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->stopped_) return;
      self->publish(self->detector_.evaluate());
      const auto now = std::chrono::steady_clock::now();
      self->next_tick_ += kTick;
      if (self->next_tick_ < now) self->next_tick_ = now + kTick;  // missed ticks are not made up
      self->arm_timer();
    });
  }

  enum class Source { Output, Input, Exit };

  void pass() {
    wake_pending_.store(false);
    std::array<Source, 3> order{Source::Output, Source::Input, Source::Exit};
    bool took = true;
    for (int items = 0; took && !stopped_; ++items) {
      if (items == kItemsPerPass) {
        // Let the timer and the other sessions' handlers in during a flood of output.
        wake();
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

  void stop() {
    stopped_ = true;
    timer_.cancel();
    subscription_ = Subscription();
    exit_.reset();
    events_ = SupervisorReceiver();
    session_.reset();
    sink_.reset();
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point next_tick_;
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<Session> session_;
  SupervisorReceiver events_;
  std::shared_ptr<const Clock> clock_;
  Detector detector_;
  Subscription subscription_;
  std::optional<pty::ExitReceiver> exit_;
  std::atomic<bool> wake_pending_{false};
  bool stopped_ = false;
  std::minstd_rand random_;
};

}  // namespace

void spawn_detector_supervisor(Runtime& runtime, std::shared_ptr<EventSink> sink, std::shared_ptr<Session> session,
                               SupervisorReceiver events, std::shared_ptr<const Clock> clock) {
  std::make_shared<Supervisor>(runtime, std::move(sink), std::move(session), std::move(events), std::move(clock))->start();
}

}  // namespace korvane::session
