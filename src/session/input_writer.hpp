#pragma once
// A session's typed input, written in call order by a thread of its own, so that a program that
// does not read its input holds up neither the caller nor the window.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "session/pty.hpp"

namespace korvane::session {

class InputWriter {
 public:
  /// How long a write may wait for the program to take its bytes before it is answered with
  /// kWriteTimedOut. Its bytes stay queued and still go out, in order, once the program reads.
  static constexpr std::chrono::milliseconds kWriteWait{2000};
  /// Bytes queued at most; a write that would pass it is refused whole (kInputQueueFull).
  static constexpr std::size_t kQueueBound = 1u << 20;

  using Done = std::function<void(Result<void>)>;

  explicit InputWriter(std::shared_ptr<pty::PtyHandle> pty, std::chrono::milliseconds wait = kWriteWait);
  /// Stops the thread; writes still queued are answered with kInputClosed.
  ~InputWriter();
  InputWriter(const InputWriter&) = delete;
  InputWriter& operator=(const InputWriter&) = delete;

  /// Any thread. Queues `bytes` behind every earlier write; `done` is called once, from the
  /// writer's thread or (for a refusal) the caller's, when the terminal has taken them all, on
  /// a write error, or when kWriteWait has passed first.
  void write(std::string bytes, Done done);

 private:
  struct Pending {
    std::string bytes;
    std::size_t taken = 0;
    std::chrono::steady_clock::time_point deadline;
    Done done;  // empty once answered
  };
  void run();

  const std::shared_ptr<pty::PtyHandle> pty_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;  // guarded by mutex_
  std::size_t queued_ = 0;     // guarded by mutex_; untaken bytes of queue_
  bool stop_ = false;          // guarded by mutex_
  std::thread thread_;         // started by the first write, under mutex_
};

inline constexpr std::string_view kWriteTimedOut = "write: the program is not reading its input";
inline constexpr std::string_view kInputQueueFull = "write: too much input is waiting for the program";
inline constexpr std::string_view kInputClosed = "write: the session was closed";

}  // namespace korvane::session
