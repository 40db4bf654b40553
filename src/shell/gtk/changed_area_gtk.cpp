#include "shell/gtk/changed_area_gtk.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace korvane::shell {
namespace {

struct ChangedAreaView {
  WebKitWebView parent;
  // The frame on the screen, and the one the next frame is drawn into; both image surfaces of the
  // widget's size in device pixels, held upside down (see queue_draw_region).
  cairo_surface_t* shown;
  cairo_surface_t* next;
  // Whether `shown` holds what the widget's window shows.
  gboolean valid;
};

struct ChangedAreaViewClass {
  WebKitWebViewClass parent_class;
};

gpointer parent_class = nullptr;

ChangedAreaView* self_of(GtkWidget* widget) { return reinterpret_cast<ChangedAreaView*>(widget); }

void drop_frames(ChangedAreaView* self) {
  if (self->shown) cairo_surface_destroy(self->shown);
  if (self->next) cairo_surface_destroy(self->next);
  self->shown = self->next = nullptr;
  self->valid = FALSE;
}

// WebKit keeps a hidden text view of its own as a child (for key bindings); a shown child is a
// dialog or the inspector, drawn by WebKit's view over the page.
bool holds_children(GtkWidget* widget) {
  bool any = false;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      +[](GtkWidget* child, gpointer any) { *static_cast<bool*>(any) |= gtk_widget_get_visible(child) != FALSE; },
      &any);
  return any;
}

// The region `r` of a frame held upside down, in the coordinates of a widget `height` points high.
void upright(cairo_region_t* r, int height) {
  const int n = cairo_region_num_rectangles(r);
  std::vector<cairo_rectangle_int_t> rects(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& rect = rects[static_cast<size_t>(i)];
    cairo_region_get_rectangle(r, i, &rect);
    rect.y = height - rect.y - rect.height;
  }
  cairo_region_subtract(r, r);
  for (const auto& rect : rects) cairo_region_union_rectangle(r, &rect);
}

// WebKit asks for the whole widget to be redrawn when a frame of the page is ready; a smaller
// region comes from elsewhere (GTK, a child widget) and is left as asked. The frame is drawn
// here, off the screen, and only what differs from the frame shown is invalidated.
void queue_draw_region(GtkWidget* widget, const cairo_region_t* region) {
  auto* self = self_of(widget);
  auto chain = [&](const cairo_region_t* r) { GTK_WIDGET_CLASS(parent_class)->queue_draw_region(widget, r); };
  GtkAllocation alloc;
  gtk_widget_get_allocation(widget, &alloc);
  const cairo_rectangle_int_t whole{0, 0, alloc.width, alloc.height};
  GdkWindow* window = gtk_widget_get_window(widget);
  // At a scale factor other than 1 WebKit's GTK 3 view draws nothing into a surface of its own
  // (the window stayed black at GDK_SCALE=2): such a view keeps WebKit's own drawing.
  const int scale = gtk_widget_get_scale_factor(widget);
  if (window == nullptr || alloc.width <= 0 || alloc.height <= 0 || scale != 1 || holds_children(widget) ||
      cairo_region_contains_rectangle(region, &whole) != CAIRO_REGION_OVERLAP_IN) {
    self->valid = FALSE;
    chain(region);
    return;
  }
  if (self->next == nullptr || cairo_image_surface_get_width(self->next) != alloc.width * scale ||
      cairo_image_surface_get_height(self->next) != alloc.height * scale) {
    drop_frames(self);
    self->shown =
        gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, alloc.width, alloc.height, scale);
    self->next = gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, alloc.width, alloc.height, scale);
    if (cairo_surface_status(self->shown) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(self->next) != CAIRO_STATUS_SUCCESS) {
      drop_frames(self);
      chain(region);
      return;
    }
  }
  // WebKit draws its frame, read back from GL bottom row first, turned upright: a scaled copy
  // that pixman makes pixel by pixel, about 2 ms for a 1280x800 frame. Drawn here upside down,
  // the two turns cancel and the frame is a plain copy; only the tiles that changed are turned
  // upright, when GTK draws them. WebKit covers the whole widget with opaque pixels, so
  // nothing is cleared first.
  cairo_t* cr = cairo_create(self->next);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_translate(cr, 0, alloc.height);
  cairo_scale(cr, 1, -1);
  GTK_WIDGET_CLASS(parent_class)->draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(self->next);
  cairo_region_t* changed =
      self->valid ? changed_tiles(self->shown, self->next, scale) : cairo_region_create_rectangle(&whole);
  if (self->valid) upright(changed, alloc.height);
  std::swap(self->shown, self->next);
  self->valid = TRUE;
  if (!cairo_region_is_empty(changed)) chain(changed);
  cairo_region_destroy(changed);
}

