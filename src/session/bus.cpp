#include "session/bus.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace korvane::session {

namespace {

// One broadcast chunk and the stream offset of its first byte.
struct Sent {
  Chunk chunk;
  std::uint64_t offset;
};

// The broadcast side of a bus: the chunks some subscription has still to receive, with their
// sequence numbers. Lives as long as the bus or any subscription.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Sent> ring;         // guarded by mutex; ring.front() has sequence head_seq
  std::uint64_t head_seq = 0;    // guarded by mutex
  std::uint64_t next_seq = 0;    // guarded by mutex; sequence of the next chunk sent
  std::uint64_t sent_bytes = 0;  // guarded by mutex; stream offset of the next chunk sent
  bool closed = false;           // guarded by mutex
  std::vector<std::weak_ptr<Subscription::State>> subscribers;  // guarded by mutex

  // The stream offset of chunk `seq` (head_seq <= seq <= next_seq).
  std::uint64_t offset_of(std::uint64_t seq) const {
    return seq == next_seq ? sent_bytes : ring[static_cast<std::size_t>(seq - head_seq)].offset;
  }
};

}  // namespace

struct Subscription::State {
  std::shared_ptr<Channel> channel;
  std::uint64_t next = 0;        // guarded by channel->mutex
  std::uint64_t lost = 0;        // guarded by channel->mutex; chunks dropped, not yet reported
  std::uint64_t lost_bytes = 0;  // guarded by channel->mutex
  std::function<void()> notify;  // set before the first recv; called without locks
};

struct OutputBus::Inner {
  std::mutex mutex;
  std::string buffer;  // guarded by mutex
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();

  ~Inner() {
    // The last handle is gone: every subscription reports Closed once it has drained.
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
      for (auto& weak : channel->subscribers)
        if (auto s = weak.lock(); s && s->notify) wake.push_back(s->notify);
    }
    channel->cv.notify_all();
    for (auto& fn : wake) fn();
  }
};

OutputBus::OutputBus() : inner_(std::make_shared<Inner>()) { inner_->buffer.reserve(kInitialCapacity); }

void OutputBus::push(Chunk chunk) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(inner_->mutex);
    std::string& buf = inner_->buffer;
    buf.append(*chunk);
    if (buf.size() > kTrimAbove) buf.erase(0, buf.size() - kTrimTo);

    Channel& ch = *inner_->channel;
    std::lock_guard ch_lock(ch.mutex);
    std::erase_if(ch.subscribers, [](const auto& weak) { return weak.expired(); });
    if (ch.subscribers.empty()) {
      // Nobody listens: nothing is broadcast, and nobody can lag behind what was not sent.
      ch.ring.clear();
      ch.head_seq = ch.next_seq;
      return;
    }
    const std::uint64_t size = chunk->size();
    ch.ring.push_back(Sent{std::move(chunk), ch.sent_bytes});
    ++ch.next_seq;
    ch.sent_bytes += size;
    // A subscription past its bound drops all it has pending; the slowest one still within its
    // bound decides how much of the ring is kept.
    std::uint64_t keep_from = ch.next_seq;
    for (auto& weak : ch.subscribers) {
      auto s = weak.lock();
      if (!s) continue;
      if (ch.sent_bytes - ch.offset_of(s->next) > kPendingBound) {
        s->lost += ch.next_seq - s->next;
        s->lost_bytes += ch.sent_bytes - ch.offset_of(s->next);
        s->next = ch.next_seq;
      }
      keep_from = std::min(keep_from, s->next);
      if (s->notify) wake.push_back(s->notify);
    }
    while (ch.head_seq < keep_from) {
      ch.ring.pop_front();
      ++ch.head_seq;
    }
  }
  inner_->channel->cv.notify_all();
  for (auto& fn : wake) fn();
}

std::pair<std::string, Subscription> OutputBus::snapshot_and_subscribe() const {
  std::lock_guard lock(inner_->mutex);
  auto state = std::make_shared<Subscription::State>();
  state->channel = inner_->channel;
  {
    std::lock_guard ch_lock(inner_->channel->mutex);
    state->next = inner_->channel->next_seq;
    inner_->channel->subscribers.push_back(state);
  }
  return {inner_->buffer, Subscription(std::move(state))};
}

std::string OutputBus::snapshot() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->buffer;
}

std::size_t OutputBus::held_bytes() const {
  Channel& ch = *inner_->channel;
  std::lock_guard lock(ch.mutex);
  return static_cast<std::size_t>(ch.sent_bytes - ch.offset_of(ch.head_seq));
}

Subscription::Subscription(Subscription&&) noexcept = default;
Subscription& Subscription::operator=(Subscription&&) noexcept = default;
Subscription::~Subscription() = default;

namespace {

// Under the channel lock: what the subscription can receive now, if anything.
bool take_ready(Subscription::State& s, Received& out) {
  Channel& ch = *s.channel;
  if (s.lost) {
    out = Lagged{s.lost, s.lost_bytes};
    s.lost = 0;
    s.lost_bytes = 0;
    return true;
  }
  if (s.next < ch.next_seq) {
    out = ch.ring[static_cast<std::size_t>(s.next - ch.head_seq)].chunk;
    ++s.next;
    return true;
  }
  if (ch.closed) {
    out = Closed{};
    return true;
  }
  return false;
}

}  // namespace

Received Subscription::recv() {
  if (!state_) return Closed{};
  std::unique_lock lock(state_->channel->mutex);
  Received out;
  state_->channel->cv.wait(lock, [&] { return take_ready(*state_, out); });
  return out;
}

bool Subscription::recv_for(Received& out, std::int64_t timeout_ms) {
  if (!state_) {
    out = Closed{};
    return true;
  }
  std::unique_lock lock(state_->channel->mutex);
  return state_->channel->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&] { return take_ready(*state_, out); });
}

bool Subscription::try_recv(Received& out) {
  if (!state_) {
    out = Closed{};
    return true;
  }
  std::lock_guard lock(state_->channel->mutex);
  return take_ready(*state_, out);
}

void Subscription::set_notify(std::function<void()> fn) {
  if (!state_) return;
  bool ready;
  {
    std::lock_guard lock(state_->channel->mutex);
    state_->notify = fn;
    Channel& ch = *state_->channel;
    ready = state_->next != ch.next_seq || state_->lost || ch.closed;
  }
  // Whatever arrived before the callback was set must still wake the consumer.
  if (ready && fn) fn();
}

}  // namespace korvane::session
