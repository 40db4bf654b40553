#pragma once
// Learned screen templates: what the host's template methods call. Matching and the library
// itself are not part of this build yet; each operation answers a failure that says so.
#include <cstdint>
#include <string>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::desktop {

Result<json::Value> screen_find_learned(const std::string& dir, const std::string& name);
Result<json::Value> screen_learn(const std::string& dir, const std::string& name, std::int32_t x, std::int32_t y,
                                 std::int32_t w, std::int32_t h);
Result<json::Value> list_learned();

}  // namespace korvane::desktop

namespace korvane::desktop {
/// Stores the whole image at `path` as the learned template `name`.
Result<json::Value> learn_image(const std::string& name, const std::string& path);
}  // namespace korvane::desktop