gboolean draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = self_of(widget);
  if (!self->valid || holds_children(widget)) {
    // Drawn by WebKit itself, which may show a newer frame than the one kept.
    self->valid = FALSE;
    return GTK_WIDGET_CLASS(parent_class)->draw(widget, cr);
  }
  // Turned upright about its own height, which is the widget's unless the widget was resized
  // since the frame was drawn.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(self->shown, &sx, &sy);
  const double height = cairo_image_surface_get_height(self->shown) / sy;
  cairo_save(cr);
  cairo_translate(cr, 0, height);
  cairo_scale(cr, 1, -1);
  cairo_set_source_surface(cr, self->shown, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// While the view is not mapped GTK drops its redraws, so WebKit may hold a frame it has not yet
// been asked to show: the first drawing after mapping is WebKit's own, which takes that frame.
void map(GtkWidget* widget) {
  self_of(widget)->valid = FALSE;
  GTK_WIDGET_CLASS(parent_class)->map(widget);
}

void unrealize(GtkWidget* widget) {
  drop_frames(self_of(widget));
  GTK_WIDGET_CLASS(parent_class)->unrealize(widget);
}

void finalize(GObject* object) {
  drop_frames(reinterpret_cast<ChangedAreaView*>(object));
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* widget = GTK_WIDGET_CLASS(klass);
  widget->queue_draw_region = queue_draw_region;
  widget->draw = draw;
  widget->map = map;
  widget->unrealize = unrealize;
}

void instance_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<ChangedAreaView*>(instance);
  self->shown = self->next = nullptr;
  self->valid = FALSE;
}

}  // namespace

// Rows are compared whole first: most of a frame is the same, and a row read in one pass costs
// far less than its tiles one by one.
cairo_region_t* changed_tiles(cairo_surface_t* a, cairo_surface_t* b, int scale) {
  cairo_region_t* out = cairo_region_create();
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(a));
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  const int columns = (w + kChangedTile - 1) / kChangedTile;
  std::vector<char> changed(static_cast<size_t>(columns));
  for (int ty = 0; ty < h; ty += kChangedTile) {
    const int rows = std::min(kChangedTile, h - ty);
    std::fill(changed.begin(), changed.end(), 0);
    for (int y = ty; y < ty + rows; ++y) {
      const unsigned char* ra = pa + static_cast<size_t>(y) * stride;
      const unsigned char* rb = pb + static_cast<size_t>(y) * stride;
      if (std::memcmp(ra, rb, static_cast<size_t>(w) * 4) == 0) continue;
      for (int c = 0; c < columns; ++c) {
        if (changed[c]) continue;
        const size_t at = static_cast<size_t>(c) * kChangedTile * 4;
        changed[c] =
            std::memcmp(ra + at, rb + at, static_cast<size_t>(std::min(kChangedTile, w - c * kChangedTile)) * 4) != 0;
      }
    }
    // A run of changed tiles in this band becomes one rectangle.
    for (int c = 0; c < columns;) {
      if (!changed[c]) {
        ++c;
        continue;
      }
      int end = c;
      while (end < columns && changed[end]) ++end;
      const int x0 = c * kChangedTile / scale, y0 = ty / scale;
      const int x1 = (std::min(end * kChangedTile, w) + scale - 1) / scale, y1 = (ty + rows + scale - 1) / scale;
      cairo_rectangle_int_t r{x0, y0, x1 - x0, y1 - y0};
      cairo_region_union_rectangle(out, &r);
      c = end;
    }
  }
  return out;
}

GType changed_area_view_get_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(ChangedAreaViewClass);
    info.class_init = class_init;
    info.instance_size = sizeof(ChangedAreaView);
    info.instance_init = instance_init;
    return g_type_register_static(WEBKIT_TYPE_WEB_VIEW, "KorvaneChangedAreaView", &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace korvane::shell
