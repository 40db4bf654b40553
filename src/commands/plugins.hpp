#pragma once
// Plugin workspaces below ~/korvane/plugins (one folder per plugin id) and the shared master
// workspace ~/korvane/master, with the containment rule for every path a client names inside
// the plugin root.
//
// Thread: called on the main thread. The workspace files are shared without locks with the
// plugin's agent sessions, the mobile bridge and the audio recorder.
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::commands {

/// Workspace-relative path → text to write there.
using WorkspaceFiles = std::map<std::string, std::string>;

/// ~/korvane/plugins of the current home folder; empty when there is no home folder.
std::string plugin_root();

/// What a symbolic link in a path's last component stands for when the path is checked.
enum class LastLink {
  Follow,  ///< the path is read or written through the link
  Itself,  ///< the link itself is renamed or removed
};

/// Whether `path` may be touched as lying inside the plugin root: its text holds no "..", its
/// components begin with the root's components, and, resolved through the symbolic links that
/// exist, it still lies inside the resolved root.
bool inside_plugin_root(const std::string& path, LastLink last);

Result<std::string> master_workspace_path();
/// Creates the workspace, writes every template and the data files that do not exist yet;
/// answers the workspace path.
Result<std::string> plugin_ensure_workspace(const std::string& plugin_id, const WorkspaceFiles& templates,
                                            const WorkspaceFiles& data);
/// Replaces the workspace's settings.json (mode 0600, the workspace folder made 0700) with
/// `contents`; answers its path. Setup forms put keys and tokens here instead of typing them.
Result<std::string> plugin_write_settings(const std::string& plugin_id, const std::string& contents);
Result<std::string> plugin_workspace_path(const std::string& plugin_id);
Result<std::vector<std::string>> plugin_list_installed();
Result<void> plugin_uninstall(const std::string& plugin_id);
Result<void> plugin_delete_file(const std::string& plugin_id, const std::string& file);
Result<void> plugin_rename_file(const std::string& from, const std::string& to);
/// Writes base64 text (or the payload of a data URL) decoded to `path`.
Result<void> write_plugin_file_b64(const std::string& path, const std::string& data);
/// The regular, not hidden files of a folder inside the root, as full paths sorted by name.
Result<std::vector<std::string>> read_dir_files(const std::string& dir);

}  // namespace korvane::commands
