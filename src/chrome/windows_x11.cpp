// The desktop's top-level windows through XCB: the window manager's client list (or the root's
// children when no window manager runs), each window's WM_CLASS, title, size and whether it is
// minimised. A capture is the window's own picture, whatever covers it: the X Composite
// extension keeps the window's contents in an off-screen pixmap, which is read; without the
// extension it is the window's rectangle of the screen.
#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "chrome/control.hpp"
#include "desktop/capture.hpp"
#include "desktop/xcb_reply.hpp"

namespace korvane::chrome {

namespace {

using desktop::XcbReply;

// Owns the connection. The screen pointer refers to setup data held inside that connection, so it
// must not be used after the Display is gone.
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
  // xcb_connect returns an object even on failure, so the error has to be asked for separately.
  // That failed object must be released too, which the Display does on the early return.
  d->c = xcb_connect(nullptr, &screen_num);
  const char* name = std::getenv("DISPLAY");
  if (int err = xcb_connection_has_error(d->c); err != 0)
    return fail(fmt::format("cannot open display {}: connection failed", name ? name : ""));
  auto it = xcb_setup_roots_iterator(xcb_get_setup(d->c));
  // Walks to the screen named by the display string. If the number is beyond the last root, rem
  // reaches 0 and the next check fails instead of reading past the list.
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail("no such screen");
  d->screen = it.data;
  return d;
}

// Creates the atom when the server does not know it yet, so XCB_ATOM_NONE comes back only when the
// request itself failed. Each call waits for one reply.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Reads from the start of the value. The length is counted in 32-bit units, so at most 4 MiB is
// returned and anything longer is cut. The result is null on an error, such as a window that has
// closed; an unset property gives a reply of type None.
XcbReply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  return XcbReply<xcb_get_property_reply_t>(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 20), nullptr));
}

// Returns the raw bytes by length, not up to the first NUL, because WM_CLASS holds several
// NUL-separated strings.
std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  auto r = property(c, w, prop, type);
  if (!r || r->format != 8 || r->type == XCB_ATOM_NONE) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

// The initialiser in atoms() fills these by position, so both orders must change together.
struct Atoms {
  xcb_atom_t client_list, wm_name, utf8, wm_state, net_state, hidden, active;
};

// The windows whose own pixels are kept off the screen. Composite's redirection lasts as long as
// the connection that asked for it, so one connection is held for the process and each window
// is redirected once, the first time it is captured; automatic redirection leaves what the
// screen shows unchanged.
class OffscreenPixels {
 public:
  static OffscreenPixels& instance() {
    static OffscreenPixels keeper;
    return keeper;
  }

  // The lock is held for the whole capture, since the connection, the event queue and the set of
  // redirected windows are shared. A window's first capture can therefore delay others by about a
  // second.
  Result<desktop::Image> capture(std::uint32_t id) {
    std::lock_guard lock(mu_);
    if (auto r = connect(); !r) return fail(r.error());
    if (!redirected_.contains(id)) {
      if (auto r = redirect(id); !r) return fail(r.error());
    }
    auto image = read(id);
    if (!image) redirected_.erase(id);  // gone, or unmapped: redirect anew next time
    return image;
  }

