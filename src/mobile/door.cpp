/*
 * Keeps a port's list of held connections within its cap and slows an accept loop that fails for
 * lack of resources. A connection's listed flag, changed under the mutex together with the list,
 * tells whether its stored place is still valid.
 */
#include "mobile/door.hpp"

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane::mobile::door {

namespace asio = boost::asio;

std::weak_ptr<Stranger> Strangers::add(std::weak_ptr<Stranger> conn, bool* listed, Place& place) {
  std::lock_guard lock(mutex_);
  place = list_.insert(list_.end(), Entry{std::move(conn), listed});
  *listed = true;
  if (list_.size() <= cap_) return {};
  // With a cap of 256, the 257th connection pushes out the first.
  Entry oldest = std::move(list_.front());
  list_.pop_front();
  *oldest.listed = false;
  return oldest.conn;
}

void Strangers::remove(Place place, bool* listed) {
  std::lock_guard lock(mutex_);
  // Once add has popped the entry, place is an invalid iterator and must not be erased.
  if (!*listed) return;
  list_.erase(place);
  *listed = false;
}

asio::awaitable<void> AcceptBackoff::after(const boost::system::error_code& ec, asio::any_io_executor executor) {
  if (const auto now = std::chrono::steady_clock::now(); now - last_log_ >= std::chrono::seconds(1)) {
    last_log_ = now;
    fmt::print(stderr, "{} accept err: {}\n", prefix_, ec.message());
  }
  if (ec == asio::error::no_descriptors || ec == asio::error::no_memory || ec == asio::error::no_buffer_space) {
    asio::steady_timer pause(executor, std::chrono::milliseconds(100));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace korvane::mobile::door
