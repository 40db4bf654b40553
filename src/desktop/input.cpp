/*
 * Turns mouse, keyboard, scroll and text requests into a series of down, up and move events on an
 * input device and reports the outcome as JSON. An operation runs its steps as a lambda inside
 * with_context, which opens a fresh InputContext, and the first failing step ends it with an error
 * naming that step. The context records presses and forgets them once a release succeeds, so its
 * destructor can let go of whatever an early return left down. The only state shared between calls
 * is the device factory pointer.
 */
#include "desktop/input.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "base/text.hpp"
#include "desktop/x11.hpp"

namespace korvane::desktop {
namespace {

// X keysyms of the keys the combinations name.
constexpr std::uint32_t kControl = 0xffe3, kShift = 0xffe1, kAlt = 0xffe9;

// A wheel amount beyond this is posted as this many ticks: X11 wheel events are one button
// click per tick, and an agent's 2^31 must not keep the input stream busy for hours.
constexpr std::int64_t kMaxWheelTicks = 1000;

// Atomic because operations may read it on one thread while another replaces it. Null selects the
// X11 device.
std::atomic<DeviceFactory> g_factory{nullptr};

// Lowercases code point by code point, so letters outside ASCII are folded too. The loop has no
// increment of its own: decode_one moves pos forward.
std::string lower(std::string_view s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) {
    text::append_utf8(out,
                      static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(text::decode_one(s, pos)))));
  }
  return out;
}

std::u32string scalars(std::string_view s) {
  std::u32string out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(text::decode_one(s, pos));
  return out;
}

// Rounds to the nearest integer and saturates at the int32 limits. NaN has to be caught first,
// because clamp would let it through and converting it to an integer is undefined behaviour.
std::int32_t round_clamped(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  return static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// The context lives in this frame, so its destructor runs after the body has built its result and
// before the caller sees it. When no context can be opened the body never runs.
Result<json::Value> with_context(const std::function<Result<json::Value>(InputContext&)>& body) {
  auto ctx = input_context();
  if (!ctx) return fail(ctx.error());
  return body(**ctx);
}

// Builds the error of a failed step: the lead-in, then the device's own text. Call it only with a
// result that holds an error.
template <class R>
std::unexpected<std::string> lead(const char* lead_in, const R& r) {
  return std::unexpected(std::string(lead_in) + r.error());
}

// Posts one click per tick and stops at the first failure. A request for 5000 ticks posts 1000;
// zero posts none.
Result<void> wheel(InputContext& ctx, Button b, std::int64_t ticks) {
  ticks = std::min(ticks, kMaxWheelTicks);
  for (std::int64_t i = 0; i < ticks; ++i) {
    if (auto r = ctx.click_button(b); !r) return r;
  }
  return ok();
}

}  // namespace

Button button_named(std::string_view name) {
  if (name == "middle") return Button::Middle;
  if (name == "right") return Button::Right;
  return Button::Left;
}

InputContext::InputContext(std::unique_ptr<InputDevice> device) : device_(std::move(device)) {}

// Failures are ignored, since a destructor has no one to report them to. The device is still
// usable here because members are destroyed only after this body ends.
InputContext::~InputContext() {
  for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) (void)device_->key(*it, false);
  for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it) (void)device_->button(*it, false);
}

Result<void> InputContext::press_button(Button b) {
  auto r = device_->button(b, true);
  // Counted as held also when the press reported a failure: it may have reached the server.
  held_buttons_.push_back(b);
  return r;
}

// Forgets the button only when the device accepted the release. After a failure it stays listed,
// so the destructor tries once more.
Result<void> InputContext::release_button(Button b) {
  auto r = device_->button(b, false);
  if (r) {
    if (auto it = std::find(held_buttons_.rbegin(), held_buttons_.rend(), b); it != held_buttons_.rend()) {
      // A reverse iterator's base() points one element past the one it refers to, so it is
      // advanced first. This erases the most recent press of the button and keeps earlier ones.
      held_buttons_.erase(std::next(it).base());
    }
  }
  return r;
}

// A failed press returns without a release here; the button is already listed as held, so the
// context releases it when it ends.
Result<void> InputContext::click_button(Button b) {
  if (auto r = press_button(b); !r) return r;
  return release_button(b);
}

// The key is recorded even when the press fails, for the same reason as in press_button.
Result<void> InputContext::press_key(std::uint32_t keysym) {
  auto r = device_->key(keysym, true);
  held_keys_.push_back(keysym);
  return r;
}

