#pragma once
// The waits of a monitor task: one coroutine on a strand of the shared runtime, woken by a bell
// that its sources (terminal output, the program's exit, the refresh trigger, a test pacer's
// step) ring from any thread. Every wait rechecks its conditions after waking, so a ring that
// belonged to an earlier wait only costs one more look.
#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent_data/usage_event.hpp"
#include "session/runtime.hpp"

namespace korvane::usage::detail {

namespace asio = boost::asio;

class Waits : public std::enable_shared_from_this<Waits> {
 public:
  Waits(session::Runtime& runtime, std::shared_ptr<Pacer> pacer, Wakeup* trigger)
      : strand_(asio::make_strand(runtime.io())),
        bell_(strand_),
        poster_(runtime.poster()),
        pacer_(std::move(pacer)),
        trigger_(trigger) {}

  /// Call once the object is owned by a shared_ptr, before the first wait.
  void start() {
    auto ring = ringer();
    pacer_->on_advance(ring);
    if (trigger_) trigger_->set_waiter(ring);
  }

  /// A function that wakes the current wait; safe from any thread, also after the runtime ended.
  std::function<void()> ringer() {
    return [rung = rung_, poster = poster_, weak = weak_from_this()] {
      rung->store(true);
      poster.post([weak] {
        if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->bell_.cancel(); });
      });
    };
  }

  asio::strand<asio::io_context::executor_type>& strand() { return strand_; }
  Pacer& pacer() { return *pacer_; }

  /// One wait until the bell rings or `at` of the pacer's time comes.
  asio::awaitable<void> wait_once(Clock::time_point at) {
    if (rung_->exchange(false)) co_return;
    bell_.expires_at(pacer_->real_deadline(at));
    co_await bell_.async_wait(asio::as_tuple(asio::use_awaitable));
    pacer_->woke(at);
  }

  /// Sleeps `d`; nothing else is looked at.
  asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    const auto deadline = pacer_->now() + d;
    while (pacer_->now() < deadline) co_await wait_once(deadline);
  }

  /// Waits `d` or until the refresh trigger fires; true when the trigger ended it.
  asio::awaitable<bool> wait_or_refresh(std::chrono::milliseconds d) {
    const auto deadline = pacer_->now() + d;
    for (;;) {
      if (trigger_ && trigger_->take()) co_return true;
      if (pacer_->now() >= deadline) co_return false;
      co_await wait_once(deadline);
    }
  }

 private:
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer bell_;  // on strand_ only
  session::Poster poster_;
  std::shared_ptr<Pacer> pacer_;
  Wakeup* trigger_;
  std::shared_ptr<std::atomic<bool>> rung_ = std::make_shared<std::atomic<bool>>(false);
};

template <class M>
asio::awaitable<void> run_held(std::shared_ptr<M> monitor) {
  co_await monitor->run();
}

/// Starts a monitor built on Waits: wires up its bell, then runs its `run()` on its strand; the
/// coroutine holds the monitor for as long as it runs.
template <class M>
void start_monitor(std::shared_ptr<M> monitor) {
  monitor->start();
  asio::co_spawn(monitor->strand(), run_held(monitor), asio::detached);
}

}  // namespace korvane::usage::detail
