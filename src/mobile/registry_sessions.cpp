/*
 * Adapts the application's session registry to the interfaces the bridge works with. The directory
 * looks sessions up in the registry and wraps each in a thin object that forwards calls to its
 * metadata, input, terminal and output bus. A wrapper shares ownership, so the session object
 * lives at least as long as the bridge holds it.
 */
#include "mobile/registry_sessions.hpp"

#include <future>

namespace korvane::mobile {

namespace {

class RegisteredSession : public BridgeSession {
 public:
  explicit RegisteredSession(std::shared_ptr<session::Session> s) : s_(std::move(s)) {}

  session::SessionMeta meta() const override { return s_->meta(); }
  void note_user_input(session::InputOrigin origin) override { s_->note_user_input(origin); }
  // In line behind the window's own input to the session; a program that does not read holds the
  // connection for the writer's bounded wait at most, not for ever.
  Result<void> write(std::string_view bytes) override {
    // Shared with the callback, because get() may return while the writer's thread is still inside
    // set_value.
    auto answered = std::make_shared<std::promise<Result<void>>>();
    auto result = answered->get_future();
    s_->input().write(std::string(bytes), [answered](Result<void> r) { answered->set_value(std::move(r)); });
    return result.get();
  }
  Result<void> resize(std::uint16_t cols, std::uint16_t rows) override { return s_->pty().resize(cols, rows); }
  std::pair<std::string, session::Subscription> snapshot_and_subscribe() const override {
    return s_->bus().snapshot_and_subscribe();
  }

 private:
  std::shared_ptr<session::Session> s_;
};

class RegistryDirectory : public SessionDirectory {
 public:
  explicit RegistryDirectory(session::Registry registry) : registry_(std::move(registry)) {}

  std::shared_ptr<BridgeSession> get(const Uuid& id) const override {
    // Each lookup makes a new wrapper, so two results for one id are different pointers to the
    // same session. An unknown id gives null.
    auto s = registry_.get(id);
    return s ? std::make_shared<RegisteredSession>(std::move(s)) : nullptr;
  }
  std::vector<std::shared_ptr<BridgeSession>> list() const override {
    std::vector<std::shared_ptr<BridgeSession>> out;
    for (auto& s : registry_.list()) out.push_back(std::make_shared<RegisteredSession>(std::move(s)));
    return out;
  }

 private:
  session::Registry registry_;
};

}  // namespace

std::shared_ptr<const SessionDirectory> registry_sessions(session::Registry registry) {
  return std::make_shared<RegistryDirectory>(std::move(registry));
}

}  // namespace korvane::mobile
