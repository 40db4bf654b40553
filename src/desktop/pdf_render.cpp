#include "desktop/pdf_render.hpp"

#include <png.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/base64.hpp"
#include "base/fs.hpp"

namespace korvane::desktop::pdf_render {

namespace {

constexpr double kMaxSide = 4000.0;

double page_scale(double width, double height) {
  if (2.0 * width > kMaxSide || 2.0 * height > kMaxSide) {
    return std::max(0.5, std::min(kMaxSide / width, kMaxSide / height));
  }
  return 2.0;
}

// poppler reports every syntax fault of a damaged file on standard error; the caller gets our
// own message instead.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

struct PngSink {
  std::string bytes;
  char message[256] = {};
  std::jmp_buf jump;
};

void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.append(reinterpret_cast<const char*>(data), length);
}

void png_fail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "libpng error");
  std::longjmp(sink->jump, 1);
}

void png_warn(png_structp, png_const_charp) {}

// Encodes straight RGBA rows as an 8-bit RGBA PNG. Kept free of objects with destructors
// between setjmp and longjmp: libpng reports its faults by jumping.
bool encode_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, PngSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
  if (!png) {
    std::snprintf(sink.message, sizeof sink.message, "%s", "png_create_write_struct failed");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink.message, sizeof sink.message, "%s", "png_create_info_struct failed");
    return false;
  }
  if (setjmp(sink.jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, png_write_to, nullptr);
  // Page pictures are mostly flat colour: the fastest zlib level already packs them well, and
  // a 4000 × 4000 page stays well under a second.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, rgba + static_cast<std::size_t>(y) * width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The renderer adds the page's own /Rotate to the rotation it is given; handing it the
// complement draws the page unrotated, as the crop box lies in the file.
poppler::rotation_enum undo_page_rotation(poppler::page::orientation_enum orientation) {
  switch (orientation) {
    case poppler::page::portrait:
      return poppler::rotate_0;
    case poppler::page::landscape:
      return poppler::rotate_270;
    case poppler::page::upside_down:
      return poppler::rotate_180;
    case poppler::page::seascape:
      return poppler::rotate_90;
  }
  return poppler::rotate_0;
}

// poppler's argb32 is one native-endian 0xAARRGGBB word per pixel; PNG wants R, G, B, A bytes.
bool to_rgba(const poppler::image& picture, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  if (!picture.is_valid() || picture.format() != poppler::image::format_argb32 ||
      picture.width() != static_cast<int>(width) || picture.height() != static_cast<int>(height)) {
    return false;
  }
  out.resize(static_cast<std::size_t>(width) * height * 4);
  const char* base = picture.const_data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const char* row = base + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.bytes_per_row());
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t argb;
      std::memcpy(&argb, row + static_cast<std::size_t>(x) * 4, 4);
      dst[x * 4 + 0] = static_cast<std::uint8_t>(argb >> 16);
      dst[x * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
      dst[x * 4 + 2] = static_cast<std::uint8_t>(argb);
      dst[x * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> render(const std::string& path, std::uint64_t max_pages) {
  silence_poppler();
  auto bytes = fs::read_file(path);
  if (!bytes) return fail("read " + path + ": " + bytes.error());
  if (bytes->empty()) return fail("空のファイルです");
  // poppler takes the length as an int; a larger file cannot be handed to it at all.
  if (bytes->size() > static_cast<std::size_t>(INT_MAX)) return fail("PDF データプロバイダの作成に失敗");
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
  if (!document || document->is_locked()) return fail("PDF として読めませんでした");

  poppler::page_renderer renderer;
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);

  std::vector<std::string> urls;
  std::vector<std::uint8_t> rgba;
  const std::uint64_t count =
      std::min<std::uint64_t>(max_pages, static_cast<std::uint64_t>(std::max(0, document->pages())));
  for (std::uint64_t index = 0; index < count; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
    if (!page) continue;
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const double bw = std::max(1.0, box.width());
    const double bh = std::max(1.0, box.height());
    const double scale = page_scale(bw, bh);
    const double w = std::ceil(scale * bw);
    const double h = std::ceil(scale * bh);
    // A picture whose buffer cannot exist is left out, as a page that cannot be drawn.
    if (!(w * h * 4.0 < static_cast<double>(INT_MAX))) continue;
    const auto width = static_cast<std::uint32_t>(w);
    const auto height = static_cast<std::uint32_t>(h);
    const poppler::image picture =
        renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale, 0, 0, static_cast<int>(width),
                             static_cast<int>(height), undo_page_rotation(page->orientation()));
    if (!picture.is_valid()) continue;
    if (!to_rgba(picture, width, height, rgba)) return fail("画像バッファの構築に失敗");
    PngSink sink;
    if (!encode_png(rgba.data(), width, height, sink)) return fail(std::string("PNG エンコード失敗: ") + sink.message);
    urls.push_back("data:image/png;base64," + base64::encode(sink.bytes));
  }
  if (urls.empty()) return fail("ページを描画できませんでした");
  return urls;
}

}  // namespace korvane::desktop::pdf_render
