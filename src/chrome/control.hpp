#pragma once
// Control of the desktop Chrome (or Chromium) on Linux: its top-level X11 windows (listed,
// captured as small JPEG pictures, raised), its tabs through the DevTools port (listed,
// activated), and a relaunch with the DevTools port open.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "chrome/cdp.hpp"
#include "desktop/image.hpp"

namespace korvane::chrome {

struct ChromeTabInfo {
  std::uint32_t index = 0;  ///< from 1
  std::string title;
  std::string url;
  bool active = false;
};

struct ChromeWindowInfo {
  std::uint32_t id = 0;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<ChromeTabInfo> tabs;
};

struct ChromeShot {
  std::string dataUrl;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ChromeActiveTab {
  std::string windowTitle;
  std::uint32_t tabIndex = 0;
  std::string tabTitle;
  std::string tabUrl;
};

/// Windows smaller than this (width × height) are not taken into account.
inline constexpr std::uint64_t kMinWindowArea = 60000;
/// The longest side of a window picture.
inline constexpr std::uint32_t kMaxShotSide = 800;

/// One top-level window as the window system reports it; a field it could not read is empty.
struct WindowRecord {
  std::uint32_t id = 0;
  std::vector<std::string> wm_class;  ///< instance and class names
  std::optional<bool> minimised;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> title;
};

/// The desktop's top-level windows. The X11 one opens a display connection per call.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  /// Error: "window list: " + the display's text.
  virtual Result<std::vector<WindowRecord>> list() = 0;
  /// Error: "window capture: " + the display's text.
  virtual Result<desktop::Image> capture(std::uint32_t id) = 0;
  /// Brings the window to the front; failures are the window system's text.
  virtual Result<void> raise(std::uint32_t id) = 0;
};
std::unique_ptr<WindowSystem> x11_windows();

/// A window of Chrome or Chromium: WM_CLASS "google-chrome…" or "chromium…" (any case).
bool is_chrome(const WindowRecord& w);

/// The visible Chrome windows of at least kMinWindowArea with their tabs, the larger first
/// (equal areas by the smaller id). Every window gets `tabs`: the DevTools listing does not say
/// which window holds a tab.
std::vector<ChromeWindowInfo> chrome_windows(const std::vector<WindowRecord>& windows,
                                             const std::vector<ChromeTabInfo>& tabs);
/// The window to capture: the requested visible Chrome window (any size), else the largest of
/// at least kMinWindowArea. Error: "Chrome window not found".
Result<std::uint32_t> window_to_capture(const std::vector<WindowRecord>& windows,
                                        std::optional<std::uint32_t> requested);
/// The picture as a JPEG of quality 70, no side longer than kMaxShotSide. Error: "encode: …".
Result<ChromeShot> shot_of(const desktop::Image& image);

/// The tab rows of the DevTools page listing, in its order (the most recently active first).
std::vector<ChromeTabInfo> tab_rows(const std::vector<cdp::TabInfo>& pages);

/// The list and the capture, as the commands run them on the blocking pool.
Result<std::vector<ChromeWindowInfo>> list_chrome_windows(WindowSystem& ws, const std::vector<ChromeTabInfo>& tabs);
Result<ChromeShot> capture_chrome_window(WindowSystem& ws, std::optional<std::uint32_t> window_id);

/// What the relaunch needs of the machine; the real ones act on the browser found on PATH.
struct Relauncher {
  /// The browser program to start (google-chrome, then chromium), or nothing.
  std::function<std::optional<std::string>()> find;
  /// Asks the running browser of `program` to quit; the outcome is not used.
  std::function<void(const std::string& program)> quit;
  /// Whether a process of `program`'s browser still runs.
  std::function<bool(const std::string& program)> running;
  /// Starts `argv` without waiting; error: the system's text.
  std::function<Result<void>(const std::vector<std::string>& argv)> start;
  /// The pause between two checks.
  std::function<void()> pause;
};
Relauncher system_relauncher();
/// Quits the browser, waits up to 30 checks 200 ms apart for it to end, then starts it with
/// "--remote-debugging-port=9222" and "--restore-last-session". Error: "open Chrome: …".
Result<void> relaunch_with_cdp(const Relauncher& r);

}  // namespace korvane::chrome
