#pragma once
// The interface's vision commands: permission state, OCR of the screen or of an image, text
// search, learned templates, the clipboard image and the interactive capture. The background
// ones block (callers run them on the blocking pool); results are JSON values whose keys are
// written in byte order.
#include <string>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::commands::vision {

/// The working folder of the screen commands: the desktop operations' private folder.
Result<std::string> vision_tmp();

/// {accessibility, screen_recording}. Never fails.
json::Value permissions();
/// X11 has no privacy settings to open: succeeds without doing anything.
Result<void> open_privacy(const std::string& pane);
/// Whether screen capture works; nothing is asked of the user on X11.
bool request_screen_recording();

Result<json::Value> screen_ocr();
Result<json::Value> ocr_image(const std::string& path);
Result<json::Value> find_text(const std::string& query);
Result<json::Value> find_learned(const std::string& name);
Result<json::Value> learn_image(const std::string& name, const std::string& path);
/// Name → template record; {} when the library is empty or unreadable.
json::Value list_learned();
Result<void> delete_learned(const std::string& name);
Result<void> rename_learned(const std::string& from, const std::string& to);
/// {height, path, preview, width} of the clipboard image saved to "{tmp}/korvane_vision_clip.png".
Result<json::Value> read_clipboard();
/// The interactive capture's {height, path, width} with "preview" added.
Result<json::Value> capture_interactive();

}  // namespace korvane::commands::vision
