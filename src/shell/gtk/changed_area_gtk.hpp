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

// Frames are compared in squares of this many device pixels a side: small enough that a changed
// glyph or chip redraws little more than itself, large enough that a window-sized frame is
// compared in well under a millisecond.
inline constexpr int kChangedTile = 32;

// The tiles in which `a` and `b` (ARGB32 image surfaces of one size) differ, as a new region in
// points for surfaces of `scale` device pixels per point; a run of changed tiles in one band of
// rows is one rectangle.
cairo_region_t* changed_tiles(cairo_surface_t* a, cairo_surface_t* b, int scale);

}  // namespace korvane::shell
