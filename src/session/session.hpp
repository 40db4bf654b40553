#pragma once
// One running agent session: its terminal, its output bus, what its detector last reported and
// the origin of its last input.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "session/bus.hpp"
#include "session/events.hpp"
#include "session/input_writer.hpp"
#include "session/protocol.hpp"
#include "session/pty.hpp"

namespace korvane::session {

/// Wakes a session's supervisor after a submitted input.
struct SupervisorEvent {
  InputOrigin origin = InputOrigin::System;
};

struct SupervisorChannelState;

/// The sending end of a session's unbounded supervisor channel. Never waits.
class SupervisorSender {
 public:
  SupervisorSender() = default;
  /// False when the receiver is gone (the supervisor has ended).
  bool send(SupervisorEvent event) const;

 private:
  friend std::pair<SupervisorSender, class SupervisorReceiver> supervisor_channel();
  std::shared_ptr<SupervisorChannelState> state_;
};

/// The receiving end; closing it (destruction) makes later sends fail.
class SupervisorReceiver {
 public:
  SupervisorReceiver() = default;
  SupervisorReceiver(SupervisorReceiver&&) noexcept = default;
  SupervisorReceiver& operator=(SupervisorReceiver&&) noexcept;
  ~SupervisorReceiver();
  /// Returns at once: false when nothing is queued.
  bool try_recv(SupervisorEvent& out);
  /// Called (from the sending thread) whenever an event is queued; also at once when events
  /// are already waiting.
  void set_notify(std::function<void()> fn);

 private:
  friend std::pair<SupervisorSender, SupervisorReceiver> supervisor_channel();
  void close();
  std::shared_ptr<SupervisorChannelState> state_;
};

std::pair<SupervisorSender, SupervisorReceiver> supervisor_channel();

/// The values of one detector output as a session stores them.
struct StatusUpdate {
  SessionStatus status = SessionStatus::Starting;
  std::optional<std::string> approval_tool;
  bool uses_cic = false;
  std::optional<std::string> tokens;
  std::optional<std::uint32_t> context_pct;
  std::optional<std::string> cic_tab_id;
  std::optional<std::int64_t> last_cic_at_ms;
};

/// What a session is created with.
struct SessionInit {
  Uuid id;
  std::string label;
  std::string cwd;
  std::optional<Uuid> parent_id;
  AgentKind agent_kind = AgentKind::Claude;
  std::optional<Uuid> spawned_by;
};

/// Shared by reference counting (registry, supervisor, commands, orchestration, the mobile
/// bridge). Each changing field has a lock of its own; only the supervisor calls set_status and
/// set_exited.
class Session {
 public:
  /// created_at is `clock`'s wall-clock time (0 before the epoch); status "starting", input
  /// origin "system".
  Session(SessionInit spec, std::shared_ptr<pty::PtyHandle> pty, OutputBus bus, SupervisorSender events,
          const Clock& clock);

  /// Stores the update and emits "session://state" when any of the seven values changed.
  /// Holds the status lock throughout, the emit included.
  void set_status(EventSink& sink, const StatusUpdate& update);
  /// Records the program's end: "error" for a non-zero code, else "exited".
  void set_exited(EventSink& sink, std::optional<std::int32_t> code);
  /// Stores the origin and wakes the supervisor. Never blocks or fails; any thread.
  void note_user_input(InputOrigin origin);
  /// Each field read under its own lock in turn: not one atomic snapshot.
  SessionMeta meta() const;

  const Uuid& id() const { return spec_.id; }
  const std::string& label() const { return spec_.label; }
  const std::string& cwd() const { return spec_.cwd; }
  AgentKind agent_kind() const { return spec_.agent_kind; }
  pty::PtyHandle& pty() const { return *pty_; }
  /// The session's typed input, written in call order off the caller's thread.
  InputWriter& input() const { return *input_; }
  const OutputBus& bus() const { return bus_; }

  SessionStatus status() const;
  std::optional<std::string> approval_tool() const;
  InputOrigin input_origin() const;
  std::optional<std::int32_t> exit_code() const;
  /// True once the supervisor has recorded the program's end.
  bool ended() const { return ended_.load(); }

 private:
  const SessionInit spec_;
  const std::int64_t created_at_;
  const std::shared_ptr<pty::PtyHandle> pty_;
  const std::unique_ptr<InputWriter> input_;
  const OutputBus bus_;
  const SupervisorSender events_;

  mutable std::mutex status_mutex_;
  SessionStatus status_ = SessionStatus::Starting;  // guarded by status_mutex_
  mutable std::mutex approval_tool_mutex_;
  std::optional<std::string> approval_tool_;  // guarded by approval_tool_mutex_
  mutable std::mutex uses_cic_mutex_;
  bool uses_cic_ = false;  // guarded by uses_cic_mutex_
  mutable std::mutex tokens_mutex_;
  std::optional<std::string> tokens_;  // guarded by tokens_mutex_
  mutable std::mutex context_pct_mutex_;
  std::optional<std::uint32_t> context_pct_;  // guarded by context_pct_mutex_
  mutable std::mutex cic_tab_id_mutex_;
  std::optional<std::string> cic_tab_id_;  // guarded by cic_tab_id_mutex_
  mutable std::mutex last_cic_at_ms_mutex_;
  std::optional<std::int64_t> last_cic_at_ms_;  // guarded by last_cic_at_ms_mutex_
  mutable std::mutex exit_code_mutex_;
  std::optional<std::int32_t> exit_code_;  // guarded by exit_code_mutex_
  mutable std::mutex input_origin_mutex_;
  InputOrigin input_origin_ = InputOrigin::System;  // guarded by input_origin_mutex_
  std::atomic<bool> ended_{false};
};

}  // namespace korvane::session
