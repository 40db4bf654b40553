#include "session/viewer.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace korvane::session {

ViewerFeed::ViewerFeed(std::string name, Subscription sub, Resubscribe resubscribe)
    : name_(std::move(name)), sub_(std::move(sub)), resubscribe_(std::move(resubscribe)) {}

void ViewerFeed::set_notify(std::function<void()> fn) {
  notify_ = std::move(fn);
  sub_.set_notify(notify_);
}

std::optional<ViewerFrame> ViewerFeed::next(std::size_t max_bytes) {
  if (ended_) return std::nullopt;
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
      return resync(*lag);
    } else {
      // Closed: what was already gathered still goes out.
      ended_ = true;
      break;
    }
  }
  if (frame.empty()) return std::nullopt;
  return ViewerFrame{ViewerFrame::Kind::Live, std::move(frame)};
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
