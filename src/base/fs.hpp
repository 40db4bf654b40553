#pragma once
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::fs {

/// HOME when it is set and not empty, else the home folder of the process's user in the user
/// database; empty when neither gives one.
std::filesystem::path home_dir();

/// The system temporary folder: TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_dir();

/// The folder of the files korvane publishes for its clients (socket-info.json,
/// mobile-info.json): HOME taken as a path, also when it is empty (then the path is relative),
/// or the temporary folder when HOME is unset, joined with ".config/korvane". Unlike home_dir,
/// the user database is not asked: the agents and clients started with the same environment
/// must come to the same place. Computed afresh at each call.
std::filesystem::path config_dir();

/// How the temporary file of an atomic replacement is named and whether it is forced to disk.
enum class ReplaceMode {
  /// An unused hidden name beside the target (".<name>.<random>.tmp"), fsync before the rename.
  /// For files the user edits and files a client writes.
  HiddenSynced,
  /// The fixed name "<target>.tmp" beside the target, no fsync: configuration writers.
  FixedName,
  /// The fixed name "<target>.tmp", fsync before the rename.
  FixedNameSynced,
};

struct ReplaceOptions {
  ReplaceMode mode = ReplaceMode::HiddenSynced;
  /// Permission bits of the new file; also applied when the target already existed.
  unsigned permissions = 0644;
};

/// Writes `data` to a temporary file beside `target`, then renames it over `target`.
/// Errors: "create tmp: {e}", "write tmp: {e}", "sync tmp: {e}", "rename: {e}".
Result<void> atomic_replace(const std::filesystem::path& target, std::string_view data, ReplaceOptions options = {});

/// The file a write to `path` reaches: while `path` names a symbolic link, its target (a relative
/// one taken against the link's own folder), at most 40 links deep. A dangling link leads to the
/// file it would create. The folders on the way are taken as they are.
std::filesystem::path link_target(const std::filesystem::path& path);

struct UserFileOptions {
  /// Permission bits of a file that did not exist yet.
  unsigned new_permissions = 0644;
  /// When set, the file gets these bits whatever it had (files holding secrets); otherwise an
  /// existing file keeps its own.
  bool force_permissions = false;
};

/// Rewrites a file of the user's without breaking what they built around it: a symbolic link
/// stays a link and the file it leads to is replaced, in that file's own folder, through a
/// fresh temporary "." + name + ".korvane-XXXXXXXXXXXX.tmp" that is 0600 until the moment of the
/// rename, forced to disk with the folder. A crash leaves at worst such a private temporary,
/// which `remove_user_file_leftovers` clears; a failure removes it at once.
///
/// A file with more than one name (a hard link into a dotfiles folder) keeps its inode, so that
/// every name sees the new content: a whole copy of the old content is first put beside it as
/// "." + name + ".korvane-XXXXXXXXXXXX.old" (0600, forced to disk through a temporary of its own),
/// then the new content is written into the file and forced to disk, then the copy is removed.
/// A crash in between leaves that copy, which the leftover sweep keeps: it may be the only whole
/// text of the file.
/// Errors: "create tmp: {e}", "write: {e}", "sync: {e}", "rename: {e}".
Result<void> replace_user_file(const std::filesystem::path& target, std::string_view data,
                               UserFileOptions options = {});

/// The step of `replace_user_file` that failed.
enum class ReplaceStep {
  CreateTmp,  ///< "create tmp"
  Write,      ///< "write"
  Sync,       ///< "sync"
  Rename,     ///< "rename"
};

/// A failed `replace_user_file`: its step and the system's reason.
struct ReplaceFailure {
  ReplaceStep step;
  std::string reason;
  /// The text `replace_user_file` reports: "{step}: {reason}".
  std::string text() const;
};

/// `replace_user_file` for a caller that tells the steps apart (one that reports every step
/// before the rename as the temporary's).
std::expected<void, ReplaceFailure> replace_user_file_steps(const std::filesystem::path& target, std::string_view data,
                                                            UserFileOptions options = {});

/// The points between the steps of a rewrite that keeps the file's inode, in their order.
enum class RewriteStep {
  CopyWritten,  ///< the old content is whole in the copy's temporary, forced to disk
  CopyKept,     ///< the copy has its own name, the folder forced to disk
  HalfWritten,  ///< half the new content is in the file
  NewSynced,    ///< the new content is whole in the file and forced to disk
};

/// Called at each `RewriteStep` when set, so that a test can stop a rewrite there. Not for
/// production use; set before any writer runs.
extern void (*rewrite_step_hook)(RewriteStep);

/// Removes the temporaries a crashed `replace_user_file` of `target` left in its file's folder,
/// and the `legacy` paths older writers used. Only regular files of this user are removed; links
/// and folders of those names stay, and so do the copies of old content (".old").
void remove_user_file_leftovers(const std::filesystem::path& target,
                                std::initializer_list<std::filesystem::path> legacy = {});

/// Reads a whole file. Error: the operating system's description.
Result<std::string> read_file(const std::filesystem::path& path);

/// The operating system's description of errno value `err` ("No such file or directory (os error 2)").
std::string os_error(int err);

}  // namespace korvane::fs
