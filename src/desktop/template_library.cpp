#include "desktop/template_library.hpp"

namespace korvane::desktop {

Result<json::Value> screen_find_learned(const std::string&, const std::string&) {
  return fail("screen_find_learned: learned templates are not available in this build yet");
}

Result<json::Value> screen_learn(const std::string&, const std::string&, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t) {
  return fail("screen_learn: learned templates are not available in this build yet");
}

Result<json::Value> list_learned() { return fail("list_learned: learned templates are not available in this build yet"); }

}  // namespace korvane::desktop

namespace korvane::desktop {
Result<json::Value> learn_image(const std::string&, const std::string&) {
  return fail("learn_image: learned templates are not available in this build yet");
}
}  // namespace korvane::desktop