Result<void> InputContext::release_key(std::uint32_t keysym) {
  auto r = device_->key(keysym, false);
  if (r) {
    if (auto it = std::find(held_keys_.rbegin(), held_keys_.rend(), keysym); it != held_keys_.rend()) {
      held_keys_.erase(std::next(it).base());
    }
  }
  return r;
}

void set_device_factory(DeviceFactory factory) { g_factory.store(factory); }

Result<std::unique_ptr<InputContext>> input_context() {
  // Loaded once, so the null test and the call see the same pointer even if the factory is
  // replaced in between.
  const DeviceFactory factory = g_factory.load();
  auto device = factory ? factory() : x11::open_input_device();
  if (!device) return fail("XTest 初期化失敗(アクセシビリティ権限?): " + device.error());
  return std::make_unique<InputContext>(std::move(*device));
}

// Spaces the points evenly along a straight line, leaving out the start. From (0, 0) to (300, 0)
// the distance 300 / 12 gives 25 steps of 12 points; a 30-point drag would give 2.5 and is raised
// to 8. Differences are taken in double, as two distant int32 coordinates could overflow.
std::vector<Point> drag_steps(Point from, Point to) {
  const double dx = static_cast<double>(to.x) - from.x;
  const double dy = static_cast<double>(to.y) - from.y;
  const double distance = std::sqrt(dx * dx + dy * dy);
  const auto steps = static_cast<int>(std::clamp(distance / 12.0, 8.0, 40.0));
  std::vector<Point> out;
  out.reserve(steps);
  for (int i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    out.push_back({round_clamped(from.x + t * dx), round_clamped(from.y + t * dy)});
  }
  return out;
}

// Expects a lowercased, trimmed part, as key_combo supplies. Zero means the part is not a
// modifier.
std::uint32_t combo_modifier(const std::string& part) {
  if (part == "cmd" || part == "meta" || part == "super") return kControl;
  if (part == "ctrl" || part == "control") return kControl;
  if (part == "shift") return kShift;
  if (part == "alt" || part == "option") return kAlt;
  return 0;
}

ComboKey combo_key(const std::string& part) {
  static const std::pair<const char*, std::uint32_t> kNamed[] = {
      {"up", 0xff52},     {"down", 0xff54},  {"left", 0xff51},   {"right", 0xff53},
      {"tab", 0xff09},    {"esc", 0xff1b},   {"escape", 0xff1b}, {"enter", 0xff0d},
      {"return", 0xff0d}, {"space", 0x0020}, {"delete", 0xffff}, {"backspace", 0xff08},
  };
  for (const auto& [name, keysym] : kNamed) {
    if (part == name) return {keysym, {}};
  }
  // Named keys are handled above, so what remains must be exactly one code point. An empty part or
  // a longer name such as "f5" ends in the error.
  const std::u32string chars = scalars(part);
  if (chars.size() != 1) return {0, "未知のキー: " + part};
  char32_t c = chars[0];
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  // Only characters typed without Shift are accepted, because no modifier is added here: "="
  // passes, "!" does not.
  const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::u32string_view(U"',-./;=[\\]`").find(c) != std::u32string_view::npos;
  if (!allowed) return {0, "キー '" + part + "' はキーコードに変換できない (文字入力は type_text を使う)"};
  // On the US layout these keys' unshifted keysyms are their ASCII codes.
  return {static_cast<std::uint32_t>(c), {}};
}

Result<json::Value> move_mouse(std::int32_t x, std::int32_t y) {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    if (auto r = ctx.move_to({x, y}); !r) return lead("move_mouse: ", r);
    return json::Value{{"ok", true}, {"x", x}, {"y", y}};
  });
}

Result<json::Value> click(std::int32_t x, std::int32_t y, const std::string& button) {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    if (auto r = ctx.move_to({x, y}); !r) return lead("move: ", r);
    if (auto r = ctx.click_button(button_named(button)); !r) return lead("click: ", r);
    // Echoes the caller's text, even when button_named fell back to the left button for it.
    return json::Value{{"button", button}, {"ok", true}, {"x", x}, {"y", y}};
  });
}

Result<json::Value> double_click(std::int32_t x, std::int32_t y) {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    if (auto r = ctx.move_to({x, y}); !r) return lead("move: ", r);
    // Back to back in one context: the two clicks fall within any double-click interval.
    if (auto r = ctx.click_button(Button::Left); !r) return lead("click1: ", r);
    if (auto r = ctx.click_button(Button::Left); !r) return lead("click2: ", r);
    return json::Value{{"ok", true}, {"x", x}, {"y", y}};
  });
}

