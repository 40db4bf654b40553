#pragma once
// Past sessions of the agent programs, read from the transcripts they write: `claude` below
// ~/.claude/projects/<project folder>/, `codex` below ~/.codex/sessions/YYYY/MM/DD/, one JSON
// line per record. The readers only read; a missing folder, an unreadable file or a line of
// another shape yields nothing found.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::history_preview {

namespace stdfs = std::filesystem;

/// Lines read for a transcript's head.
inline constexpr int kHeadLines = 20;
/// The most of one head line that is kept and parsed; a longer line counts as one that does not
/// parse. Head lines of real transcripts are a few KiB, unless the first prompt was pasted whole.
inline constexpr std::size_t kHeadLineBytes = 1u << 20;
/// The tail of a transcript searched for its last message.
inline constexpr std::size_t kTailBytes = 262144;
/// Characters kept of a message text.
inline constexpr std::size_t kClipChars = 300;
/// How far a transcript's start may lie from the requested start time.
inline constexpr std::int64_t kMatchWindowMs = 600000;
/// Codex transcripts considered by history_sessions, newest by folder and file name first.
inline constexpr std::size_t kCodexCandidates = 400;
/// history_sessions' per-folder limit when none is given.
inline constexpr std::uint64_t kDefaultLimit = 20;

struct Head {
  std::optional<std::string> cwd;
  std::int64_t started_at = 0;  ///< ms since the epoch
  bool operator==(const Head&) const = default;
};

struct LastMessage {
  std::string role;  ///< "user" or "assistant"
  std::string text;  ///< clipped
  bool operator==(const LastMessage&) const = default;
};

/// Every character that is not an ASCII letter or digit becomes one "-".
std::string project_dir_name(std::string_view cwd);
/// The working folder and start time from the first 20 lines.
std::optional<Head> scan_head(const stdfs::path& file);
/// Modification time in ms since the epoch; 0 when unknown or before the epoch.
std::int64_t mtime_ms(const stdfs::path& file);
/// The last usable message in the final 256 KiB; "codex" selects the codex layout.
std::optional<LastMessage> last_message(const stdfs::path& file, std::string_view agent);
bool usable(std::string_view text);
/// White space collapsed, at most 300 characters and "…".
std::string clip(std::string_view text);
/// The session identifier of a codex transcript's file stem: its last UUID, else the stem.
std::string codex_session_id(std::string_view stem);
/// The last component of a working folder, or nothing (for "/" or a path ending in "..").
std::optional<std::string> folder_label(std::string_view cwd);

/// The transcript of one session, below `home`.
std::optional<stdfs::path> find_claude(const stdfs::path& home, std::string_view cwd, std::int64_t started_at);
std::optional<stdfs::path> find_codex(const stdfs::path& home, std::string_view cwd, std::int64_t started_at);

struct HistorySession {
  std::string cwd;
  std::string agent;
  std::string session_id;
  std::int64_t started_at = 0;
  std::int64_t updated_ms = 0;
  std::optional<std::string> preview;
  std::optional<std::string> label;
};

struct PreviewReq {
  std::string cwd;
  std::string agent;
  std::int64_t started_at = 0;
};

struct Preview {
  std::string cwd;
  std::int64_t started_at = 0;
  std::optional<LastMessage> message;
};

/// Reads `reqs` as an array of requests (objects or three-element arrays); the error is the
/// decoder's reason, e.g. "missing field `cwd`".
Result<std::vector<PreviewReq>> read_preview_reqs(const nlohmann::json& reqs);

nlohmann::ordered_json to_json(const HistorySession& s);
nlohmann::ordered_json to_json(const Preview& p);

/// What was read of transcripts, kept while a file's size and modification time stay the same:
/// the interface asks for the same previews every few seconds, and transcripts grow to hundreds
/// of megabytes. Thread-safe; the files are read outside the lock.
class TranscriptCache {
 public:
  /// Entries kept at most; past that the cache starts afresh.
  static constexpr std::size_t kMaxEntries = 8192;

  std::optional<Head> head(const stdfs::path& file);
  std::optional<LastMessage> last_message(const stdfs::path& file, std::string_view agent);
  std::int64_t mtime_ms(const stdfs::path& file);

 private:
  struct Stamp {
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::optional<std::optional<Head>> head;
    std::optional<std::optional<LastMessage>> claude_message;
    std::optional<std::optional<LastMessage>> codex_message;
  };
  static std::optional<Stamp> stamp_of(const stdfs::path& file);
  /// The entry of `file` when its stamp still holds, else a fresh one under the new stamp.
  Entry& entry_locked(const std::string& key, const Stamp& stamp);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

/// The two history commands over a home folder and a cache (both injectable for tests).
class History {
 public:
  explicit History(std::shared_ptr<TranscriptCache> cache = std::make_shared<TranscriptCache>());

  std::vector<HistorySession> sessions(const stdfs::path& home, const std::vector<std::string>& cwds,
                                       std::uint64_t limit) const;
  std::vector<Preview> previews(const stdfs::path& home, const std::vector<PreviewReq>& reqs) const;

  std::optional<stdfs::path> find_claude(const stdfs::path& home, std::string_view cwd, std::int64_t started_at) const;
  std::optional<stdfs::path> find_codex(const stdfs::path& home, std::string_view cwd, std::int64_t started_at) const;

 private:
  std::shared_ptr<TranscriptCache> cache_;
};

/// The process's history reader (one shared cache).
const History& shared_history();

/// Folder entries' full paths, names in descending byte order; empty when unlistable.
std::vector<stdfs::path> read_sorted_desc(const stdfs::path& folder);

}  // namespace korvane::history_preview
