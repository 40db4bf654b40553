// The child webviews as the headless browser and dev-preview code reaches them, the picture of
// the window that their snapshots crop, and the key monitor that keeps the interface's
// shortcuts working while a child page holds the keyboard.
#include <algorithm>
#include <cmath>
#include <future>

#include "desktop/browser.hpp"
#include "desktop/key_monitor.hpp"
#include "shell/gtk/child_gtk.hpp"

namespace korvane::shell {

namespace {

// Bounds come from the page: NaN, infinities and absurd sizes must not reach GTK, whose
// allocations are ints, nor WebKit, whose backing store grows with the size.
double position_of(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -100000.0, 100000.0);
}
double size_of(double v) {
  if (std::isnan(v)) return 1;
  return std::clamp(v, 1.0, 16384.0);
}

class GtkChildView final : public desktop::ChildWebview {
 public:
  GtkChildView(GtkShell* shell, std::string label, app::WebviewId id, ChildBounds bounds)
      : shell_(shell), label_(std::move(label)), id_(id), bounds_(bounds) {}

  Result<void> set_position(double x, double y) override {
    if (!live()) return closed();
    bounds_.x = x;
    bounds_.y = y;
    shell_->place_child(label_, bounds_);
    return {};
  }
  Result<void> set_size(double w, double h) override {
    if (!live()) return closed();
    bounds_.w = w;
    bounds_.h = h;
    shell_->place_child(label_, bounds_);
    return {};
  }
  Result<void> show() override {
    WebKitWebView* v = live();
    if (!v) return closed();
    gtk_widget_show(GTK_WIDGET(v));
    return {};
  }
  Result<void> hide() override {
    WebKitWebView* v = live();
    if (!v) return closed();
    gtk_widget_hide(GTK_WIDGET(v));
    return {};
  }
  Result<void> navigate(const std::string& url) override {
    WebKitWebView* v = live();
    if (!v) return closed();
    webkit_web_view_load_uri(v, url.c_str());
    return {};
  }
  Result<void> eval(const std::string& script) override {
    WebKitWebView* v = live();
    if (!v) return closed();
    webkit_web_view_evaluate_javascript(v, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
  }
  Result<void> close() override {
    if (!live()) return closed();
    shell_->close_child(label_);
    return {};
  }

 private:
  // The webview this handle was made for, or null once it was closed or replaced.
  WebKitWebView* live() const { return shell_->child_id(label_) == id_ ? shell_->child(label_) : nullptr; }
  static Result<void> closed() { return fail("the webview is closed"); }

  GtkShell* shell_;
  std::string label_;
  app::WebviewId id_;
  ChildBounds bounds_;
};

class GtkWebviews final : public desktop::Webviews {
 public:
  explicit GtkWebviews(GtkShell* shell) : shell_(shell) {}

  bool has_main_window() const override { return shell_->window() != nullptr; }

  Result<std::shared_ptr<desktop::ChildWebview>> add_child(desktop::ChildOptions o) override {
    ChildBounds b{o.bounds.x, o.bounds.y, o.bounds.w, o.bounds.h};
    GtkShell::ChildExtras extras{std::move(o.init_script), std::move(o.on_navigation)};
    auto id = shell_->open_child(o.label, o.url, b, std::move(extras));
    if (!id) return std::unexpected(id.error());
    return std::make_shared<GtkChildView>(shell_, o.label, *id, b);
  }

  Result<desktop::WindowImage> capture_window() override {
    if (on_main_thread()) return shell_->capture_page_area();
    auto done = std::make_shared<std::promise<Result<desktop::WindowImage>>>();
    auto got = done->get_future();
    GtkShell* shell = shell_;
    shell_->post_to_main([shell, done] { done->set_value(shell->capture_page_area()); });
    if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return fail("capture_window: the window did not answer");
    return got.get();
  }

