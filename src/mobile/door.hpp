#pragma once
// The rules both mobile ports (the WebSocket bridge and the HTTP server of the interface) hold
// strangers to, so that anyone who reaches a port cannot take the process's descriptors: a
// short deadline for the request head, a cap on the connections held for them (the oldest is
// closed to make room), and accept loops that wait a little when the process has run out of
// descriptors instead of failing again at once.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace korvane::mobile::door {

/// Strangers' connections held by one port; at the cap the oldest is closed to make room.
inline constexpr std::size_t kMaxStrangers = 256;
/// A stranger's request head must be in this soon; the mobile client sends its head at once.
inline constexpr auto kHeadDeadline = std::chrono::seconds(5);

/// A connection that its port may close to make room for a newer one.
class Stranger {
 public:
  virtual ~Stranger() = default;
  /// Any thread: closes the connection, unless it has stopped being a stranger meanwhile.
  virtual void evict() = 0;
};

/// The strangers of one port, oldest first. Shared by the accept loop and every connection,
/// whichever thread they run on.
class Strangers {
 public:
  struct Entry {
    std::weak_ptr<Stranger> conn;
    bool* listed;  // the connection's own flag, read and written under the mutex only
  };
  using Place = std::list<Entry>::iterator;

  explicit Strangers(std::size_t cap = kMaxStrangers) : cap_(cap) {}

  /// Adds a new connection; when that passes the cap, hands back the oldest one to close.
  std::weak_ptr<Stranger> add(std::weak_ptr<Stranger> conn, bool* listed, Place& place);

  /// Forgets a connection, unless it was already handed back for closing.
  void remove(Place place, bool* listed);

 private:
  const std::size_t cap_;
  std::mutex mutex_;
  std::list<Entry> list_;  // guarded by mutex_
};

/// What an accept loop does after a failed accept: one line "{prefix} accept err: {}" a second
/// at most (without descriptors every accept fails alike), and a pause of 100 ms when the
/// process is out of descriptors or memory, where accepting again at once would only spin.
/// Used by one accept loop at a time.
class AcceptBackoff {
 public:
  explicit AcceptBackoff(std::string_view prefix) : prefix_(prefix) {}
  boost::asio::awaitable<void> after(const boost::system::error_code& ec, boost::asio::any_io_executor executor);

 private:
  std::string_view prefix_;
  std::chrono::steady_clock::time_point last_log_{};
};

}  // namespace korvane::mobile::door
