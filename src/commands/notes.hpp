#pragma once
// The notes plugin's note files and their histories. A long note is saved as the byte ranges that
// changed since the version the page last read or wrote (named by that version's digest), and
// each saved version goes into the note's history here, so that a save costs the page what the
// user changed, not the length of the note: nothing of the whole text crosses into the page or
// is parsed and encoded there again.
//
// The history is the interface's JSON-lines file ({"at": ISO time, "md": text} a line, oldest
// first; its reader keeps the lines that parse and are at most 24 hours old). A version is
// appended while the file stays within its bound and holds nothing to drop; otherwise the file
// is written anew without what has to go, in one atomic replace.
//
// Thread: any (the command rows run these on the blocking pool). Saves are serialised here, so
// two pages saving one note, or one history, never interleave.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::commands {

/// A history file holds at most this: files are read and written up to 4 MiB, so a history past
/// it could neither take another version nor be listed. The interface keeps the same bound.
inline constexpr std::uint64_t kNoteHistoryMaxBytes = 4 * 1024 * 1024 - 64 * 1024;
/// Versions older than this are left out of a history the next time it is written anew.
inline constexpr std::chrono::hours kNoteHistorySpan{24};

/// The digest of a note's bytes: 32 lowercase hex digits (BLAKE2b with a 16-byte output).
std::string note_digest_of(std::string_view bytes);

/// The digest of a note file, read as `read_text_file` reads it (same limits and error texts).
Result<std::string> note_digest(const std::string& path);

/// One changed range of a saved version: its bytes [from, to) become `text`.
struct NoteEdit {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string text;
};

struct NoteSaveRequest {
  std::string path;
  /// The note's history file; none: no version is recorded.
  std::optional<std::string> history;
  /// The digest of the version the page last read or wrote; none when it knows of no file.
  std::optional<std::string> expect;
  /// The changes against the version `expect` names. Without them `contents` is the whole text.
  std::optional<std::vector<NoteEdit>> edits;
  std::string contents;
};

enum class NoteSaveOutcome : std::uint8_t {
  Saved,
  /// Edits were given, but the file is not the version they were made against: nothing written.
  Changed,
  /// The file is there but cannot be read: it is never written over.
  Unreadable,
};

struct NoteSaved {
  NoteSaveOutcome outcome = NoteSaveOutcome::Saved;
  /// Saved: the digest of the text now in the file.
  std::string digest;
  /// Unreadable: why. Saved: why the history took no version (empty when it took it, or had
  /// nothing to take).
  std::string error;
};

/// Saved: {"digest"} (and "history" with the reason the history failed); Changed: {"changed":
/// true}; Unreadable: {"unreadable": reason}.
nlohmann::ordered_json to_json(const NoteSaved& saved);

/// Writes the note (in one atomic replace, as `write_text_file` does) and records the text in
/// its history. Whole contents over a file that changed since `expect` (or that exists while
/// `expect` is none) first record the file's own text, so that neither writer's text is lost.
/// Errors: refused edits ("edit ... out of order", "... inside a character") and the write's own.
Result<NoteSaved> save_note(const NoteSaveRequest& request,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// A history file after recording `md` at `now`.
struct HistoryUpdate {
  /// False when the newest kept version already holds `md`, or `md` alone is past the bound.
  bool changed = false;
  std::string file;
  /// The length of the old file that `file` begins with unchanged: the rest can be appended.
  std::size_t kept_prefix = 0;
};
HistoryUpdate note_history_with(std::string_view file, std::string_view md, std::chrono::system_clock::time_point now);

/// `now` as the interface writes times: "2026-12-16T21:41:24.123Z".
std::string iso_millis(std::chrono::system_clock::time_point now);

}  // namespace korvane::commands
