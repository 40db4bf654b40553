/*
 * Loads, scales and saves pictures held in memory as tightly packed 8-bit RGBA. load_image and
 * save_image choose the codec by the file extension; saving encodes fully in memory and then hands
 * the bytes to replace_file_private. The PNG writer and both JPEG paths leave a failed library
 * call by longjmp, so PngSink and JpegError live in the calling function, where the message
 * survives the jump. Both resize functions share triangle_taps and work in two passes, first
 * across the rows, then down the columns.
 */
#include "desktop/image.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

// jpeglib.h wants FILE and size_t declared first.
#include <jpeglib.h>

#include "base/fd.hpp"
#include "base/fs.hpp"

namespace korvane::desktop {
namespace {

// "a/Photo.JPG" gives "jpg"; a name without an extension, which includes ".png" alone, gives an
// empty string. The cast to unsigned char is needed because tolower is undefined for negative char
// values.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// ---- PNG -------------------------------------------------------------------------------------

Result<Image> load_png(const std::string& bytes) {
  // libpng's simplified API returns errors through png.message instead of jumping, so no setjmp is
  // needed here. The version field has to be set before the first call.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string e = png.message;
    png_image_free(&png);
    return fail(e);
  }
  // Set between the two calls: the header has been read, and PNG_IMAGE_SIZE and the decoder both
  // go by this format. Whatever the file's own colour type, the result is 4 bytes a pixel; a 10x5
  // image takes 200.
  png.format = PNG_FORMAT_RGBA;
  Image out{png.width, png.height, {}};
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string e = png.message;
    png_image_free(&png);
    return fail(e);
  }
  return out;
}

struct PngSink {
  std::string bytes;
  char message[256] = {};
  std::jmp_buf jump;
};

void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

// libpng requires that an error handler does not return. The jump lands in write_png's setjmp
// test, which then destroys the structures.
void png_fail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "libpng error");
  std::longjmp(sink->jump, 1);
}

void png_warn(png_structp, png_const_charp) {}

// Kept free of objects with destructors between setjmp and longjmp: libpng reports by jumping.
bool write_png(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height, int channels, bool fast,
               PngSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
  if (!png) {
    std::snprintf(sink.message, sizeof sink.message, "%s", "png_create_write_struct failed");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 on the way in and 1 when png_fail jumps back, so this branch cleans up after
  // both a null info and a later libpng error. An empty sink.message tells the first case from the
  // second.
  if (!info || setjmp(sink.jump)) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!sink.message[0]) std::snprintf(sink.message, sizeof sink.message, "%s", "png_create_info_struct failed");
    return false;
  }
  png_set_write_fn(png, &sink, png_write_to, nullptr);
  if (fast) {
    // Screens are large flat areas with text: the fastest zlib level with the "up" filter
    // packs them well at a fraction of the default's time.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
  }
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<std::uint8_t*>(rows + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: jpeg_fail gets a pointer to mgr and casts it back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default error_exit, which ends the process. The message buffer has the
// JMSG_LENGTH_MAX size that format_message expects.
void jpeg_fail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

bool read_jpeg(const std::string& bytes, Image& out, JpegError& err) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&err.mgr);
  // jpeg_std_error fills in the default handlers, so the override has to follow it; both come
  // before jpeg_create_decompress, which can already report an error.
  err.mgr.error_exit = jpeg_fail;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Chosen after jpeg_read_header, which sets a default, and before jpeg_start_decompress, which
  // fixes the output format.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgba.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool write_jpeg(const Image& image, int quality, unsigned char*& buffer, unsigned long& size, JpegError& err) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // With a null buffer and size 0, libjpeg allocates and grows the output itself. Both are
  // references so that encode_jpeg sees the final pointer and length.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  // The encoder reads the RGBA rows and ignores the fourth byte: alpha is dropped, not blended.
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<std::uint8_t*>(image.rgba.data()) + static_cast<std::size_t>(info.next_scanline) * image.width * 4;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// One axis of the triangle filter: for each output position the source positions it covers and
// their weights; the support widens with the shrink factor so that every source pixel counts.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights per output position, at offset i * max_taps
  std::uint32_t max_taps = 0;
};

