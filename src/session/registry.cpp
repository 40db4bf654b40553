/*
 * Keeps sessions in one hash map behind one mutex, reached through shared state so that copied
 * handles see the same entries. Lookups and listings copy shared_ptrs under the lock, so callers
 * use sessions without holding it. An unknown id gives null from both get and remove.
 */
#include "session/registry.hpp"

#include <mutex>
#include <unordered_map>

namespace korvane::session {

namespace {
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
}  // namespace

struct Registry::State {
  mutable std::mutex mutex;
  std::unordered_map<Uuid, std::shared_ptr<Session>, UuidHash> sessions;  // guarded by mutex
};

Registry::Registry() : state_(std::make_shared<State>()) {}

std::shared_ptr<Session> Registry::get(const Uuid& id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->sessions.find(id);
  return it == state_->sessions.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Session>> Registry::list() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(state_->sessions.size());
  for (const auto& [id, s] : state_->sessions) out.push_back(s);
  return out;
}

void Registry::insert(std::shared_ptr<Session> session) {
  // Declared before the lock and so destroyed after it: if this was the last handle, the old
  // session's destructor runs with the mutex free.
  std::shared_ptr<Session> replaced;  // released after the lock
  std::lock_guard lock(state_->mutex);
  auto& slot = state_->sessions[session->id()];
  replaced = std::exchange(slot, std::move(session));
}

std::shared_ptr<Session> Registry::remove(const Uuid& id) {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->sessions.find(id);
  if (it == state_->sessions.end()) return nullptr;
  auto out = std::move(it->second);
  state_->sessions.erase(it);
  return out;
}

}  // namespace korvane::session
