#pragma once
// What the mobile bridge needs of the running sessions: a narrow view over the session registry,
// so that the bridge is testable with sessions of its own and adapts to the registry in one place.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "session/bus.hpp"
#include "session/protocol.hpp"

namespace korvane::mobile {

/// One session as a bridge client drives it. Thread-safe: connections call it from any worker.
class BridgeSession {
 public:
  virtual ~BridgeSession() = default;
  virtual session::SessionMeta meta() const = 0;
  /// Records the origin of a submitted input and wakes the session's supervisor.
  virtual void note_user_input(session::InputOrigin origin) = 0;
  /// Errors: "write: {e}", "flush: {e}".
  virtual Result<void> write(std::string_view bytes) = 0;
  /// Columns first. Error: "resize: {e}".
  virtual Result<void> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  /// The replay buffer and a subscription to everything pushed after it, taken under one lock.
  virtual std::pair<std::string, session::Subscription> snapshot_and_subscribe() const = 0;
};

/// The sessions a client can see. Thread-safe.
class SessionDirectory {
 public:
  virtual ~SessionDirectory() = default;
  /// A new handle of the session with that id, or null.
  virtual std::shared_ptr<BridgeSession> get(const Uuid& id) const = 0;
  /// New handles of all sessions, in no particular order.
  virtual std::vector<std::shared_ptr<BridgeSession>> list() const = 0;
};

}  // namespace korvane::mobile
