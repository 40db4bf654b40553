#pragma once
// Test double of the window layer, shared by the application's tests.
#include <deque>
#include <functional>
#include <mutex>

#include "app/app_handle.hpp"

namespace korvane::app::testing {

// A main loop of our own: posted functions queue up and run when the test pumps them, on the
// test's thread, as the GTK main loop would run them.
class FakeHost final : public ShellHost {
 public:
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  void post_to_main_after(std::chrono::milliseconds, std::function<void()> fn) override { post_to_main(std::move(fn)); }
  void deliver_events(std::span<const Event> events) override {
    ++event_batches;
    events_.insert(events_.end(), events.begin(), events.end());
  }
  bool deliver_channel(WebviewId webview, std::uint64_t channel, std::span<const ChannelItem> items) override {
    if (webview != live_webview) return false;
    ++channel_batches;
    for (const auto& i : items) channel_items.push_back({channel, i});
    return true;
  }
  bool reports_channel_reads() const override { return keeps_until_read; }
  /// Runs everything posted so far, and what that posts in turn.
  void pump() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  std::size_t posted() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  std::vector<Event> events_;
  int event_batches = 0;
  int channel_batches = 0;
  WebviewId live_webview = 1;
  /// Whether delivered items count as unread until AppHandle::channel_read (as in the window).
  bool keeps_until_read = false;
  std::vector<std::pair<std::uint64_t, ChannelItem>> channel_items;

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace korvane::app::testing
