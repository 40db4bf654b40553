#pragma once
// A program in a pseudo-terminal: spawn, write, resize, and the exit channel.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "session/bus.hpp"

namespace korvane::session::pty {

/// The largest chunk the reader pushes into the bus at once: what the terminal had ready,
/// gathered over consecutive reads.
inline constexpr std::size_t kMaxChunk = 64u << 10;

struct SpawnOptions {
  std::string program;  ///< a bare name is looked up on PATH
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  ///< added last, so they win
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

/// The receiving end of the exit channel: one optional exit code, sent once by the waiter
/// thread. nullopt means waiting for the program failed.
class ExitReceiver {
 public:
  /// Blocks until the code arrives.
  std::optional<std::int32_t> recv();
  /// Gives up after timeout_ms; returns false when nothing arrived yet.
  bool recv_for(std::optional<std::int32_t>& out, std::int64_t timeout_ms);
  /// Calls fn (on the waiter thread, or at once when the code is already there) when the code
  /// arrives.
  void set_notify(std::function<void()> fn);

  struct State;
  explicit ExitReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

/// The writable, resizable side of one terminal. The master and the writer have independent
/// locks. Thread-safe.
class PtyHandle {
 public:
  ~PtyHandle();
  /// Writes every byte, then flushes. Errors: "write: {e}", "flush: {e}".
  Result<void> write(std::string_view bytes);
  /// Writes as many bytes as the terminal takes within `wait` (negative: as long as it takes)
  /// and answers how many that was. Error: "write: {e}".
  Result<std::size_t> write_for(std::string_view bytes, std::chrono::milliseconds wait);
  /// Columns first, then rows. Error: "resize: {e}".
  Result<void> resize(std::uint16_t cols, std::uint16_t rows);
  /// Takes the exit receiver out of its slot; empty afterwards.
  std::optional<ExitReceiver> take_exit_receiver();
  /// The process id of the program (its process group leader), for ending it on a hang-up.
  int pid() const;
  /// Sends `sig` to the program's process group. Used only to end a program that did not
  /// leave after being asked to.
  void signal_group(int sig) const;
  /// Closes the master side: the program sees a hang-up.
  void hang_up();

  struct Impl;
  explicit PtyHandle(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

/// Opens a terminal of rows x cols, starts the program on it and starts the reader and waiter
/// threads. Errors: "openpty: {e}", "spawn: {e}", "clone_reader: {e}", "take_writer: {e}".
Result<std::shared_ptr<PtyHandle>> spawn(const SpawnOptions& spec, OutputBus bus);

}  // namespace korvane::session::pty
