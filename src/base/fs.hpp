#pragma once
#include <filesystem>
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
Result<void> atomic_replace(const std::filesystem::path& target, std::string_view data,
                            ReplaceOptions options = {});

/// Reads a whole file. Error: the operating system's description.
Result<std::string> read_file(const std::filesystem::path& path);

/// The operating system's description of errno value `err` ("No such file or directory (os error 2)").
std::string os_error(int err);

}  // namespace korvane::fs
