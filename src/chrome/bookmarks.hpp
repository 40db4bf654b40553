#pragma once
// The bookmarks of the user's desktop Chrome (or Chromium), read from the browser's own
// Bookmarks file: web addresses and the folders that hold them, as a small tree.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace korvane::chrome {

struct BookmarkNode {
  std::string kind;  ///< "url" or "folder"
  std::string name;
  std::optional<std::string> url;                     ///< "url" nodes only
  std::optional<std::vector<BookmarkNode>> children;  ///< "folder" nodes only
};

/// Folders deeper than this (the bar's entries and the root folders are at depth 0) are dropped.
inline constexpr int kMaxFolderDepth = 5;

/// Serialised with the members kind, name, then url or children; absent members are left out.
std::string to_json(const std::vector<BookmarkNode>& nodes);

/// One node at `depth`, or nothing when it is not kept.
std::optional<BookmarkNode> conv(const nlohmann::json& node, int depth);

/// The bookmarks file: for ~/.config/google-chrome, then ~/.config/chromium, its Default
/// profile's Bookmarks, else the first other profile folder (in name order) that has one.
/// nullopt when none has one.
std::optional<std::filesystem::path> find_bookmarks_file(const std::filesystem::path& home);

/// The tree of the bookmarks file found below `home`; the home folder of the user when empty.
Result<std::vector<BookmarkNode>> read_chrome_bookmarks(const std::filesystem::path& home = {});

/// The tree of one bookmarks document's text.
Result<std::vector<BookmarkNode>> parse_bookmarks(std::string_view text);

}  // namespace korvane::chrome
