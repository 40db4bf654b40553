#pragma once
// The shared task runtime: one io_context run by a few threads for the supervisors, forwarding
// tasks, monitors and bridges, and a blocking pool for heavy work. Asio stays out of this
// header; the few files that schedule on it include Asio themselves.
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace korvane::session {

class Runtime {
 public:
  /// Starts `threads` threads on the io_context and a blocking pool of `blocking_threads`.
  explicit Runtime(std::size_t threads = 4, std::size_t blocking_threads = 4);
  /// Stops the io_context and joins every thread; pending tasks are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking();

  /// Runs `fn` on one of the runtime's threads. Callable from any thread.
  void post(std::function<void()> fn);
  /// Runs `fn` on the blocking pool. Callable from any thread.
  void post_blocking(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::session
