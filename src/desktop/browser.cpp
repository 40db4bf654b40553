#include "desktop/browser.hpp"

#include <png.h>

#include <cmath>
#include <csetjmp>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "desktop/url.hpp"

namespace korvane::desktop::browser {

namespace {

constexpr std::string_view kLabel = "korvane-browser";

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

double at_least_min(double v) { return std::isnan(v) || v < kMinSize ? kMinSize : v; }

State& state() {
  static State s;
  return s;
}

Result<void> open(State& st, Webviews& shell, const Emit& emit, std::string_view url, Bounds b) {
  auto address = web_address(url);
  if (!address) return std::unexpected(address.error());
  st.active.store(true);
  {
    std::lock_guard lock(st.mu);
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
  options.bounds = Bounds{b.x, b.y, at_least_min(b.w), at_least_min(b.h)};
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

void hide(State& st) {
  std::lock_guard lock(st.mu);
  if (ChildWebview* v = held(st)) (void)v->hide();
}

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
  st.active.store(false);
  std::lock_guard lock(st.mu);
  std::shared_ptr<ChildWebview> v = std::move(st.view);
  st.view.reset();
  if (v) {
    (void)v->hide();
    (void)v->close();
  }
}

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
  c.left = static_cast<std::uint32_t>(clamp(px(b.x), 0, w - 1));
  c.top = static_cast<std::uint32_t>(clamp(px(b.y), 0, h - 1));
  c.width = static_cast<std::uint32_t>(clamp(px(b.w), 1, w - c.left));
  c.height = static_cast<std::uint32_t>(clamp(px(b.h), 1, h - c.top));
  return c;
}

namespace {
struct PngOut {
  std::string bytes;
  std::string error;
};
void png_write(png_structp p, png_bytep data, png_size_t n) {
  static_cast<PngOut*>(png_get_io_ptr(p))->bytes.append(reinterpret_cast<const char*>(data), n);
}
void png_flush(png_structp) {}
void png_error_fn(png_structp p, png_const_charp msg) {
  static_cast<PngOut*>(png_get_error_ptr(p))->error = msg ? msg : "png error";
  png_longjmp(p, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}
}  // namespace

Result<std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  PngOut out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, png_error_fn, png_warning_fn);
  if (!p) return fail("cannot create the PNG writer");
  png_infop info = png_create_info_struct(p);
  if (!info) {
    png_destroy_write_struct(&p, nullptr);
    return fail("cannot create the PNG writer");
  }
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return fail(out.error);
  }
  png_set_write_fn(p, &out, png_write, png_flush);
  // Snapshots are taken often and thrown away soon: speed over size.
  png_set_compression_level(p, 1);
  png_set_filter(p, 0, PNG_FILTER_SUB);
  png_set_IHDR(p, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(p, const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * width * 4));
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return std::move(out.bytes);
}

Result<std::string> snapshot_blocking(Webviews& shell, Bounds b, double dpr) {
  auto image = shell.capture_window();
  if (!image) return std::unexpected(image.error());
  if (image->width == 0 || image->height == 0) return fail("capture_window: the window image is empty");
  if (image->rgba.size() < static_cast<std::size_t>(image->width) * image->height * 4)
    return fail("capture_window: the window image is short");
  Crop c = crop_for(b, dpr, image->width, image->height);
  std::vector<std::uint8_t> cut(static_cast<std::size_t>(c.width) * c.height * 4);
  for (std::uint32_t row = 0; row < c.height; ++row) {
    const std::uint8_t* from = image->rgba.data() + (static_cast<std::size_t>(c.top + row) * image->width + c.left) * 4;
    std::copy(from, from + static_cast<std::size_t>(c.width) * 4, cut.data() + static_cast<std::size_t>(row) * c.width * 4);
  }
  auto png = encode_png(cut.data(), c.width, c.height);
  if (!png) return fail("png encode: " + png.error());
  return "data:image/png;base64," + base64::encode(*png);
}

}  // namespace korvane::desktop::browser