 private:
  GtkShell* shell_;
};

}  // namespace

void GtkShell::attach_child_signals(Child& child) {
  // Every navigation of the top frame is reported once its address is known: when a load
  // commits (links, commands, history, reloads, redirects followed), and when the address
  // changes within the page (fragments, history.pushState) with no load under way.
  child.load = connect(
      child.view, "load-changed",
      +[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->report_navigation(view);
      },
      this);
  child.uri = connect(
      child.view, "notify::uri",
      +[](WebKitWebView* view, GParamSpec*, gpointer self) {
        if (!webkit_web_view_is_loading(view)) static_cast<GtkShell*>(self)->report_navigation(view);
      },
      this);
  if (child.label == app::kBrowserLabel) {
    // A link that asks for a new window opens in the browser itself: the application has no
    // second browser window, and a page gets no window of its own.
    child.create = connect(
        child.view, "create",
        +[](WebKitWebView* view, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
          if (WebKitURIRequest* r = webkit_navigation_action_get_request(action)) webkit_web_view_load_request(view, r);
          return nullptr;
        },
        this);
  }
}

void GtkShell::report_navigation(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  for (const auto& [label, c] : children_) {
    if (c->view != view || !c->on_navigation) continue;
    // The handler may replace or close children: call a copy, after the walk.
    auto report = c->on_navigation;
    report(uri);
    return;
  }
}

gboolean GtkShell::child_position_cb(GtkOverlay*, GtkWidget* widget, GdkRectangle* out, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  for (const auto& [label, c] : s->children_) {
    if (GTK_WIDGET(c->view) != widget) continue;
    out->x = static_cast<int>(std::lround(position_of(c->bounds.x)));
    out->y = static_cast<int>(std::lround(position_of(c->bounds.y)));
    out->width = static_cast<int>(std::lround(size_of(c->bounds.w)));
    out->height = static_cast<int>(std::lround(size_of(c->bounds.h)));
    return TRUE;
  }
  return FALSE;
}

app::WebviewId GtkShell::child_id(std::string_view label) const {
  auto it = children_.find(label);
  return it == children_.end() ? 0 : it->second->id;
}

void GtkShell::place_child(std::string_view label, ChildBounds bounds) {
  auto it = children_.find(label);
  if (it == children_.end()) return;
  it->second->bounds = bounds;
  gtk_widget_queue_resize(GTK_WIDGET(it->second->view));
}

std::shared_ptr<desktop::Webviews> GtkShell::webviews() {
  if (!webviews_) webviews_ = std::make_shared<GtkWebviews>(this);
  return webviews_;
}

Result<desktop::WindowImage> GtkShell::capture_page_area() const {
  if (!window_ || !overlay_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return fail("korvane window not found");
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!top || (gdk_window_get_state(top) & GDK_WINDOW_STATE_ICONIFIED)) return fail("korvane window not found");
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(overlay_, GTK_WIDGET(window_), 0, 0, &x, &y);
  GtkAllocation area;
  gtk_widget_get_allocation(overlay_, &area);
  GdkPixbuf* pix = gdk_pixbuf_get_from_window(top, x, y, area.width, area.height);
  if (!pix) return fail("capture_window: the window's pixels could not be read");
  desktop::WindowImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pix));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pix));
  const int channels = gdk_pixbuf_get_n_channels(pix);
  const int stride = gdk_pixbuf_get_rowstride(pix);
  const guchar* px = gdk_pixbuf_read_pixels(pix);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const guchar* from = px + static_cast<std::size_t>(row) * stride;
    std::uint8_t* to = image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4;
    for (std::uint32_t col = 0; col < image.width; ++col) {
      to[col * 4 + 0] = from[col * channels + 0];
      to[col * 4 + 1] = from[col * channels + 1];
      to[col * 4 + 2] = from[col * channels + 2];
      to[col * 4 + 3] = channels == 4 ? from[col * channels + 3] : 255;
    }
  }
  g_object_unref(pix);
  return image;
}

void GtkShell::install_key_monitor() {
  if (!window_ || key_monitor_installed_) return;
  key_monitor_installed_ = true;
  // Connected on the window, the handler sees each key before the focused webview and before
  // the menu's accelerators, as a local monitor of the application does.
  connections_.push_back(connect(window_, "key-press-event", &GtkShell::key_press_cb, this));
}

gboolean GtkShell::key_press_cb(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  GtkWidget* focus = gtk_window_get_focus(s->window_);
  bool in_child = false;
  for (const auto& [label, c] : s->children_) in_child = in_child || focus == GTK_WIDGET(c->view);
  if (!in_child) return FALSE;
  desktop::key_monitor::KeyPress key;
  key.command = (event->state & GDK_CONTROL_MASK) != 0;
  key.option = (event->state & GDK_MOD1_MASK) != 0;
  key.shift = (event->state & GDK_SHIFT_MASK) != 0;
  using desktop::key_monitor::Arrow;
  switch (event->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      key.arrow = Arrow::Left;
      break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      key.arrow = Arrow::Right;
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      key.arrow = Arrow::Down;
      break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      key.arrow = Arrow::Up;
      break;
    default:
      break;
  }
  if (gunichar c = gdk_keyval_to_unicode(event->keyval); c != 0) {
    char utf8[8] = {};
    int n = g_unichar_to_utf8(c, utf8);
    key.chars.assign(utf8, static_cast<std::size_t>(n));
  }
  auto payload = desktop::key_monitor::hotkey_payload(key, desktop::browser::state().active.load());
  if (!payload) return FALSE;
  s->app_.emit("native://hotkey", std::move(*payload));
  return TRUE;  // swallowed: neither the page nor the menus see it
}

}  // namespace korvane::shell
