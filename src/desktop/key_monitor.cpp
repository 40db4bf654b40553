#include "desktop/key_monitor.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane::desktop::key_monitor {

namespace {

constexpr std::string_view kForwarded = "ndpwkrtmbl]=-+0123456789";

const char* arrow_name(Arrow a) {
  switch (a) {
    case Arrow::Left:
      return "ArrowLeft";
    case Arrow::Right:
      return "ArrowRight";
    case Arrow::Down:
      return "ArrowDown";
    case Arrow::Up:
      return "ArrowUp";
  }
  return "";
}

}  // namespace

std::optional<std::string> hotkey_payload(const KeyPress& key, bool browser_active) {
  if (!browser_active) return std::nullopt;
  if (!key.command && !key.option) return std::nullopt;
  std::string name;
  if (key.arrow) {
    // For arrows ⌘ or ⌥ alone is enough.
    name = arrow_name(*key.arrow);
  } else {
    if (!key.command) return std::nullopt;
    // Lower case in ASCII only: a longer text (a non-ASCII letter, a dead key) is not ours.
    if (key.chars.size() != 1) return std::nullopt;
    char c = key.chars[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (kForwarded.find(c) == std::string_view::npos) return std::nullopt;
    name = std::string(1, c);
  }
  nlohmann::json payload = {{"alt", key.option}, {"code", name},        {"ctrl", key.control},
                            {"key", name},       {"meta", key.command}, {"shift", key.shift}};
  return payload.dump();
}

}  // namespace korvane::desktop::key_monitor
