#pragma once
// The key monitor's rule: while the in-app browser is in use, the application's shortcuts typed
// into a child webview are taken from the page and handed to the interface as "native://hotkey".
// On this platform Control plays the part of the Command key, as everywhere in the application.
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::desktop::key_monitor {

enum class Arrow : std::uint8_t { Left, Right, Down, Up };

/// One key press as the window layer sees it.
struct KeyPress {
  bool command = false;  ///< the key that plays ⌘ (Control here)
  bool option = false;   ///< Alt
  bool control = false;  ///< the key that plays ⌃ (none here: always false)
  bool shift = false;
  std::optional<Arrow> arrow;
  std::string chars;  ///< the key's text with Shift applied, UTF-8; empty for none
};

/// The "native://hotkey" payload when the press is taken from the page; nullopt when it is
/// delivered as usual.
std::optional<std::string> hotkey_payload(const KeyPress& key, bool browser_active);

}  // namespace korvane::desktop::key_monitor
