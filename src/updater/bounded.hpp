#pragma once
// A blocking call that knows no deadline of its own (the system's name lookup) made on a thread of
// its own, so that the caller waits at most as long as it chooses. A call still running when the
// time is up is left to finish on its thread; its result is dropped.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace korvane::updater {

template <class T>
std::optional<T> call_within(std::function<T()> work, std::chrono::milliseconds within) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    T value = work();
    std::lock_guard lock(shared->mutex);
    shared->value = std::move(value);
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  shared->done.wait_for(lock, within, [&] { return shared->value.has_value(); });
  return std::move(shared->value);
}

}  // namespace korvane::updater
