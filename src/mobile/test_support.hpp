#pragma once
// Test doubles and a running bridge for the mobile tests: sessions that run a real program in a
// real pseudo-terminal and log what the bridge asks of them, a directory of them, and a temporary
// HOME.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "mobile/sessions.hpp"
#include "session/pty.hpp"
#include "test_support/env.hpp"

namespace korvane::mobile::testing {

/// A session running `/bin/sh -c <script>`; every call of the bridge is logged in order.
class PtySession : public BridgeSession {
 public:
  explicit PtySession(const std::string& script) : id_(Uuid::new_v4()) {
    session::pty::SpawnOptions spec{
        .program = "/bin/sh", .args = {"-c", script}, .cwd = "/", .env = {}, .cols = 80, .rows = 24};
    auto pty = session::pty::spawn(spec, bus_);
    if (!pty) throw std::runtime_error("spawn: " + pty.error());
    pty_ = *pty;
  }

  const Uuid& id() const { return id_; }
  session::OutputBus& bus() { return bus_; }

  session::SessionMeta meta() const override {
    session::SessionMeta m;
    m.id = id_.to_string();
    m.label = "test";
    m.cwd = "/";
    return m;
  }
  void note_user_input(session::InputOrigin origin) override {
    log(std::string("origin:") + std::string(session::to_json_text(origin)));
  }
  Result<void> write(std::string_view bytes) override {
    log("write:" + std::string(bytes));
    return pty_->write(bytes);
  }
  Result<void> resize(std::uint16_t cols, std::uint16_t rows) override {
    log("resize:" + std::to_string(cols) + "x" + std::to_string(rows));
    return pty_->resize(cols, rows);
  }
  std::pair<std::string, session::Subscription> snapshot_and_subscribe() const override {
    return bus_.snapshot_and_subscribe();
  }

  /// Ends the program, as closing a session eventually does.
  void kill() { pty_->signal_group(SIGKILL); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  /// Waits until the replay buffer holds `needle`.
  bool wait_for_output(std::string_view needle, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (bus_.snapshot().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  void log(std::string entry) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(entry));
  }

  Uuid id_;
  session::OutputBus bus_;
  std::shared_ptr<session::pty::PtyHandle> pty_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

class TestDirectory : public SessionDirectory {
 public:
  void add(std::shared_ptr<PtySession> s) {
    std::lock_guard lock(mutex_);
    sessions_[s->id()] = std::move(s);
  }
  void remove(const Uuid& id) {
    std::lock_guard lock(mutex_);
    sessions_.erase(id);
  }
  std::shared_ptr<BridgeSession> get(const Uuid& id) const override {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<BridgeSession>> list() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<BridgeSession>> out;
    for (const auto& [id, s] : sessions_) out.push_back(s);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<PtySession>> sessions_;  // guarded by mutex_
};

using korvane::testing::TempHome;

}  // namespace korvane::mobile::testing
