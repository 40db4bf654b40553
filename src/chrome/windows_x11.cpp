// The desktop's top-level windows through XCB: the window manager's client list (or the root's
// children when no window manager runs), each window's WM_CLASS, title, size and whether it is
// minimised; a capture is the window's rectangle of the screen.
#include <xcb/xcb.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "chrome/control.hpp"
#include "desktop/capture.hpp"

namespace korvane::chrome {

namespace {

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct Display {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  ~Display() {
    if (c) xcb_disconnect(c);
  }
};

Result<std::unique_ptr<Display>> open_display() {
  auto d = std::make_unique<Display>();
  int screen_num = 0;
  d->c = xcb_connect(nullptr, &screen_num);
  const char* name = std::getenv("DISPLAY");
  if (int err = xcb_connection_has_error(d->c); err != 0)
    return fail(fmt::format("cannot open display {}: connection failed", name ? name : ""));
  auto it = xcb_setup_roots_iterator(xcb_get_setup(d->c));
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail("no such screen");
  d->screen = it.data;
  return d;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  return Reply<xcb_get_property_reply_t>(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 20), nullptr));
}

std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  auto r = property(c, w, prop, type);
  if (!r || r->format != 8 || r->type == XCB_ATOM_NONE) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

struct Atoms {
  xcb_atom_t client_list, wm_name, utf8, wm_state, net_state, hidden, active;
};

class X11Windows final : public WindowSystem {
 public:
  Result<std::vector<WindowRecord>> list() override {
    auto d = open_display();
    if (!d) return fail("window list: " + d.error());
    xcb_connection_t* c = (*d)->c;
    const xcb_window_t root = (*d)->screen->root;
    Atoms a = atoms(c);
    std::vector<xcb_window_t> ids;
    if (auto r = property(c, root, a.client_list, XCB_ATOM_WINDOW); r && r->format == 32 && r->value_len > 0) {
      auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
      ids.assign(v, v + r->value_len);
    } else {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
      if (!tree) return fail("window list: cannot read the root window's children");
      auto* v = xcb_query_tree_children(tree.get());
      ids.assign(v, v + xcb_query_tree_children_length(tree.get()));
    }
    std::vector<WindowRecord> out;
    for (xcb_window_t id : ids) {
      WindowRecord w;
      w.id = id;
      if (auto cls = text_property(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        std::size_t start = 0;
        while (start < cls->size()) {
          auto end = cls->find('\0', start);
          if (end == std::string::npos) end = cls->size();
          w.wm_class.push_back(cls->substr(start, end - start));
          start = end + 1;
        }
      }
      w.title = text_property(c, id, a.wm_name, a.utf8);
      if (!w.title) w.title = text_property(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
      Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
      if (g) {
        w.width = g->width;
        w.height = g->height;
      }
      Reply<xcb_get_window_attributes_reply_t> attrs(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
      bool minimised = attrs && attrs->map_state != XCB_MAP_STATE_VIEWABLE;
      if (auto st = property(c, id, a.net_state, XCB_ATOM_ATOM); st && st->format == 32) {
        auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(st.get()));
        for (std::uint32_t i = 0; i < st->value_len; ++i) minimised = minimised || v[i] == a.hidden;
      }
      if (attrs) w.minimised = minimised;
      out.push_back(std::move(w));
    }
    return out;
  }

  Result<desktop::Image> capture(std::uint32_t id) override {
    auto d = open_display();
    if (!d) return fail("window capture: " + d.error());
    xcb_connection_t* c = (*d)->c;
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!g) return fail("window capture: no such window");
    Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, id, (*d)->screen->root, 0, 0), nullptr));
    if (!at) return fail("window capture: cannot place the window");
    // Only the part of the window on the screen is taken.
    std::int32_t x = at->dst_x, y = at->dst_y;
    std::int32_t w = g->width, h = g->height;
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min<std::int32_t>(w, (*d)->screen->width_in_pixels - x);
    h = std::min<std::int32_t>(h, (*d)->screen->height_in_pixels - y);
    if (w <= 0 || h <= 0) return fail("window capture: the window is off the screen");
    auto image = desktop::capture_rect(x, y, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!image) return fail("window capture: " + image.error());
    return image;
  }

  Result<void> raise(std::uint32_t id) override {
    auto d = open_display();
    if (!d) return fail(d.error());
    xcb_connection_t* c = (*d)->c;
    Atoms a = atoms(c);
    // Through the window manager when one runs, and directly in any case.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id;
    ev.type = a.active;
    ev.data.data32[0] = 2;  // from a pager: the user asked for it
    xcb_send_event(c, 0, (*d)->screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(c);
    return {};
  }

 private:
  static Atoms atoms(xcb_connection_t* c) {
    return {atom(c, "_NET_CLIENT_LIST"), atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), atom(c, "WM_STATE"),
            atom(c, "_NET_WM_STATE"), atom(c, "_NET_WM_STATE_HIDDEN"), atom(c, "_NET_ACTIVE_WINDOW")};
  }
};

}  // namespace

std::unique_ptr<WindowSystem> x11_windows() { return std::make_unique<X11Windows>(); }

}  // namespace korvane::chrome