// Output pixel i is centred at (i + 0.5) * ratio in source pixels, and weights fall off linearly
// to 0 at `support` on either side. Shrinking 4 to 2 gives ratio 2 and support 2: for i = 0 the
// centre is 1, positions 0, 1 and 2 get 0.75, 0.75 and 0.25, and dividing by 1.75 leaves about
// 0.43, 0.43 and 0.14. Enlarging keeps support at 1, which blends the nearest two pixels.
Taps triangle_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double ratio = static_cast<double>(src) / dst;
  const double support = std::max(1.0, ratio);
  // The window spans at most ceil(2 * support) + 1 positions after both ends are rounded outwards,
  // so this leaves one spare; support 2 gives 6.
  t.max_taps = static_cast<std::uint32_t>(std::ceil(support * 2)) + 2;
  t.first.resize(dst);
  t.count.resize(dst);
  t.weights.assign(static_cast<std::size_t>(dst) * t.max_taps, 0.0f);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    const std::int64_t start = std::max<std::int64_t>(0, lo);
    const std::int64_t end = std::min<std::int64_t>(src, hi);
    double sum = 0;
    std::uint32_t n = 0;
    for (std::int64_t j = start; j < end && n < t.max_taps; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / support));
      t.weights[i * t.max_taps + n] = static_cast<float>(w);
      sum += w;
      ++n;
    }
    if (sum <= 0) {  // a degenerate window: take the nearest pixel
      n = 1;
      t.weights[i * t.max_taps] = 1.0f;
      sum = 1;
    }
    // Makes the weights add up to 1, so a flat area keeps its value, also at the borders where
    // part of the window is cut off.
    for (std::uint32_t k = 0; k < n; ++k)
      t.weights[i * t.max_taps + k] = static_cast<float>(t.weights[i * t.max_taps + k] / sum);
    t.first[i] = static_cast<std::uint32_t>(std::min<std::int64_t>(start, src - 1));
    t.count[i] = n;
  }
  return t;
}

// libtiff reports through handlers that print; collect the last message instead.
thread_local std::string g_tiff_error;
void tiff_error(const char*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_tiff_error = buf;
}

Result<Image> load_tiff(const std::string& path) {
  TIFFSetErrorHandler(tiff_error);
  TIFFSetWarningHandler(nullptr);
  // Otherwise a message left by an earlier failure on this thread could be reported for this file.
  g_tiff_error.clear();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return fail(g_tiff_error.empty() ? "cannot open TIFF" : g_tiff_error);
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // A missing size tag leaves 0 and is refused. The cap is 268435456 pixels, 1 GiB of RGBA:
  // 16384x16384 just passes. Widening to 64 bits keeps the product from wrapping before it is
  // compared.
  if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > (1ull << 28)) {
    TIFFClose(tif);
    return fail("unsupported TIFF size");
  }
  Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  // ABGR words in host order are R, G, B, A bytes on a little-endian machine.
  const int okay =
      TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(out.rgba.data()), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tif);
  if (!okay) return fail(g_tiff_error.empty() ? "cannot decode TIFF" : g_tiff_error);
  return out;
}

}  // namespace

// The extension decides, not the content: a PNG named .jpg goes to the JPEG decoder and fails
// there. TIFF is taken first because libtiff opens the path itself.
Result<Image> load_image(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == "tif" || ext == "tiff") return load_tiff(path);
  if (ext != "png" && ext != "jpg" && ext != "jpeg") return fail("unsupported image format: " + ext);
  auto bytes = fs::read_file(path);
  if (!bytes) return fail(bytes.error());
  if (ext == "png") return load_png(*bytes);
  Image out;
  JpegError err;
  if (!read_jpeg(*bytes, out, err)) return fail(err.message);
  return out;
}

Result<std::string> encode_png(const Image& image, bool fast, bool keep_alpha) {
  if (image.width == 0 || image.height == 0) return fail("empty image");
  PngSink sink;
  // A screen capture is opaque: leaving the alpha channel out keeps the same pixels for every
  // reader and a quarter fewer bytes to compress.
  bool opaque = !keep_alpha;
  // Stops at the first pixel whose alpha is not 255; keep_alpha skips the scan and keeps four
  // channels.
  for (std::size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;
  if (opaque) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
    for (std::size_t p = 0, q = 0; p < image.rgba.size(); p += 4, q += 3) std::memcpy(&rgb[q], &image.rgba[p], 3);
    if (!write_png(rgb.data(), image.width, image.height, 3, fast, sink)) return fail(sink.message);
  } else if (!write_png(image.rgba.data(), image.width, image.height, 4, fast, sink)) {
    return fail(sink.message);
  }
  return std::move(sink.bytes);
}

