#pragma once
// The picture on the screen: the primary monitor and its scale, full-screen captures to image
// files, the screen-recording check, JPEG previews, the clipboard image and the interactive
// region capture. Synchronous and blocking; any thread; no state between calls.
//
// On X11 the monitors are RandR's (the primary one as the server reports it), the capture is
// MIT-SHM with GetImage as the fallback, the clipboard image comes from `xclip` and the region
// capture from a selection program (`maim -s`, or ImageMagick's `import`).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/result.hpp"
#include "desktop/image.hpp"

namespace korvane::desktop {

/// The platform's identifier of one active display.
using Monitor = std::uint32_t;

/// One entry of the display list, as the capture layer reports it.
struct MonitorInfo {
  Monitor id = 0;
  /// Whether the display reported itself as the main one; false also when the query failed.
  bool primary = false;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

/// Picks the main display of a listing: the first that reports itself main, else the first.
/// Errors: the listing's own error, "モニタが見つかりません" for an empty list.
Result<MonitorInfo> choose_primary(const Result<std::vector<MonitorInfo>>& listing);

/// The primary monitor (see choose_primary).
Result<Monitor> primary_monitor();
/// Its geometry on the X screen, in physical pixels.
Result<MonitorInfo> primary_monitor_info();

/// The scale factor as the platform reports it: KORVANE_SCREEN_SCALE (an override for tests,
/// any number) else GDK_SCALE, else 1.0; nothing when the value cannot be read. Single
/// precision widened to double, as the display mode reports it.
std::optional<double> scale_query();

/// Physical pixels per logical point of the primary monitor; 1.0 when unknown or not positive.
double primary_scale();

/// Captures the primary monitor to `path` (format by extension; written 0600 through a
/// temporary file and a rename). Result {height, path, scale, width}.
Result<json::Value> screenshot(const std::string& path);

/// Captures the given rectangle of the X screen as RGBA (for tests and benchmarks).
Result<Image> capture_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

/// True when a trial capture of the primary monitor succeeds (X11 has no permission model).
bool screen_recording_granted();

/// The image file as a "data:image/jpeg;base64,..." text, at most `max_w` pixels wide (0 = any).
Result<std::string> preview_data_url(const std::string& path, std::uint32_t max_w);

/// Size of a saved clipboard image.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// Saves the clipboard's PNG image to `path` (through `xclip`) and answers its size.
Result<ImageSize> clipboard_image_to(const std::string& path);

/// Lets the user select a region with the selection program and saves it to
/// "korvane_vision_capture.png" in the private folder. Result {height, path, width}.
/// KORVANE_CAPTURE_PROGRAM names the program and its options (words split at blanks; the target
/// path is appended); else "maim -s" when maim is installed, else "import".
Result<json::Value> capture_interactive();

/// The system temporary folder as text with every trailing "/" removed ("/" gives "").
std::string temp_folder();

/// The folder of the pictures the desktop operations leave for later reads (the screenshot, OCR,
/// search, learn, clipboard and interactive captures keep their fixed names inside it). Private
/// to the user and to this process: a fresh "korvane-XXXXXX" of mkdtemp (0700) under
/// XDG_RUNTIME_DIR when that is usable, else under the temporary folder; made again when it has
/// gone or is no longer private, and removed when the process exits. Any thread.
/// Error: "非公開フォルダの作成に失敗: {error}".
Result<std::string> private_folder();

/// A new private folder as private_folder makes it, under `runtime_dir` (may be null) when that
/// is an absolute path of a folder of this user's that nobody else may enter, else under `tmp`.
Result<std::string> make_private_folder(const char* runtime_dir, const std::string& tmp);

/// `dir` with every trailing "/" removed, "/" and `name`.
std::string join_folder(const std::string& dir, const std::string& name);

}  // namespace korvane::desktop
