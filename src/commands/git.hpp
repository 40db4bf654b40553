#pragma once
// The git panel's view and actions on a working folder, through the outside `git` program found
// on PATH at every call. Children get argv lists (no shell), empty standard input and no time
// limit.
//
// Thread: called on the main thread; blocks until every git child of the call has ended.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::commands {

struct GitInfo {
  std::string branch;  ///< the branch, or in a detached state the short commit id or "detached"
  bool dirty = false;
  bool detached = false;
  std::vector<std::string> branches;
};

struct GitFile {
  std::string path;  ///< as git writes it; for a rename or copy the new path
  std::string x;     ///< index column
  std::string y;     ///< work-tree column
  bool staged = false;
  bool untracked = false;
  std::string exact;  ///< the path's byte-exact form (text::exact_form) when it is not UTF-8, else empty
};

/// {"branch", "dirty", "detached", "branches"} in that order.
nlohmann::ordered_json to_json(const GitInfo& info);
/// {"path", "x", "y", "staged", "untracked"} in that order, then "exact" for a path that is not UTF-8.
nlohmann::ordered_json to_json(const GitFile& file);

/// The work tree's state, or nothing when `cwd` is empty, git is missing or `cwd` is not inside a
/// work tree. Never fails: a later query that fails gives only its own default.
std::optional<GitInfo> git_info(const std::string& cwd);

/// The changed files from git's porcelain status.
Result<std::vector<GitFile>> git_status_files(const std::string& cwd);

/// The rows of porcelain status output, in git's order.
std::vector<GitFile> parse_porcelain_status(const std::string& output);

/// The rows of NUL-separated porcelain status output (-z), in git's order.
std::vector<GitFile> parse_porcelain_z(const std::string& output);

Result<void> git_checkout(const std::string& cwd, const std::string& branch);
/// Stages `paths`, or everything when the list is empty.
Result<void> git_add(const std::string& cwd, const std::vector<std::string>& paths);
/// Unstages `paths`, or everything when the list is empty.
Result<void> git_reset(const std::string& cwd, const std::vector<std::string>& paths);
Result<void> git_commit(const std::string& cwd, const std::string& message);

}  // namespace korvane::commands
