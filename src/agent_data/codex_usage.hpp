#pragma once
// How much of the `codex` program's rate limits is spent, from the newest rate-limit snapshot in
// its session logs below ~/.codex/sessions/. Never starts codex, never writes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_data/civil_time.hpp"
#include "agent_data/usage_event.hpp"
#include "session/runtime.hpp"

namespace korvane::codex_usage {

namespace stdfs = std::filesystem;

/// Log files searched per reading, newest first.
inline constexpr std::size_t kFilesSearched = 8;
/// Folder levels below the sessions folder that are walked.
inline constexpr int kMaxDepth = 4;

struct Candidate {
  std::int64_t mtime_ns = 0;  ///< the link's own time; 0 (the epoch) when unreadable
  stdfs::path path;
};

/// Appends the "jsonl" files of `folder` and its sub-folders (never through a link), walking at
/// most four levels below the starting folder (depth 0).
void collect_jsonl(const stdfs::path& folder, std::vector<Candidate>& out, int depth);

/// The event of the newest snapshot below `home`, with remaining times measured from `now_ms`.
usage::UsageEvent build_event(const stdfs::path& home, std::int64_t now_ms);
/// The same for the user's home folder and the current time.
usage::UsageEvent build_event();

/// The monitor's process-wide refresh notification.
usage::Wakeup& refresh_trigger();

/// What the monitor task uses; tests give their own.
struct MonitorDeps {
  std::function<void(const usage::UsageEvent&)> emit;  ///< "usage://codex" to every webview
  std::function<void(std::string_view)> log = usage::log_stderr;
  std::function<usage::UsageEvent()> read = [] { return build_event(); };
  std::shared_ptr<usage::Pacer> pacer = usage::Pacer::system();
  usage::Wakeup* trigger = &refresh_trigger();
};

/// Reads at once, then every 60 s or on a refresh, until the runtime ends.
void spawn(session::Runtime& runtime, MonitorDeps deps);

}  // namespace korvane::codex_usage
