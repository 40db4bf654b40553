#pragma once
// The shared task runtime: one io_context run by a few threads for the supervisors, forwarding
// tasks, monitors and bridges, and a blocking pool for heavy work. Asio stays out of this
// header; the few files that schedule on it include Asio themselves.
//
// Long-lived tasks are owned by the runtime (adopt/release), so that they, and the timers they
// hold, are gone before the io_context is. Outside threads (pty readers and waiters, a bus
// closing) reach a task only through a Poster and a weak handle: they never own a task, so a
// task is never destroyed on a thread that outlives the runtime.
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace korvane::session {

struct RuntimeGate;

/// Schedules work on the runtime. Cheap to copy; safe from any thread at any time, also while
/// and after the runtime shuts down (then nothing runs and post returns false).
class Poster {
 public:
  bool post(std::function<void()> fn) const;
  /// Keeps `task` alive until release(task.get()) or the runtime's end.
  void adopt(std::shared_ptr<void> task) const;
  /// Drops the runtime's hold; call from the task itself, on a runtime thread, while another
  /// reference (the running handler's) keeps it alive to the end of the call.
  void release(const void* task) const;

 private:
  friend class Runtime;
  std::shared_ptr<RuntimeGate> gate_;
};

class Runtime {
 public:
  /// Starts `threads` threads on the io_context and a blocking pool of `blocking_threads`.
  explicit Runtime(std::size_t threads = 4, std::size_t blocking_threads = 4);
  /// Closes the gate, stops the io_context, joins its threads, then destroys the adopted tasks
  /// while the io_context still exists; pending handlers are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking();
  Poster poster() const;

  /// Runs `fn` on one of the runtime's threads. Callable from any thread.
  void post(std::function<void()> fn);
  /// Runs `fn` on the blocking pool. Callable from any thread.
  void post_blocking(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::session
