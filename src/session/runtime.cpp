/*
 * Runs posted work on two sets of threads, one serving the io_context and one the blocking pool.
 * Posters share a gate that can outlive the Runtime, so a late post is refused instead of reaching
 * a destroyed io_context. Adopted tasks stay alive in the gate until released, or until shutdown
 * has joined the io threads.
 */
#include "session/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvane::session {

namespace asio = boost::asio;

struct RuntimeGate {
  std::shared_mutex mutex;
  bool open = true;                // guarded by mutex
  asio::io_context* io = nullptr;  // valid while open
  std::mutex tasks_mutex;
  std::unordered_map<const void*, std::shared_ptr<void>> tasks;  // guarded by tasks_mutex
};

bool Poster::post(std::function<void()> fn) const {
  // Shutdown takes this lock exclusively, so the io_context cannot go away during the call.
  // asio::post only queues fn and never runs it inside this call.
  std::shared_lock lock(gate_->mutex);
  if (!gate_->open) return false;
  asio::post(*gate_->io, std::move(fn));
  return true;
}

void Poster::adopt(std::shared_ptr<void> task) const {
  std::lock_guard lock(gate_->tasks_mutex);
  const void* key = task.get();
  gate_->tasks.emplace(key, std::move(task));
}

void Poster::release(const void* task) const {
  std::shared_ptr<void> dropped;  // destroyed after the lock
  std::lock_guard lock(gate_->tasks_mutex);
  if (auto it = gate_->tasks.find(task); it != gate_->tasks.end()) {
    dropped = std::move(it->second);
    gate_->tasks.erase(it);
  }
}

struct Runtime::Impl {
  asio::io_context io;
  // Without this guard, run() would return as soon as no work is left and the io threads would
  // end.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  asio::thread_pool blocking;
  std::vector<std::thread> threads;
  std::shared_ptr<RuntimeGate> gate = std::make_shared<RuntimeGate>();

  explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) { gate->io = &io; }
};

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads == 0 ? 1 : blocking_threads)) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Runtime::~Runtime() {
  {
    std::unique_lock lock(impl_->gate->mutex);
    impl_->gate->open = false;
    impl_->gate->io = nullptr;
  }
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  // Swapped out so that the tasks are destroyed without tasks_mutex, which a destructor calling
  // release() would need, and while the io_context still exists.
  std::unordered_map<const void*, std::shared_ptr<void>> tasks;
  {
    std::lock_guard lock(impl_->gate->tasks_mutex);
    tasks.swap(impl_->gate->tasks);
  }
  tasks.clear();
  impl_->blocking.stop();
  impl_->blocking.join();
}

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

Poster Runtime::poster() const {
  Poster p;
  p.gate_ = impl_->gate;
  return p;
}

// Unlike Poster::post, this checks no gate, so the Runtime must still exist.
void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }
void Runtime::post_blocking(std::function<void()> fn) { asio::post(impl_->blocking, std::move(fn)); }

}  // namespace korvane::session
