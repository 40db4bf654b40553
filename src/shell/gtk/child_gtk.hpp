#pragma once
// One child webview of the window, as the shell keeps it. Main thread only.
#include <functional>
#include <string>
#include <string_view>

#include "shell/gtk/shell_gtk.hpp"

namespace korvane::shell {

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
