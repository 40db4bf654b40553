#pragma once
// A webview that hands the X server only the part of the page that changed between two frames.
#include <webkit2/webkit2.h>

namespace korvane::shell {

// WebKitGTK's GTK 3 view redraws its whole widget for every frame the web process sends,
// whatever changed: under an X server without a GPU (Xvfb) each frame then costs the server a
// window-sized clear, composition and copy. A view of this type keeps the last frame it showed,
// compares each new frame with it and redraws only the tiles that differ; it draws as WebKit's
// own view does while the view holds child widgets (dialogs, the inspector).
GType changed_area_view_get_type();

}  // namespace korvane::shell