 private:
  Result<void> connect() {
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    // The connection is kept while DISPLAY names the same server and no error has occurred.
    // Otherwise it is replaced, and the set is emptied with it, because the redirections ended
    // with the old connection.
    if (d_ && name == display_ && !xcb_connection_has_error(d_->c)) return {};
    d_.reset();
    redirected_.clear();
    auto d = open_display();
    if (!d) return fail(d.error());
    const xcb_query_extension_reply_t* comp = xcb_get_extension_data((*d)->c, &xcb_composite_id);
    // On this and the following failures d_ stays null, so the new connection closes on return and
    // the next capture tries again from the start.
    if (!comp || !comp->present) return fail("the X server has no Composite extension");
    // Both extensions expect the client to announce its version before other requests. Naming a
    // window's pixmap, which read() depends on, came with Composite 0.2.
    XcbReply<xcb_composite_query_version_reply_t> v(
        xcb_composite_query_version_reply((*d)->c, xcb_composite_query_version((*d)->c, 0, 4), nullptr));
    if (!v || (v->major_version == 0 && v->minor_version < 2))
      return fail("the X server's Composite is older than 0.2");
    // Damage is optional: without it captures still work, but redirect() has no way to wait for
    // the redrawing.
    const xcb_query_extension_reply_t* dmg = xcb_get_extension_data((*d)->c, &xcb_damage_id);
    damage_ = dmg && dmg->present;
    if (damage_) {
      XcbReply<xcb_damage_query_version_reply_t> dv(
          xcb_damage_query_version_reply((*d)->c, xcb_damage_query_version((*d)->c, 1, 1), nullptr));
      damage_ = dv != nullptr;
      // The server assigns extension event numbers, so the code to compare with is known only at
      // run time.
      damage_event_ = dmg->first_event + XCB_DAMAGE_NOTIFY;
    }
    d_ = std::move(*d);
    display_ = name;
    return {};
  }

  // Redirecting gives the window a fresh pixmap, with what the screen showed at the window's
  // place, and asks the client to draw all of it again: the picture is taken once that drawing
  // has settled (no change for a moment), or after a second at the latest.
  Result<void> redirect(std::uint32_t id) {
    xcb_connection_t* c = d_->c;
    xcb_damage_damage_t damage = 0;
    // Watching starts before the redirection, so that the drawing it causes cannot slip by
    // unnoticed.
    if (damage_) {
      damage = xcb_generate_id(c);
      xcb_damage_create(c, damage, id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    xcb_generic_error_t* err =
        xcb_request_check(c, xcb_composite_redirect_window_checked(c, id, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    // BadAccess: a compositing manager redirects the window already, and its pixmap is current.
    const bool fresh = !err;
    const int code = err ? err->error_code : 0;
    std::free(err);
    // Access errors fall through and the window is recorded like one redirected here; other errors
    // end the attempt. The watcher is destroyed on every path, because this connection lives on
    // and would keep it on the server.
    if (!fresh && code != XCB_ACCESS) {
      if (damage) xcb_damage_destroy(c, damage);
      xcb_flush(c);
      return fail(fmt::format("window capture: cannot redirect the window (X error {})", code));
    }
    if (damage) {
      if (fresh) wait_for_drawing(damage);
      xcb_damage_destroy(c, damage);
      xcb_flush(c);
    }
    // Recorded only after success, so a failed window goes through the redirection again at its
    // next capture.
    redirected_.insert(id);
    return {};
  }

  // Returns once drawing has paused for 80 ms or a second has passed. With drawing at 30 and 60 ms
  // it returns at about 140 ms; a window that draws nothing, or never stops, takes the full
  // second.
  void wait_for_drawing(xcb_damage_damage_t damage) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    xcb_connection_t* c = d_->c;
    const auto start = Clock::now();
    const auto deadline = start + 1000ms;
    // The zero time point means that nothing has been drawn so far, which keeps an idle start from
    // counting as settled.
    auto last = Clock::time_point{};
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        // The top bit marks events sent by other clients and is masked off before comparing.
        if ((ev->response_type & 0x7f) == damage_event_) {
          last = Clock::now();
          // At this report level an event comes only when the damaged area turns from empty to
          // non-empty. Without emptying it here, later drawing would go unreported and the wait
          // would end too early.
          xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
        }
        std::free(ev);
      }
      // The subtract requests must leave the output buffer before the poll below, or the server
      // would not report further drawing.
      xcb_flush(c);
      const auto now = Clock::now();
      if (now >= deadline) return;
      // Settled: something was drawn and nothing more for 80 ms.
      if (last != Clock::time_point{} && now - last >= 80ms) return;
      // The short timeout lets the two time limits be checked even when no event arrives; the
      // error test after it ends the loop on a broken connection.
      pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&pfd, 1, 10);
      if (xcb_connection_has_error(c)) return;
    }
  }

