#pragma once
// Window placement, desktop notifications and opening web addresses.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::commands {

/// A window rectangle in the desktop's logical pixels; x grows rightwards and y downwards.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

/// The window's outer frame and the work area (the monitor without panels and docks) of the
/// monitor that holds most of it.
struct WindowPlacement {
  Frame frame;
  Frame work_area;
};

/// The frame `snap_window` gives the window for `mode` ("leftHalf", "rightHalf", "left23",
/// "right23"; any other text fills the work area). y and height always stay the work area's.
Frame snap_target(std::string_view mode, const Frame& work_area);

/// The frame a window had before `toggle_maximize_no_anim` filled the work area.
class PrevFrame {
 public:
  /// Decides the toggle's target for a window now at `current`: a window that counts as filling
  /// the work area (width and height each within 2 of it) goes back to the remembered frame, or
  /// to the default frame when none is remembered; any other is remembered and fills the area.
  Frame toggle(const Frame& current, const Frame& work_area);

 private:
  std::mutex mu_;
  // guarded by mu_
  std::optional<Frame> frame_;
};

/// The process-wide remembered frame; empty at start and never written to disk.
PrevFrame& prev_frame();

/// The sound theme's name for a sound named by the interface ("Glass" is the message sound).
std::string sound_theme_name(std::string_view sound);

/// Any thread. Shows a desktop notification through the session's notification service, with
/// the themed sound when `sound` is given and not empty (skipped by a desktop without sounds).
/// Falls back to `notify-send` when the service cannot be reached; only a fallback that cannot
/// be started is an error ("notify-send: {}"). A refused notification is not reported.
Result<void> notify_native(const std::string& title, const std::string& body, const std::optional<std::string>& sound);

/// Main thread. Opens an http or https address with the desktop's default handler (`xdg-open`
/// when GIO has none). Other addresses: "invalid url: {}". Does not wait for the handler.
Result<void> open_url(const std::string& url);

}  // namespace korvane::commands
