#pragma once
// The memory hub over the `claude` program's memory files: the scan of the memory folders into
// one tree, the index HUB.md, the user's tab pages, the rules file and its switch in
// ~/.claude/CLAUDE.md, and the onboarding flag. Every function takes the home folder; an empty
// path means that there is none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::memory_hub {

namespace stdfs = std::filesystem;

struct MemoryEntry {
  std::string name;
  std::string description;
  std::string type_;
  std::string tag;
  std::vector<std::string> links;
  std::string path;
  std::int64_t updated_ms = 0;
};

struct MemoryGroup {
  std::string key;
  std::string label;
  std::string path;
  std::vector<MemoryEntry> entries;
  std::int64_t last_ms = 0;
};

struct MemoryTree {
  MemoryGroup global;
  std::vector<MemoryGroup> projects;
  std::uint64_t total = 0;
  std::uint64_t project_count = 0;
};

inline constexpr std::string_view kGlobalLabel = "共有 (global)";
inline constexpr std::string_view kRulesStart = "<!-- korvane:memory-rules:start -->";
inline constexpr std::string_view kRulesEnd = "<!-- korvane:memory-rules:end -->";
/// Transcript lines read for a project's label.
inline constexpr int kLabelLines = 40;

/// The value of `key` in a front matter, or nothing.
std::optional<std::string> front_val(std::string_view front, std::string_view key);
/// The memory files directly inside `dir`, newest first; empty when the folder cannot be listed.
std::vector<MemoryEntry> scan_dir(const stdfs::path& dir);
/// The whole store below `home`. Error: "no home dir".
Result<MemoryTree> scan(const stdfs::path& home);

nlohmann::ordered_json to_json(const MemoryEntry& e);
nlohmann::ordered_json to_json(const MemoryGroup& g);
nlohmann::ordered_json to_json(const MemoryTree& t);

/// The text of HUB.md for a tree.
std::string hub_text(const MemoryTree& tree);
/// The rules section written into CLAUDE.md, markers included.
std::string rules_section();
/// The text RULES.md starts with.
std::string_view default_rules();

/// Replaces `target` as fs::replace_user_file does: a symbolic link is kept and the file it leads
/// to is replaced. Errors: "write tmp: …", "rename: …".
Result<void> write_atomic(const stdfs::path& target, std::string_view bytes);

/// Writes HUB.md and returns its path.
Result<std::string> build(const stdfs::path& home);
/// A file below ~/.claude, read whole.
Result<std::string> read(const stdfs::path& home, std::string_view path);

/// The page file of a tab id (the tabs folder is created).
Result<stdfs::path> tab_path(const stdfs::path& home, std::string_view id);
Result<std::string> tab_read(const stdfs::path& home, std::string_view id);
Result<std::string> tab_write(const stdfs::path& home, std::string_view id, std::string_view html);
Result<void> tab_delete(const stdfs::path& home, std::string_view id);

Result<std::string> rules_read(const stdfs::path& home);
Result<void> rules_write(const stdfs::path& home, std::string_view content);
/// Puts the rules section at the end of CLAUDE.md (enable) or removes it; returns `enable`.
Result<bool> rules_apply(const stdfs::path& home, bool enable);
Result<bool> rules_status(const stdfs::path& home);

bool onboarded(const stdfs::path& home);
Result<void> mark_onboarded(const stdfs::path& home);

/// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const stdfs::path& p);

}  // namespace korvane::memory_hub
