#pragma once
// The library of learned screen templates: one PNG per template in one folder, described by
// the folder's library.json, which also counts how often each was found and where it matched
// last. Synchronous and blocking; any thread.
//
// Every change of library.json (learn, find, delete, rename) loads, changes and saves it under
// one process-wide lock, and the file is replaced through a temporary file and a rename, so
// concurrent operations lose no entry and a reader never sees half a file. A library.json that
// cannot be parsed is moved aside as "library.json.bad-<milliseconds since 1970>" before the
// first change is saved, never overwritten. Delete and rename only touch files inside the
// library folder, whatever library.json names.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::desktop {

struct TemplateMeta {
  std::string name;
  /// Full path of the template's PNG.
  std::string file;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  /// Successful searches since it was learned.
  std::uint32_t hits = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> last_center;
  std::optional<double> last_score;
};

struct Library {
  std::map<std::string, TemplateMeta> items;
};

/// HOME (when set and not empty) or the temporary folder, joined with
/// ".config/korvane/desktop-templates".
std::string lib_dir();

/// The library as library.json holds it; empty when the file is missing, unreadable or not
/// parseable.
Library load_library();
/// library.json parsed; the reader's error otherwise (for the callers that must not save over
/// a damaged file).
Result<Library> parse_library(const std::string& text);
/// The bytes of library.json for the library: two-space indented, no final line feed.
std::string library_text(const Library& library);
/// Creates the folder and replaces library.json. Errors: "mkdir: {error}", "write: {error}".
Result<void> save_library(const Library& library);

/// Cuts the region (pixels) out of the image file and stores it as the template `name`.
/// Result {file, h, learned, w}.
Result<json::Value> learn(const std::string& name, const std::string& path, std::uint32_t x, std::uint32_t y,
                          std::uint32_t w, std::uint32_t h);
/// Stores the whole image at `path` as the learned template `name`.
Result<json::Value> learn_image(const std::string& name, const std::string& path);
/// Captures the primary monitor to "{dir}/korvane_screen_learn.png" and learns the region given
/// in logical points.
Result<json::Value> screen_learn(const std::string& dir, const std::string& name, std::int32_t x, std::int32_t y,
                                 std::int32_t w, std::int32_t h);
/// The best place of the template in the image file, counted as a hit.
/// Result {center_x, center_y, h, hits, name, score, w, x, y}.
Result<json::Value> find_learned(const std::string& name, const std::string& image_path);
/// Captures the primary monitor to "{dir}/korvane_screen_find.png" and finds the template on it;
/// adds click_x, click_y (logical points) and scale.
Result<json::Value> screen_find_learned(const std::string& dir, const std::string& name);
/// Name → {file, h, hits, last_center, last_score, name, w}; {} when there is none. Never fails.
Result<json::Value> list_learned();
/// Result {deleted}.
Result<json::Value> delete_learned(const std::string& name);
/// Result {renamed} with the new name trimmed.
Result<json::Value> rename_learned(const std::string& old_name, const std::string& new_name);

}  // namespace korvane::desktop
