#include "session/input_writer.hpp"

#include <vector>

namespace korvane::session {

namespace {
// A write into a full terminal is retried in slices this long, so that deadlines of the queued
// writes and a stop are noticed while the program does not read.
constexpr std::chrono::milliseconds kSlice{50};
}  // namespace

InputWriter::InputWriter(std::shared_ptr<pty::PtyHandle> pty, std::chrono::milliseconds wait)
    : pty_(std::move(pty)), wait_(wait) {}

InputWriter::~InputWriter() {
  std::deque<Pending> left;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  left.swap(queue_);
  for (auto& p : left)
    if (p.done) p.done(fail(std::string(kInputClosed)));
}

void InputWriter::write(std::string bytes, Done done) {
  Result<void> answer = ok();
  {
    std::lock_guard lock(mutex_);
    if (stop_) {
      answer = fail(std::string(kInputClosed));
    } else if (!queue_.empty() && queued_ + bytes.size() > kQueueBound) {
      answer = fail(std::string(kInputQueueFull));
    } else if (!bytes.empty() || !queue_.empty()) {
      // An empty write behind others still answers in its turn.
      queued_ += bytes.size();
      queue_.push_back(Pending{std::move(bytes), 0, std::chrono::steady_clock::now() + wait_, std::move(done)});
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      cv_.notify_all();
      return;
    }
  }
  done(std::move(answer));
}

void InputWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Pending& front = queue_.front();
    const std::string_view rest = std::string_view(front.bytes).substr(front.taken);
    lock.unlock();
    // Only this thread takes from the front, so `rest` stays valid without the lock.
    auto written = pty_->write_for(rest, kSlice);
    std::vector<std::pair<Done, Result<void>>> answers;
    lock.lock();
    Pending& p = queue_.front();
    if (!written) {
      // The terminal is broken; its error answers this write, whose bytes are dropped.
      queued_ -= p.bytes.size() - p.taken;
      if (p.done) answers.emplace_back(std::move(p.done), fail(written.error()));
      queue_.pop_front();
    } else {
      p.taken += *written;
      queued_ -= *written;
      if (p.taken == p.bytes.size()) {
        if (p.done) answers.emplace_back(std::move(p.done), ok());
        queue_.pop_front();
      }
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& q : queue_)
      if (q.done && now >= q.deadline)
        answers.emplace_back(std::exchange(q.done, nullptr), fail(std::string(kWriteTimedOut)));
    if (!answers.empty()) {
      lock.unlock();
      for (auto& [fn, result] : answers) fn(std::move(result));
      lock.lock();
    }
  }
}

}  // namespace korvane::session
