#pragma once
// One child webview of the window, as the shell keeps it. Main thread only.
#include <functional>
#include <string>
#include <string_view>

#include "shell/gtk/shell_gtk.hpp"

namespace korvane::shell {

/// Whether the caller runs on the GTK main loop, the only thread that may touch GTK and WebKit.
inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

struct GtkShell::Child {
  std::string label;
  app::WebviewId id = 0;
  WebKitWebView* view = nullptr;  // owned by the overlay
  GPtr<WebKitUserContentManager> ucm;
  SignalConnection message;
  ChildBounds bounds;
  std::function<void(std::string_view)> on_navigation;
  SignalConnection load;
  SignalConnection uri;
  SignalConnection create;
};

}  // namespace korvane::shell
