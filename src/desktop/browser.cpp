/*
 * Drives a single child webview kept in a shared slot and cuts PNG snapshots out of the window's
 * picture. Addresses are checked before the slot is touched, and a held view is used under the
 * state's mutex. The first open builds the view and stores it, later opens reuse it, and the other
 * commands leave an empty slot alone. Snapshots take no part in that state: they capture the whole
 * window, turn the page bounds into a pixel crop and encode the copied rows.
 */
#include "desktop/browser.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "desktop/image.hpp"
#include "desktop/url.hpp"

namespace korvane::desktop::browser {

namespace {

constexpr std::string_view kLabel = "korvane-browser";

// Open and navigate both come through here, so a refused address reads the same from either, with
// "url: " in front.
Result<std::string> web_address(std::string_view url) {
  auto parsed = parse_address(url, kWebSchemes);
  if (!parsed) return fail("url: " + parsed.error());
  return parsed;
}

void place(ChildWebview& v, Bounds b) {
  (void)v.set_position(b.x, b.y);
  (void)v.set_size(at_least_min(b.w), at_least_min(b.h));
}

// The view in the slot, or null; the caller holds the lock while it uses it.
ChildWebview* held(State& st) { return st.view.get(); }

}  // namespace

// NaN needs its own test because `v < kMinSize` is false for it. 30 gives 80, 200 stays 200.
double at_least_min(double v) { return std::isnan(v) || v < kMinSize ? kMinSize : v; }

State& state() {
  static State s;
  return s;
}

Result<void> open(State& st, Webviews& shell, const Emit& emit, std::string_view url, Bounds b) {
  auto address = web_address(url);
  if (!address) return std::unexpected(address.error());
  // A refused address has already returned, so it changes neither the flag nor the page on show.
  st.active.store(true);
  {
    std::lock_guard lock(st.mu);
    // A view that hide put away is still in the slot, so it is moved, navigated and shown again
    // rather than rebuilt.
    if (ChildWebview* v = held(st)) {
      place(*v, b);
      (void)v->navigate(*address);
      (void)v->show();
      return {};
    }
  }
  // The slot stays unlocked while the webview is built.
  if (!shell.has_main_window()) return fail("main window not found");
  ChildOptions options;
  options.label = std::string(kLabel);
  options.url = *address;
  // A new view does not pass through place, so the minimum size is applied here as well.
  options.bounds = Bounds{b.x, b.y, at_least_min(b.w), at_least_min(b.h)};
  // The emitter is copied into the callback, which can run long after this call and its reference
  // have ended.
  options.on_navigation = [emit](std::string_view to) {
    emit("browser://nav", nlohmann::json{{"url", std::string(to)}}.dump());
  };
  auto view = shell.add_child(std::move(options));
  if (!view) return fail("add_child: " + view.error());
  std::lock_guard lock(st.mu);
  st.view = std::move(*view);
  return {};
}

void show(State& st, Bounds b) {
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) {
    place(*v, b);
    (void)v->show();
  }
}

void set_bounds(State& st, Bounds b) {
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) place(*v, b);
}

// The view stays in the slot with its page, so a later show brings it back without loading.
void hide(State& st) {
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) (void)v->hide();
}

// The address is checked even with no view; a good one on an empty slot counts as success.
Result<void> navigate(State& st, std::string_view url) {
  auto address = web_address(url);
  if (!address) return std::unexpected(address.error());
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) return v->navigate(*address);
  return {};
}

void back(State& st) {
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) (void)v->eval("history.back();");
}

void forward(State& st) {
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) (void)v->eval("history.forward();");
}

void reload(State& st) {
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) (void)v->eval("location.reload();");
}

void close(State& st) {
  // Cleared before the lock is requested, so a reader of the flag need not wait for the slot to be
  // free.
  st.active.store(false);
  std::lock_guard lock(st.mu);
  close_child(st.view);
}

// Needs an image of at least 1 x 1: for a width of 0 the upper limit w - 1 would be negative,
// which cannot be cast to unsigned. With dpr 2 and an image 1920 wide, x 950 and w 100 give left
// 1900 and a width of 200 cut to 20.
Crop crop_for(Bounds b, double dpr, std::uint32_t width, std::uint32_t height) {
  const double s = dpr > 0 ? dpr : 1.0;  // also 1 for a NaN dpr: the comparison is false
  // Halves away from zero; NaN gives 0 and the huge values are held to the image below.
  auto px = [s](double v) -> double {
    double r = std::round(v * s);
    return std::isnan(r) ? 0.0 : r;
  };
  auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  const double w = width, h = height;
  Crop c;
  // Stopping at the last column leaves at least one pixel for the width below, which is limited by
  // what remains right of `left`.
  c.left = static_cast<std::uint32_t>(clamp(px(b.x), 0, w - 1));
  c.top = static_cast<std::uint32_t>(clamp(px(b.y), 0, h - 1));
  c.width = static_cast<std::uint32_t>(clamp(px(b.w), 1, w - c.left));
  c.height = static_cast<std::uint32_t>(clamp(px(b.h), 1, h - c.top));
  return c;
}

Result<std::string> snapshot_blocking(Webviews& shell, Bounds b, double dpr) {
  auto image = shell.capture_window();
  if (!image) return std::unexpected(image.error());
  if (image->width == 0 || image->height == 0) return fail("capture_window: the window image is empty");
  // The row copies below rely on this length. Widening before the multiplication keeps the product
  // out of 32-bit arithmetic.
  if (image->rgba.size() < static_cast<std::size_t>(image->width) * image->height * 4)
    return fail("capture_window: the window image is short");
  Crop c = crop_for(b, dpr, image->width, image->height);
  Image cut;
  cut.width = c.width;
  cut.height = c.height;
  cut.rgba.resize(static_cast<std::size_t>(c.width) * c.height * 4);
  for (std::uint32_t row = 0; row < c.height; ++row) {
    const std::uint8_t* from = image->rgba.data() + (static_cast<std::size_t>(c.top + row) * image->width + c.left) * 4;
    std::copy(from, from + static_cast<std::size_t>(c.width) * 4,
              cut.rgba.data() + static_cast<std::size_t>(row) * c.width * 4);
  }
  // Snapshots are taken often and thrown away soon: the quickest compression.
  auto png = encode_png(cut, true);
  if (!png) return fail("png encode: " + png.error());
  return "data:image/png;base64," + base64::encode(*png);
}

}  // namespace korvane::desktop::browser