Result<json::Value> drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                         const std::string& button) {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    const Button b = button_named(button);
    if (auto r = ctx.move_to({x1, y1}); !r) return lead("move start: ", r);
    // From here on a failure leaves the button to the context, which releases it on return.
    if (auto r = ctx.press_button(b); !r) return lead("press: ", r);
    const std::vector<Point> steps = drag_steps({x1, y1}, {x2, y2});
    for (const Point& p : steps) {
      if (auto r = ctx.move_to(p); !r) return lead("move step: ", r);
      // Paces the movement: 8 to 40 steps take at least 64 to 320 ms. The pause also follows the
      // last step, so the pointer rests on the target before the release.
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    if (auto r = ctx.release_button(b); !r) return lead("release: ", r);
    return json::Value{{"from", {x1, y1}}, {"ok", true}, {"steps", steps.size()}, {"to", {x2, y2}}};
  });
}

Result<json::Value> scroll(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy) {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    if (auto r = ctx.move_to({x, y}); !r) return lead("move: ", r);
    // Widened before taking the absolute value, because the magnitude of the smallest int32 does
    // not fit in 32 bits.
    const auto ticks = [](std::int32_t v) { return std::abs(static_cast<std::int64_t>(v)); };
    if (dx != 0) {
      if (auto r = wheel(ctx, dx > 0 ? Button::WheelRight : Button::WheelLeft, ticks(dx)); !r)
        return lead("scroll x: ", r);
    }
    if (dy != 0) {
      // A positive amount scrolls down, towards the end of a document.
      if (auto r = wheel(ctx, dy > 0 ? Button::WheelDown : Button::WheelUp, ticks(dy)); !r)
        return lead("scroll y: ", r);
    }
    return json::Value{{"ok", true}};
  });
}

Result<json::Value> type_text(const std::string& text) {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    const std::u32string chars = scalars(text);
    if (!chars.empty()) {
      if (auto r = ctx.text(chars); !r) return lead("type: ", r);
    }
    // Counts code points, not bytes. Empty text reports 0 without calling the device's text entry.
    return json::Value{{"ok", true}, {"typed", chars.size()}};
  });
}

// Splits at "+", holds the leading parts as modifiers and taps the last one. "Ctrl+Shift+T"
// presses Control, Shift and t, then releases t, Shift and Control.
Result<json::Value> key_combo(const std::string& combo) {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    std::vector<std::string> parts;
    // At least one part is always pushed, so parts.back() below is valid even for an empty
    // combination. "ctrl+" yields an empty last part, which combo_key rejects.
    for (std::size_t start = 0;;) {
      const std::size_t plus = combo.find('+', start);
      const std::string_view piece =
          std::string_view(combo).substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      parts.push_back(lower(text::trim(piece)));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    std::vector<std::uint32_t> pressed;
    // Modifiers go down as they are recognised, so an unknown later part is found with earlier
    // ones already held. Returning the error is enough, since the context releases them.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::uint32_t keysym = combo_modifier(parts[i]);
      if (!keysym) return fail("未知の修飾キー: " + parts[i]);
      if (auto r = ctx.press_key(keysym); !r) return lead("mod press: ", r);
      pressed.push_back(keysym);
    }
    const ComboKey key = combo_key(parts.back());
    if (!key.error.empty()) return fail(key.error);
    if (auto r = ctx.press_key(key.keysym); !r) return lead("key: ", r);
    if (auto r = ctx.release_key(key.keysym); !r) return lead("key: ", r);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
      if (auto r = ctx.release_key(*it); !r) return lead("mod release: ", r);
    }
    return json::Value{{"combo", combo}, {"ok", true}};
  });
}

Result<json::Value> select_text(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return drag(x1, y1, x2, y2, "left");
}

Result<json::Value> cursor_location() {
  return with_context([&](InputContext& ctx) -> Result<json::Value> {
    auto p = ctx.pointer();
    if (!p) return lead("location: ", p);
    return json::Value{{"x", p->x}, {"y", p->y}};
  });
}

// Opens a device just to see whether that succeeds and drops it at once, without pressing or
// moving anything.
bool accessibility_granted() {
  const DeviceFactory factory = g_factory.load();
  return (factory ? factory() : x11::open_input_device()).has_value();
}

}  // namespace korvane::desktop
