#pragma once
// The application's one map from session id to shared session handle.
#include <memory>
#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "session/session.hpp"

namespace korvane::session {

/// A cheaply copied handle; every copy refers to one map behind one lock, held only inside the
/// four operations. Handles it returns stay valid after their session is removed.
class Registry {
 public:
  Registry();

  std::shared_ptr<Session> get(const Uuid& id) const;
  /// Every registered session once, in no fixed order.
  std::vector<std::shared_ptr<Session>> list() const;
  /// Keyed by the session's id; an entry with the same id is replaced.
  void insert(std::shared_ptr<Session> session);
  std::shared_ptr<Session> remove(const Uuid& id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvane::session
