#pragma once
// Reading and writing text files of the plugin workspaces (~/korvane/plugins) for bridge
// clients. Every error text goes to the client unchanged.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::mobile {

/// Largest file read or written, inclusive.
inline constexpr std::size_t kPluginFileLimit = 4 * 1024 * 1024;

/// The client's path resolved below the plugin root, or the reason it is refused: "HOME unset",
/// "plugins root: {e}", "invalid path", "canonicalize: {e}", "path outside plugins root".
/// A symbolic link as the last component is followed and must stay below the root as well.
Result<std::filesystem::path> scoped_plugin_path(std::string_view client_path);

/// The whole file as UTF-8 text. Errors: "stat: {e}", "file too large", "read: {e}".
Result<std::string> read_plugin_text(const std::filesystem::path& path);

/// Replaces the file as fs::replace_user_file does (permissions kept, forced to disk).
/// Errors: "refusing to write > 4 MiB ({n} bytes)", "no parent", "no file name",
/// "create tmp: {e}", "write: {e}", "sync: {e}", "rename: {e}".
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvane::mobile
