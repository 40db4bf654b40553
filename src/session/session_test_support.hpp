#pragma once
// Doubles for the session tests: a sink that records events, a channel that records bytes, and
// a context wired like the application's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agents/env.hpp"
#include "session/commands.hpp"
#include "test_support/fixtures.hpp"

namespace korvane::testing {

using namespace std::chrono_literals;

/// Waits on a condition over recorded values, with a limit.
template <class T>
class Recorder {
 public:
  void add(T value) {
    {
      std::lock_guard lock(mutex_);
      values_.push_back(std::move(value));
    }
    cv_.notify_all();
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  /// True when `pred` held within `limit`.
  bool wait(const std::function<bool(const std::vector<T>&)>& pred, std::chrono::milliseconds limit = 10s) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return pred(values_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<T> values_;
};

struct Emitted {
  std::string name;
  nlohmann::json payload;
  std::string text;
};

class RecordingSink : public session::EventSink {
 public:
  void emit(std::string_view name, std::string json_payload) override {
    events.add({std::string(name), nlohmann::json::parse(json_payload), json_payload});
  }
  /// The payloads of "session://state" for one session id.
  std::vector<nlohmann::json> states(const std::string& id) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events.values())
      if (e.name == "session://state" && e.payload["id"] == id) out.push_back(e.payload);
    return out;
  }
  /// Waits for a state event of `id` that satisfies `pred`.
  /// Only events after the first `from` of all recorded events count.
  bool wait_state(const std::string& id, const std::function<bool(const nlohmann::json&)>& pred,
                  std::chrono::milliseconds limit = 10s, std::size_t from = 0) const {
    return events.wait(
        [&](const std::vector<Emitted>& all) {
          for (std::size_t i = from; i < all.size(); ++i) {
            const auto& e = all[i];
            if (e.name == "session://state" && e.payload["id"] == id && pred(e.payload)) return true;
          }
          return false;
        },
        limit);
  }
  std::size_t count() const { return events.values().size(); }
  Recorder<Emitted> events;
};

/// Records every byte message; can be told to hold the first live message back, or to stall
/// as a page that stopped reading does (it then reports everything as unread until resumed).
class RecordingChannel : public session::ByteSink {
 public:
  std::size_t unread() const override { return stalled_ ? std::size_t(1) << 40 : 0; }
  void set_on_read(std::function<void()> fn) override {
    std::lock_guard lock(hold_mutex_);
    on_read_ = std::move(fn);
  }
  void stall() { stalled_ = true; }
  void resume() {
    stalled_ = false;
    std::function<void()> fn;
    {
      std::lock_guard lock(hold_mutex_);
      fn = on_read_;
    }
    if (fn) fn();
  }
  bool push(session::Chunk bytes) override {
    if (hold_after_ >= 0 && static_cast<int>(messages.values().size()) == hold_after_) {
      std::unique_lock lock(hold_mutex_);
      hold_cv_.wait(lock, [&] { return released_; });
    }
    messages.add(*bytes);
    return open_;
  }
  std::string bytes() const { return join(messages.values()); }
  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& m : parts) out += m;
    return out;
  }
  /// The push after `n` messages blocks until release().
  void hold_after(int n) { hold_after_ = n; }
  void release() {
    {
      std::lock_guard lock(hold_mutex_);
      released_ = true;
    }
    hold_cv_.notify_all();
  }
  void close() { open_ = false; }

  Recorder<std::string> messages;

 private:
  std::atomic<int> hold_after_{-1};
  std::atomic<bool> open_{true};
  std::atomic<bool> stalled_{false};
  std::function<void()> on_read_;  // guarded by hold_mutex_
  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  bool released_ = false;
};

/// A context as the application builds it, in a temporary HOME, running the fake agents.
class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() {
    ctx_.events = sink_;
    ctx_.runtime = std::make_shared<session::Runtime>(3, 1);
    ctx_.session_env = [](const std::string& id) {
      auto env = agents::socket_info_env();
      for (auto& p : agents::session_id_env(id)) env.push_back(p);
      return env;
    };
    ctx_.kill_grace = {300ms, 300ms};
  }
  ~SessionFixture() override {
    // Whatever is still running goes with the test.
    for (const auto& s : ctx_.registry.list()) s->pty().signal_group(SIGKILL);
  }

  session::CreateSessionArgs args(std::vector<std::string> claude_args = {}) const {
    session::CreateSessionArgs a;
    a.cwd = home_.path().string();
    a.cols = 120;
    a.rows = 32;
    a.claude_args = std::move(claude_args);
    return a;
  }

  /// Creates a session or fails the test.
  std::pair<Uuid, std::string> create(session::CreateSessionArgs a) {
    auto meta = session::session_create(ctx_, a);
    EXPECT_TRUE(meta.has_value()) << (meta ? "" : meta.error());
    if (!meta) return {};
    return {Uuid::parse(meta->id).value(), meta->id};
  }

  /// The records the fake agents logged.
  std::vector<nlohmann::json> agent_log() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(slurp(home_.path() / ".fake_agent.jsonl").value_or(""));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  bool wait_log(const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
                std::chrono::milliseconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(agent_log())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  /// Waits until the session's replay buffer holds `text`.
  bool wait_output(const Uuid& id, const std::string& text, std::chrono::milliseconds limit = 10s) const {
    auto s = ctx_.registry.get(id);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (s && std::chrono::steady_clock::now() < end) {
      if (s->bus().snapshot().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempHome home_;
  ScopedEnv claude_bin_{"KORVANE_CLAUDE_BIN", fake_agent("fake_agent_claude")};
  ScopedEnv codex_bin_{"KORVANE_CODEX_BIN", fake_agent("fake_agent_codex")};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  session::Context ctx_;
};

}  // namespace korvane::testing
