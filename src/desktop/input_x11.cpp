// XTest input: pointer motion and buttons as fake device events on the root window, keys by
// keycode from the server's keyboard mapping, and text through spare keycodes remapped to each
// character's keysym, so that any character types whatever the layout.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "desktop/x11_impl.hpp"
#include "desktop/xcb_reply.hpp"

namespace korvane::desktop::x11 {
namespace {

constexpr std::uint32_t kShiftKeysym = 0xffe1;
constexpr std::uint32_t kFirstUnicodeKeysym = 0x01000100;

std::uint8_t button_number(Button b) {
  switch (b) {
    case Button::Left:
      return 1;
    case Button::Middle:
      return 2;
    case Button::Right:
      return 3;
    case Button::WheelUp:
      return 4;
    case Button::WheelDown:
      return 5;
    case Button::WheelLeft:
      return 6;
    case Button::WheelRight:
      return 7;
  }
  return 1;
}

// The keysym that enters one character: the Latin-1 keysyms are the code points themselves,
// every other character has its Unicode keysym.
std::uint32_t char_keysym(char32_t c) {
  if (c == U'\n' || c == U'\r') return 0xff0d;
  if (c == U'\t') return 0xff09;
  if (c == 0x08) return 0xff08;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<std::uint32_t>(c);
  return 0x01000000u + static_cast<std::uint32_t>(c);
}

class XTestDevice final : public InputDevice {
 public:
  static Result<std::unique_ptr<InputDevice>> open() {
    auto conn = Connection::open();
    if (!conn) return fail(conn.error());
    auto device = std::unique_ptr<XTestDevice>(new XTestDevice(std::move(*conn)));
    if (auto r = device->init(); !r) return fail(r.error());
    return std::unique_ptr<InputDevice>(std::move(device));
  }

  ~XTestDevice() override { (void)flush_checks(); }

  Result<void> move_to(Point p) override {
    const double px = origin_x_ + std::round(p.x * scale_);
    const double py = origin_y_ + std::round(p.y * scale_);
    // XTest carries 16-bit positions: a point off the screen would wrap around to another one.
    if (px < 0 || py < 0 || px >= conn_->screen_width() || py >= conn_->screen_height()) {
      return fail(fmt::format("({}, {}) is outside the screen ({}x{} pixels)", p.x, p.y, conn_->screen_width(),
                              conn_->screen_height()));
    }
    const auto tx = static_cast<std::int16_t>(px), ty = static_cast<std::int16_t>(py);
    // The first fake motion of a session has been seen to leave the pointer where it was (the
    // screen's centre on fresh Xvfb servers). The server applies fake input before it answers
    // the next request, so one query tells whether the pointer got there, and the motion is
    // sent again, twice at most, when it did not.
    for (int attempt = 0;; ++attempt) {
      send(XCB_MOTION_NOTIFY, 0, tx, ty);
      if (auto r = flush_checks(); !r) return r;
      auto at = root_pointer();
      if (!at) return fail(at.error());
      if ((at->first == tx && at->second == ty) || attempt == 2) break;
    }
    return ok();
  }

  Result<void> button(Button b, bool down) override {
    send(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button_number(b), 0, 0);
    return flush_checks();
  }

  Result<void> key(std::uint32_t keysym, bool down) override {
    std::uint8_t code = 0;
    if (!down) {
      if (auto it = pressed_.find(keysym); it != pressed_.end()) code = it->second;
    }
    if (!code) {
      auto found = keycode_for(keysym);
      if (!found) return fail(found.error());
      code = found->first;
    }
    if (down) pressed_[keysym] = code;
    else pressed_.erase(keysym);
    send(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, 0, 0);
    return flush_checks();
  }

  Result<void> text(std::u32string_view text) override {
    for (char32_t c : text) {
      const std::uint32_t keysym = char_keysym(c);
      auto found = keycode_for(keysym);
      if (!found) return fail(found.error());
      const auto [code, shifted] = *found;
      std::uint8_t shift_code = 0;
      if (shifted) {
        auto s = keycode_for(kShiftKeysym);
        if (!s) return fail(s.error());
        shift_code = s->first;
        send(XCB_KEY_PRESS, shift_code, 0, 0);
      }
      send(XCB_KEY_PRESS, code, 0, 0);
      send(XCB_KEY_RELEASE, code, 0, 0);
      if (shifted) send(XCB_KEY_RELEASE, shift_code, 0, 0);
      if (checks_.size() >= 256) {
        if (auto r = flush_checks(); !r) return r;
      }
    }
    return flush_checks();
  }

  Result<Point> pointer() override {
    auto at = root_pointer();
    if (!at) return fail(at.error());
    return Point{static_cast<std::int32_t>(std::lround((at->first - origin_x_) / scale_)),
                 static_cast<std::int32_t>(std::lround((at->second - origin_y_) / scale_))};
  }