  // Size and pixmap are asked for anew at each capture, because a resized or remapped window gets
  // another pixmap and an old name would keep showing the old contents.
  Result<desktop::Image> read(std::uint32_t id) {
    xcb_connection_t* c = d_->c;
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!g) return fail("window capture: no such window");
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t* e = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, id, pixmap))) {
      const int code = e->error_code;
      std::free(e);
      return fail(fmt::format("window capture: the window has no picture of its own (X error {})", code));
    }
    xcb_generic_error_t* err = nullptr;
    XcbReply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, g->width, g->height, ~0u), &err));
    // Frees the name taken above, not the window's own contents. It comes before the reply is
    // tested so that success and failure both release it.
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    if (!img) {
      // A lost connection can leave both reply and error null; the message then shows code 0.
      const int code = err ? err->error_code : 0;
      std::free(err);
      return fail(fmt::format("window capture: cannot read the window's picture (X error {})", code));
    }
    return to_rgba(img.get(), g->width, g->height);
  }

  // True colour of 24 or 32 bits in 32-bit pixels, the server's byte order.
  Result<desktop::Image> to_rgba(xcb_get_image_reply_t* img, std::uint32_t w, std::uint32_t h) const {
    const xcb_setup_t* setup = xcb_get_setup(d_->c);
    int bpp = 0, pad = 32;
    // Pixel size and row padding depend on the depth and are announced by the server. A depth that
    // is not listed leaves bpp at 0 and is refused below.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
      if (f.data->depth == img->depth) bpp = f.data->bits_per_pixel, pad = f.data->scanline_pad;
    }
    if (bpp != 32 || (img->depth != 24 && img->depth != 32)) {
      return fail(fmt::format("window capture: unsupported window depth {}", static_cast<int>(img->depth)));
    }
    // Rounds a row up to whole padding units, in bytes. Five pixels of 32 bits take 20 bytes with
    // 32-bit padding but 24 with 64-bit padding.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + pad - 1) / pad) * pad / 8;
    const std::uint8_t* data = xcb_get_image_data(img);
    // Checked before the copy, which reads h rows of stride bytes without further tests.
    if (static_cast<std::size_t>(xcb_get_image_data_length(img)) < stride * h) {
      return fail("window capture: short picture from the X server");
    }
    // Least significant byte first, a pixel lies in memory as blue, green, red, spare; the other
    // way round it is spare, red, green, blue.
    const bool lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    desktop::Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::uint8_t* o = out.rgba.data();
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* p = data + y * stride;
      for (std::uint32_t x = 0; x < w; ++x, p += 4, o += 4) {
        o[0] = lsb ? p[2] : p[1];
        o[1] = lsb ? p[1] : p[2];
        o[2] = lsb ? p[0] : p[3];
        // The fourth byte carries no defined alpha at depth 24, so the result is made opaque for
        // both depths.
        o[3] = 255;
      }
    }
    return out;
  }

  // Guards all the members below; capture() is the one public way to them and takes it first.
  std::mutex mu_;
  std::unique_ptr<Display> d_;
  std::string display_;
  bool damage_ = false;
  std::uint8_t damage_event_ = 0;
  // Window ids redirected through the current d_. They mean nothing on another connection.
  std::set<std::uint32_t> redirected_;
};

