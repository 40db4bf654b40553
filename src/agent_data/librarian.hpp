#pragma once
// The librarian: non-interactive runs of the `claude` program in ~/.claude that answer
// questions about the memories (one JSON object) or write the first memories (a stream of JSON
// events, followed as progress). Each run is a plain child with pipes, in a process group of
// its own and with standard input on /dev/null; one that overruns its time limit is killed with
// its group and reaped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::librarian {

namespace stdfs = std::filesystem;

struct AskResp {
  std::string answer;
  std::string session_id;
  bool is_error = false;
  bool needs_session = false;
  bool operator==(const AskResp&) const = default;
};

nlohmann::ordered_json to_json(const AskResp& r);

/// KORVANE_CLAUDE_BIN when set (even empty), else "claude".
std::string claude_bin();
/// The librarian prompt alone (the first-run system prompt).
std::string_view librarian_prompt();
/// The librarian prompt followed by the work-session addendum.
std::string ask_system_prompt();
std::string_view first_run_prompt();

/// "\n[stderr] " and the last 500 bytes at most of the trimmed standard error; empty when none.
std::string stderr_note(std::string_view err);
/// The reply of one question from the program's standard output (the marker rule applied).
AskResp parse_answer(const nlohmann::json& value);

struct Limits {
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds poll = std::chrono::milliseconds(150);
};
inline constexpr std::chrono::seconds kAskTimeout{180};
inline constexpr std::chrono::seconds kGenerateTimeout{600};

std::vector<std::string> ask_args(const stdfs::path& home, std::string_view question,
                                  const std::optional<std::string>& session_id);
std::vector<std::string> generate_args(const stdfs::path& home);

/// One question to the librarian, to its end.
Result<AskResp> ask_blocking(const stdfs::path& home, std::string_view question,
                             const std::optional<std::string>& session_id, Limits limits = {kAskTimeout});

// First-run generation ----------------------------------------------------------------------------

struct MemoryProgress {
  std::uint8_t phase = 1;
  std::string phase_label;
  std::string detail;
  std::uint64_t created = 0;
  std::uint64_t elapsed_ms = 0;
};
nlohmann::ordered_json to_json(const MemoryProgress& p);
std::string_view phase_label(std::uint8_t phase);

struct SharedRun {
  std::mutex lock;
  std::vector<std::string> created;
  std::optional<std::string> session_id;
};

/// Sends one progress payload; an error text when it could not be sent.
using EmitProgress = std::function<Result<void>(const MemoryProgress&)>;

/// The progress derived from the tools the agent uses; owned by the stream reader.
class ProgressState {
 public:
  ProgressState(std::shared_ptr<SharedRun> shared, std::chrono::steady_clock::time_point started);
  void observe_block(const nlohmann::json& block);
  void record_session(std::string_view id);
  void emit(const EmitProgress& send);
  /// The final result event seen.
  void finish();

  std::uint8_t phase() const { return phase_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_ = "司書を起動しました";
  std::shared_ptr<SharedRun> shared_;
  std::chrono::steady_clock::time_point started_;
  std::uint8_t phase_ = 1;
  std::uint8_t logged_phase_ = 0;
};

/// The last two pieces of a path, at most 48 characters and "…".
std::string short_target(std::string_view path);
/// A written file's memory name: its file name up to the last dot.
std::string memory_name(std::string_view path);

/// The first-run generation, to its end or its time limit.
Result<AskResp> generate_initial_blocking(const stdfs::path& home, const EmitProgress& send,
                                          Limits limits = {kGenerateTimeout});

}  // namespace korvane::librarian
