#include "session/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

namespace korvane::session {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  asio::thread_pool blocking;
  std::vector<std::thread> threads;

  explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads == 0 ? 1 : blocking_threads)) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->blocking.stop();
  impl_->blocking.join();
}

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }
void Runtime::post_blocking(std::function<void()> fn) { asio::post(impl_->blocking, std::move(fn)); }

}  // namespace korvane::session
