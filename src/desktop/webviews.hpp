#pragma once
// What the browser and dev-preview code needs of the window: child webviews of the window
// "main" and a picture of the application's own window. The desktop shell implements it; tests
// use a recording fake. Nothing here knows GTK.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/image.hpp"

namespace korvane::desktop {

/// A rectangle in logical points of the interface's page (CSS pixels, origin at the top-left
/// corner of the page, y downwards).
struct Bounds {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

/// One child webview of the window "main". Main thread only. Every call on a webview that was
/// closed (by its owner or by the window going away) fails.
class ChildWebview {
 public:
  virtual ~ChildWebview() = default;
  virtual Result<void> set_position(double x, double y) = 0;
  virtual Result<void> set_size(double w, double h) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> eval(const std::string& script) = 0;
  virtual Result<void> close() = 0;
};

/// Hides the child webview `view` holds and closes it, leaving `view` empty; an empty one is
/// left as it is. Main thread only, under the lock that guards `view`.
inline void close_child(std::shared_ptr<ChildWebview>& view) {
  std::shared_ptr<ChildWebview> v = std::move(view);
  view.reset();
  if (!v) return;
  (void)v->hide();
  (void)v->close();
}

/// How a child webview is made.
struct ChildOptions {
  std::string label;
  std::string url;
  Bounds bounds;
  /// Runs at the start of every document of the top frame; empty for none.
  std::string init_script;
  /// Called on the main thread with the address of every top-frame navigation, which is always
  /// allowed; empty for none.
  std::function<void(std::string_view url)> on_navigation;
};

/// A picture of the page area of the application's window, in device pixels.
using WindowImage = Image;

class Webviews {
 public:
  virtual ~Webviews() = default;
  /// Main thread. Whether the window "main" exists.
  virtual bool has_main_window() const = 0;
  /// Main thread. Adds a child webview to the window "main", visible at once. Error: the
  /// shell's text.
  virtual Result<std::shared_ptr<ChildWebview>> add_child(ChildOptions options) = 0;
  /// Any thread but the main one (it waits for the main loop). Captures the application's own
  /// window, never another program's. Fails with "korvane window not found" while the window is
  /// minimised or not shown, else with the capture's text.
  virtual Result<WindowImage> capture_window() = 0;
};

}  // namespace korvane::desktop
