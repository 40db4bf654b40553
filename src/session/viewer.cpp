#include "session/viewer.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>

namespace korvane::session {

ViewerFeed::ViewerFeed(std::string name, Subscription sub, Resubscribe resubscribe)
    : name_(std::move(name)), sub_(std::move(sub)), resubscribe_(std::move(resubscribe)) {}

void ViewerFeed::set_notify(std::function<void()> fn) {
  notify_ = std::move(fn);
  sub_.set_notify(notify_);
}

std::optional<ViewerFrame> ViewerFeed::next(std::size_t max_bytes, Clock::time_point now) {
  if (ended_) return std::nullopt;
  if (skip_) return skip_on(now);
  std::string frame = std::move(carry_);
  carry_.clear();
  while (frame.size() < max_bytes) {
    Received r;
    if (!sub_.try_recv(r)) break;
    if (const auto* chunk = std::get_if<Chunk>(&r)) {
      // A chunk is never split: a frame may pass max_bytes by less than one read of the pty.
      if (!frame.empty() && frame.size() + (*chunk)->size() > max_bytes) {
        carry_ = **chunk;
        break;
      }
      frame += **chunk;
    } else if (const auto* lag = std::get_if<Lagged>(&r)) {
      // What was gathered so far is older than the replay, which holds it anyway.
      carry_.clear();
      skip_ = Skip{now, now, *lag};
      return skip_on(now);
    } else {
      // Closed: what was already gathered still goes out.
      ended_ = true;
      break;
    }
  }
  if (frame.empty()) return std::nullopt;
  return ViewerFrame{ViewerFrame::Kind::Live, std::move(frame)};
}

std::optional<ViewerFrame> ViewerFeed::skip_on(Clock::time_point now) {
  if (woken_at_ && now >= *woken_at_) woken_at_.reset();
  // What arrives meanwhile is left too: the replay holds what of it is still to be shown.
  Received r;
  while (sub_.try_recv(r)) {
    if (const auto* chunk = std::get_if<Chunk>(&r)) {
      skip_->lost.skipped += 1;
      skip_->lost.bytes += (*chunk)->size();
    } else if (const auto* lag = std::get_if<Lagged>(&r)) {
      skip_->lost.skipped += lag->skipped;
      skip_->lost.bytes += lag->bytes;
    } else {
      skip_.reset();
      ended_ = true;  // the session is gone; there is nothing to catch up with
      return std::nullopt;
    }
    skip_->last_seen = now;
  }
  const Clock::time_point due = std::min(skip_->last_seen + kResyncAfterQuiet, skip_->since + kSkipAtMost);
  if (now >= due || !wake_later_) {
    const Lagged lost = skip_->lost;
    skip_.reset();
    return resync(lost);
  }
  // The output goes on: the timer asked for first is due no later than this one (the pause
  // only moves later), and whatever it finds decides again.
  if (!woken_at_) {
    woken_at_ = due;
    wake_later_(due - now);
  }
  return std::nullopt;
}

std::optional<ViewerFrame> ViewerFeed::resync(const Lagged& lag) {
  carry_.clear();
  sub_ = Subscription();
  auto fresh = resubscribe_ ? resubscribe_() : std::nullopt;
  if (!fresh) {
    ended_ = true;  // the session is gone; there is nothing to catch up with
    return std::nullopt;
  }
  ++resyncs_;
  std::fputs(fmt::format("[viewer] {} fell {} bytes behind: reset and replay of {} bytes (resync {})\n", name_,
                         lag.bytes, fresh->first.size(), resyncs_)
                 .c_str(),
             stderr);
  sub_ = std::move(fresh->second);
  if (notify_) sub_.set_notify(notify_);
  std::string bytes;
  bytes.reserve(kTerminalReset.size() + fresh->first.size());
  bytes += kTerminalReset;
  bytes += fresh->first;
  return ViewerFrame{ViewerFrame::Kind::Resync, std::move(bytes)};
}

}  // namespace korvane::session
