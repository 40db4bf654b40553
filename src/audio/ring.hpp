#pragma once
// A lock-free single-producer single-consumer ring of stereo frames. A frame travels whole, so a
// full or empty ring drops or withholds both samples of a pair together and the channels never
// trade places.
#include <atomic>
#include <cstddef>
#include <vector>

namespace korvane::audio {

struct Frame {
  float left = 0.0f;
  float right = 0.0f;
};

class FrameRing {
 public:
  /// Room for at least `frames` frames (at least one).
  explicit FrameRing(std::size_t frames) : slots_((frames == 0 ? 1 : frames) + 1) {}

  /// Producer side; false (frame dropped) when full.
  bool push(Frame f) {
    const auto head = head_.load(std::memory_order_relaxed);
    const auto next = (head + 1) % slots_.size();
    if (next == tail_.load(std::memory_order_acquire)) return false;
    slots_[head] = f;
    head_.store(next, std::memory_order_release);
    return true;
  }
  /// Consumer side; false when empty.
  bool pop(Frame& f) {
    const auto tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    f = slots_[tail];
    tail_.store((tail + 1) % slots_.size(), std::memory_order_release);
    return true;
  }
  std::size_t capacity() const { return slots_.size() - 1; }
  /// Consumer side: frames ready to pop (a lower bound while the producer runs).
  std::size_t available() const {
    const auto head = head_.load(std::memory_order_acquire);
    const auto tail = tail_.load(std::memory_order_relaxed);
    return (head + slots_.size() - tail) % slots_.size();
  }

 private:
  std::vector<Frame> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace korvane::audio
