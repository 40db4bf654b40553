#pragma once
// The shared task runtime and the blocking pool, behind a small door so that Asio's headers stay
// in one source file. Code that needs the io_context itself includes runtime_asio.hpp.
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace korvane::app {

class Runtime {
 public:
  /// Starts `task_threads` threads running the io_context and a blocking pool of `pool_threads`.
  explicit Runtime(std::size_t task_threads = 4, std::size_t pool_threads = 4);
  /// Stops both and joins their threads; queued work that has not started is dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Any thread. Runs `fn` on a runtime thread.
  void post(std::function<void()> fn);
  /// Any thread. Runs `fn` on the blocking pool.
  void post_blocking(std::function<void()> fn);

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::app