Result<std::string> encode_jpeg(const Image& image, int quality) {
  if (image.width == 0 || image.height == 0) return fail("empty image");
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegError err;
  if (!write_jpeg(image, quality, buffer, size, err)) {
    std::free(buffer);
    return fail(err.message);
  }
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Filters each row to the new width, then each column to the new height, so the cost per pixel
// grows with the sum of the two windows, not their product. Floats in between avoid rounding
// twice. Alpha is filtered like the colours, without weighting them by it. An unchanged size
// returns a plain copy.
Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  const Taps tx = triangle_taps(image.width, width);
  const Taps ty = triangle_taps(image.height, height);
  // Horizontal pass into floats, then the vertical pass into bytes.
  std::vector<float> mid(static_cast<std::size_t>(width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4;
    float* out = mid.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < tx.count[x]; ++k) {
        const float w = tx.weights[x * tx.max_taps + k];
        const std::uint8_t* px = row + static_cast<std::size_t>(tx.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w * px[c];
      }
      std::memcpy(out + x * 4, acc, sizeof acc);
    }
  }
  Image result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = result.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    // x counts bytes, not pixels, so stepping by whole rows of width * 4 keeps each sum within one
    // channel.
    for (std::uint32_t x = 0; x < width * 4; ++x) {
      float acc = 0;
      for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
        acc += ty.weights[y * ty.max_taps + k] * mid[static_cast<std::size_t>(ty.first[y] + k) * width * 4 + x];
      }
      // Rounds to nearest; the clamp keeps a sum just outside the range from wrapping, as 256
      // stored in a byte would become 0.
      out[x] = static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return result;
}

// Same filter as resize_triangle for one byte per pixel; the input rows must be packed without
// padding, as the result's are.
std::vector<std::uint8_t> resize_triangle_gray(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                               std::uint32_t to_width, std::uint32_t to_height) {
  if (to_width == width && to_height == height) return {pixels, pixels + static_cast<std::size_t>(width) * height};
  const Taps tx = triangle_taps(width, to_width);
  const Taps ty = triangle_taps(height, to_height);
  std::vector<float> mid(static_cast<std::size_t>(to_width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * width;
    float* out = mid.data() + static_cast<std::size_t>(y) * to_width;
    for (std::uint32_t x = 0; x < to_width; ++x) {
      const float* w = &tx.weights[static_cast<std::size_t>(x) * tx.max_taps];
      const std::uint8_t* px = row + tx.first[x];
      float acc = 0;
      for (std::uint32_t k = 0; k < tx.count[x]; ++k) acc += w[k] * px[k];
      out[x] = acc;
    }
  }
  std::vector<std::uint8_t> result(static_cast<std::size_t>(to_width) * to_height);
  std::vector<float> acc(to_width);
  // Adds whole weighted rows into acc instead of walking down each column, so mid is read in
  // memory order. acc has to be cleared for each output row.
  for (std::uint32_t y = 0; y < to_height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const float w = ty.weights[static_cast<std::size_t>(y) * ty.max_taps + k];
      const float* src = mid.data() + static_cast<std::size_t>(ty.first[y] + k) * to_width;
      for (std::uint32_t x = 0; x < to_width; ++x) acc[x] += w * src[x];
    }
    std::uint8_t* out = result.data() + static_cast<std::size_t>(y) * to_width;
    for (std::uint32_t x = 0; x < to_width; ++x)
      out[x] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[x]), 0L, 255L));
  }
  return result;
}

// Writes a temporary file beside the target and renames it over the target, so a reader opening
// the path gets the old file or the new one, not a part. Both must be in one directory, as rename
// does not cross file systems. For "/a/b.png" the template is "/a/.b.png.XXXXXX". The result has
// mode 0600 whatever the old file had.
Result<void> replace_file_private(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file 0600 with O_EXCL: nothing planted under the temporary name is
  // opened, and the rename replaces whatever stands at the target (a link included) without
  // following it.
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail(fs::os_error(errno));
  if (auto written = send_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return written;
  }
  // close can report a write error that was delayed until now, so its result decides whether the
  // file may replace the target.
  if (::close(fd) != 0) {
    // Saved first because unlink may overwrite errno.
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(fs::os_error(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(fs::os_error(e));
  }
  return ok();
}

// The target is not touched until encoding has succeeded, so a failure there leaves an existing
// file as it was. PNG uses the fast settings, JPEG quality 75.
Result<void> save_image(const Image& image, const std::string& path) {
  const std::string ext = lower_extension(path);
  Result<std::string> bytes = fail("");
  if (ext == "png") {
    bytes = encode_png(image, true);
  } else if (ext == "jpg" || ext == "jpeg") {
    bytes = encode_jpeg(image, 75);
  } else {
    return fail("unsupported image format: " + (ext.empty() ? std::string("(none)") : ext));
  }
  if (!bytes) return fail(bytes.error());
  return replace_file_private(path, *bytes);
}

}  // namespace korvane::desktop
