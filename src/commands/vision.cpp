/*
 * Connects the interface's vision commands to the desktop operations, which do the actual capture,
 * recognition and template work. Screen commands first obtain the private folder and hand it to
 * the operation, and a failure to get it ends the command with that error. The clipboard and
 * interactive capture commands add a preview data URL, so the interface gets a picture along with
 * the path. The remaining commands pass their arguments on or report a state.
 */
#include "commands/vision.hpp"

#include "desktop/capture.hpp"
#include "desktop/input.hpp"
#include "desktop/ocr.hpp"
#include "desktop/template_library.hpp"
#include "desktop/text_search.hpp"

namespace korvane::commands::vision {

namespace {
// Shared by the clipboard and the interactive capture, so both previews are requested with the
// same width.
constexpr std::uint32_t kPreviewWidth = 1000;
}

Result<std::string> vision_tmp() { return desktop::private_folder(); }

namespace {
// The screen commands take their pictures in the private folder.
template <class Operation>
Result<json::Value> in_private_folder(Operation operation) {
  // The operation runs only once the folder is available, and it finishes before this function
  // returns. The lambdas below may therefore capture their caller's arguments by reference.
  auto dir = vision_tmp();
  if (!dir) return fail(dir.error());
  return operation(*dir);
}
}  // namespace

json::Value permissions() {
  const bool screen = desktop::screen_recording_granted();
  const bool access = desktop::accessibility_granted();
  return {{"accessibility", access}, {"screen_recording", screen}};
}

Result<void> open_privacy(const std::string&) { return ok(); }

bool request_screen_recording() { return desktop::screen_recording_granted(); }

Result<json::Value> screen_ocr() {
  return in_private_folder([](const std::string& dir) { return desktop::screen_ocr(dir); });
}
Result<json::Value> ocr_image(const std::string& path) { return desktop::ocr(path); }
Result<json::Value> find_text(const std::string& query) {
  return in_private_folder([&](const std::string& dir) { return desktop::screen_find_text(dir, query); });
}
Result<json::Value> find_learned(const std::string& name) {
  return in_private_folder([&](const std::string& dir) { return desktop::screen_find_learned(dir, name); });
}
Result<json::Value> learn_image(const std::string& name, const std::string& path) {
  return desktop::learn_image(name, path);
}

json::Value list_learned() { return *desktop::list_learned(); }
Result<void> delete_learned(const std::string& name) {
  // Only the error text is carried over; a success is answered without any value.
  if (auto r = desktop::delete_learned(name); !r) return fail(r.error());
  return ok();
}
Result<void> rename_learned(const std::string& from, const std::string& to) {
  if (auto r = desktop::rename_learned(from, to); !r) return fail(r.error());
  return ok();
}

Result<json::Value> read_clipboard() {
  auto dir = vision_tmp();
  if (!dir) return fail(dir.error());
  // The file name is fixed, so a later call with the same folder writes to the same path; a caller
  // who needs the picture longer has to copy it.
  const std::string path = desktop::join_folder(*dir, "korvane_vision_clip.png");
  auto size = desktop::clipboard_image_to(path);
  // The order matters: the preview is made from the file that this step saves.
  if (!size) return fail(size.error());
  auto preview = desktop::preview_data_url(path, kPreviewWidth);
  if (!preview) return fail(preview.error());
  return json::Value{{"height", size->height}, {"path", path}, {"preview", *preview}, {"width", size->width}};
}

Result<json::Value> capture_interactive() {
  auto record = desktop::capture_interactive();
  if (!record) return fail(record.error());
  // The tests run from left to right, so "path" is read only from an object that has it. A record
  // without a text path is still a success and is returned unchanged, without a preview.
  if (record->is_object() && record->contains("path") && (*record)["path"].is_string()) {
    auto preview = desktop::preview_data_url((*record)["path"].get<std::string>(), kPreviewWidth);
    // A failed preview fails the whole command, even though the capture itself succeeded.
    if (!preview) return fail(preview.error());
    (*record)["preview"] = *preview;
  }
  return record;
}

}  // namespace korvane::commands::vision
