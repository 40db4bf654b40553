#pragma once
// The bodies of the six session commands of the interface: create, list, attach, write, resize
// and kill. Arguments arrive decoded; results and error texts are what the interface receives.
// They run on the caller's thread (the main thread); a write only queues its bytes there.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "session/events.hpp"
#include "session/protocol.hpp"
#include "session/registry.hpp"
#include "session/runtime.hpp"

namespace korvane::session {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

/// How a closed session whose program ignores the interrupt is ended: after `grace` its
/// terminal is hung up, then every `step` its process group gets SIGTERM, then SIGKILL.
struct KillGrace {
  std::chrono::milliseconds grace{3000};
  std::chrono::milliseconds step{1000};
};

/// What the session commands need of the application.
struct Context {
  Registry registry;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Runtime> runtime;
  /// The environment pairs a session's program gets besides the application's own, given the
  /// session id text: the MCP host's discovery-file path, then the id (agents::socket_info_env
  /// and agents::session_id_env). The application wires it.
  std::function<EnvPairs(const std::string& session_id)> session_env;
  std::shared_ptr<const Clock> clock = SystemClock::shared();
  KillGrace kill_grace;
};

inline constexpr std::string_view kSessionNotFound = "session not found";

/// Starts the program, registers the session and starts its supervisor. The error is the
/// start-failure text.
Result<SessionMeta> session_create(Context& ctx, const CreateSessionArgs& args);
std::vector<SessionMeta> session_list(Context& ctx);
/// Sends the replay buffer, then forwards every new chunk to `channel` from a task of its own.
Result<void> session_attach(Context& ctx, const Uuid& id, std::shared_ptr<ByteSink> channel);
/// Queues the bytes behind the session's earlier input and calls `done` once the program's
/// terminal has taken them, or with the error (InputWriter's texts after a bounded wait). Returns
/// at once; writes queued from one thread reach the program in that order.
void session_write_then(Context& ctx, const Uuid& id, std::string data, std::optional<InputOrigin> origin,
                        std::function<void(Result<void>)> done);
/// session_write_then, waiting for its answer.
Result<void> session_write(Context& ctx, const Uuid& id, std::string_view data, std::optional<InputOrigin> origin);
Result<void> session_resize(Context& ctx, const Uuid& id, std::uint16_t cols, std::uint16_t rows);
/// Removes the session and sends it one interrupt; a program still running after the grace is
/// ended (see KillGrace). Returns at once.
Result<void> session_kill(Context& ctx, const Uuid& id);

/// The label of a session started in `cwd` without one: its last path component, else "claude".
std::string default_label(std::string_view cwd);

}  // namespace korvane::session
