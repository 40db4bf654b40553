/*
 * Runs posted functions on two separate sets of threads, so that a long job given to the pool does
 * not occupy the task threads that serve the io_context.
 */
#include "app/runtime.hpp"

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace korvane::app {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  // Without this guard run() would return as soon as no work was queued, and the task threads
  // would end before the first post.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool pool;
  std::vector<std::thread> threads;

  explicit Impl(std::size_t pool_threads) : pool(pool_threads) {}
};

Runtime::Runtime(std::size_t task_threads, std::size_t pool_threads)
    : impl_(std::make_unique<Impl>(pool_threads == 0 ? 1 : pool_threads)) {
  if (task_threads == 0) task_threads = 1;
  for (std::size_t i = 0; i < task_threads; ++i) {
    impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
  }
}

Runtime::~Runtime() {
  impl_->guard.reset();
  // After stop() the threads finish the handler they are in and return, so functions still queued
  // are dropped, not run.
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->pool.stop();
  impl_->pool.join();
}

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void Runtime::post_blocking(std::function<void()> fn) { asio::post(impl_->pool, std::move(fn)); }

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking() { return impl_->pool; }

}  // namespace korvane::app