 private:
  explicit XTestDevice(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

  Result<void> init() {
    xcb_connection_t* c = conn_->impl().c;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
    if (!ext || !ext->present) return fail("XTest extension missing");
    if (auto monitors = conn_->monitors(); monitors) {
      if (auto primary = choose_primary(*monitors); primary) {
        origin_x_ = primary->x;
        origin_y_ = primary->y;
      }
    }
    if (auto s = scale_query(); s && std::isfinite(*s) && *s > 0) scale_ = *s;
    return load_mapping();
  }

  Result<void> load_mapping() {
    xcb_connection_t* c = conn_->impl().c;
    const xcb_setup_t* setup = xcb_get_setup(c);
    min_code_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_generic_error_t* err = nullptr;
    const XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, min_code_, static_cast<std::uint8_t>(count)), &err));
    if (!reply) {
      std::free(err);
      return fail("cannot read the keyboard mapping");
    }
    per_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    keysyms_.assign(syms, syms + static_cast<std::size_t>(count) * per_);
    spares_.clear();
    for (int k = 0; k < count; ++k) {
      // Unused keycodes, and keycodes an earlier text entry left on one Unicode keysym (the
      // server may hand back fewer columns than were set, the rest NoSymbol).
      std::uint32_t only = 0;
      bool single = true;
      for (int j = 0; j < per_; ++j) {
        const std::uint32_t s = keysyms_[static_cast<std::size_t>(k) * per_ + j];
        if (s == 0) continue;
        if (only == 0) only = s;
        else if (s != only) single = false;
      }
      if (only == 0 || (single && only >= kFirstUnicodeKeysym)) {
        spares_.push_back(static_cast<std::uint8_t>(min_code_ + k));
      }
    }
    return ok();
  }

  // The keycode that gives the keysym and whether Shift must be held; a spare keycode is mapped
  // to the keysym when the layout has no key for it.
  Result<std::pair<std::uint8_t, bool>> keycode_for(std::uint32_t keysym) {
    const std::size_t codes = per_ ? keysyms_.size() / per_ : 0;
    for (int column = 0; column < std::min(per_, 2); ++column) {
      for (std::size_t k = 0; k < codes; ++k) {
        if (keysyms_[k * per_ + column] == keysym)
          return std::pair{static_cast<std::uint8_t>(min_code_ + k), column == 1};
      }
    }
    if (spares_.empty()) return fail(fmt::format("no keycode for keysym 0x{:x}", keysym));
    if (next_spare_ == spares_.size()) {
      // Every spare keycode carries a character typed just now; clients look the mapping up
      // when the key event reaches them, so give them a moment before remapping.
      if (auto r = flush_checks(); !r) return fail(r.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      next_spare_ = 0;
    }
    const std::uint8_t code = spares_[next_spare_++];
    std::vector<xcb_keysym_t> column(per_, keysym);
    xcb_connection_t* c = conn_->impl().c;
    checks_.push_back(xcb_change_keyboard_mapping_checked(c, 1, code, static_cast<std::uint8_t>(per_), column.data()));
    for (int j = 0; j < per_; ++j) keysyms_[static_cast<std::size_t>(code - min_code_) * per_ + j] = keysym;
    return std::pair{code, false};
  }

  // The pointer's position in pixels of the root window.
  Result<std::pair<std::int16_t, std::int16_t>> root_pointer() {
    xcb_connection_t* c = conn_->impl().c;
    xcb_generic_error_t* err = nullptr;
    const XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, conn_->impl().screen->root), &err));
    if (!reply) {
      std::string text = err ? fmt::format("X error {}", static_cast<int>(err->error_code)) : "no reply";
      std::free(err);
      return fail(text);
    }
    return std::pair<std::int16_t, std::int16_t>{reply->root_x, reply->root_y};
  }

  void send(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_connection_t* c = conn_->impl().c;
    checks_.push_back(
        xcb_test_fake_input_checked(c, type, detail, XCB_CURRENT_TIME, conn_->impl().screen->root, x, y, 0));
  }

  Result<void> flush_checks() {
    xcb_connection_t* c = conn_->impl().c;
    std::string first_error;
    for (const xcb_void_cookie_t& cookie : checks_) {
      if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
        if (first_error.empty()) first_error = fmt::format("X error {}", static_cast<int>(e->error_code));
        std::free(e);
      }
    }
    checks_.clear();
    if (xcb_connection_has_error(c)) return fail("connection to the X server lost");
    if (!first_error.empty()) return fail(first_error);
    return ok();
  }

  std::unique_ptr<Connection> conn_;
  double origin_x_ = 0, origin_y_ = 0, scale_ = 1.0;
  std::uint8_t min_code_ = 8;
  int per_ = 0;
  std::vector<std::uint32_t> keysyms_;
  std::vector<std::uint8_t> spares_;
  std::size_t next_spare_ = 0;
  std::map<std::uint32_t, std::uint8_t> pressed_;
  std::vector<xcb_void_cookie_t> checks_;
};

}  // namespace

Result<std::unique_ptr<InputDevice>> open_input_device() { return XTestDevice::open(); }

}  // namespace korvane::desktop::x11