// Listing and raising open a connection of their own for each call and close it on return;
// captures go through the shared OffscreenPixels first.
class X11Windows final : public WindowSystem {
 public:
  Result<std::vector<WindowRecord>> list() override {
    auto d = open_display();
    if (!d) return fail("window list: " + d.error());
    xcb_connection_t* c = (*d)->c;
    const xcb_window_t root = (*d)->screen->root;
    Atoms a = atoms(c);
    std::vector<xcb_window_t> ids;
    // With format 32, value_len counts window ids, not bytes. A missing or empty list leads to the
    // root's children instead.
    if (auto r = property(c, root, a.client_list, XCB_ATOM_WINDOW); r && r->format == 32 && r->value_len > 0) {
      auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
      ids.assign(v, v + r->value_len);
    } else {
      XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
      if (!tree) return fail("window list: cannot read the root window's children");
      auto* v = xcb_query_tree_children(tree.get());
      ids.assign(v, v + xcb_query_tree_children_length(tree.get()));
    }
    std::vector<WindowRecord> out;
    // Windows can close while the list is read. A failed query then leaves that field unset, and
    // the other windows are still listed.
    for (xcb_window_t id : ids) {
      WindowRecord w;
      w.id = id;
      if (auto cls = text_property(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        std::size_t start = 0;
        // Splits at the NULs: "chromium\0Chromium\0" has 18 bytes, giving pieces at 0 to 8 and 9
        // to 17, and start = 18 ends the loop. A missing final NUL is accepted.
        while (start < cls->size()) {
          auto end = cls->find('\0', start);
          if (end == std::string::npos) end = cls->size();
          w.wm_class.push_back(cls->substr(start, end - start));
          start = end + 1;
        }
      }
      w.title = text_property(c, id, a.wm_name, a.utf8);
      if (!w.title) w.title = text_property(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
      XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
      if (g) {
        w.width = g->width;
        w.height = g->height;
      }
      XcbReply<xcb_get_window_attributes_reply_t> attrs(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
      // A window counts as minimised when it is not viewable or when its state list contains the
      // hidden atom, since a hidden window may stay mapped.
      bool minimised = attrs && attrs->map_state != XCB_MAP_STATE_VIEWABLE;
      if (auto st = property(c, id, a.net_state, XCB_ATOM_ATOM); st && st->format == 32) {
        auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(st.get()));
        for (std::uint32_t i = 0; i < st->value_len; ++i) minimised = minimised || v[i] == a.hidden;
      }
      // Left unset when the attributes could not be read, so that unknown is not taken for visible
      // or minimised.
      if (attrs) w.minimised = minimised;
      out.push_back(std::move(w));
    }
    return out;
  }

  // Tries the window's own pixels first. Any failure there leads to the screen rectangle, which
  // shows whatever covers the window, and the first error is dropped.
  Result<desktop::Image> capture(std::uint32_t id) override {
    auto own = OffscreenPixels::instance().capture(id);
    if (own) return own;
    auto d = open_display();
    if (!d) return fail("window capture: " + d.error());
    xcb_connection_t* c = (*d)->c;
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!g) return fail("window capture: no such window");
    XcbReply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, (*d)->screen->root, 0, 0), nullptr));
    if (!at) return fail("window capture: cannot place the window");
    // Only the part of the window on the screen is taken.
    std::int32_t x = at->dst_x, y = at->dst_y;
    std::int32_t w = g->width, h = g->height;
    // Cuts off what lies left of or above the screen, then beyond its far edges. At x = -30 a
    // width of 200 becomes 170 from x = 0; at x = 1200 on a 1280-wide screen it becomes 80.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min<std::int32_t>(w, (*d)->screen->width_in_pixels - x);
    h = std::min<std::int32_t>(h, (*d)->screen->height_in_pixels - y);
    // Must precede the casts below, which would turn a negative size into a huge one.
    if (w <= 0 || h <= 0) return fail("window capture: the window is off the screen");
    auto image = desktop::capture_rect(x, y, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!image) return fail("window capture: " + image.error());
    return image;
  }

  // Success means that the requests were sent. Neither is checked, so an unknown window id is not
  // reported.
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
    xcb_send_event(c, 0, (*d)->screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // The connection closes on return, and requests still in the buffer would be lost.
    xcb_flush(c);
    return {};
  }

 private:
  static Atoms atoms(xcb_connection_t* c) {
    return {atom(c, "_NET_CLIENT_LIST"),  atom(c, "_NET_WM_NAME"),  atom(c, "UTF8_STRING"),
            atom(c, "WM_STATE"),          atom(c, "_NET_WM_STATE"), atom(c, "_NET_WM_STATE_HIDDEN"),
            atom(c, "_NET_ACTIVE_WINDOW")};
  }
};

}  // namespace

// The returned object has no state of its own; captures made through several of them share one
// connection and one lock.
std::unique_ptr<WindowSystem> x11_windows() { return std::make_unique<X11Windows>(); }

}  // namespace korvane::chrome
