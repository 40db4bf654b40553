#pragma once
// Pictures of the desktop operations: 8-bit RGBA pixels in memory, decoded from and encoded to
// PNG and JPEG, resized with a triangle filter. Any thread; nothing is shared between calls.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::desktop {

/// Straight (not premultiplied) RGBA rows, top row first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

/// Decodes the file at `path`; the decoder is chosen by the extension (.png, .jpg/.jpeg, .tif/.tiff), case
/// insensitive. Errors: the system's text for the file, or the decoder's.
Result<Image> load_image(const std::string& path);

/// The PNG bytes of the image. `fast` picks the quickest compression (screenshots). An opaque
/// image is written as RGB unless `keep_alpha` asks for RGBA.
Result<std::string> encode_png(const Image& image, bool fast = true, bool keep_alpha = false);

/// The JPEG bytes of the image's RGB channels (alpha dropped, not blended), at `quality` 1..100.
Result<std::string> encode_jpeg(const Image& image, int quality);

/// The image scaled to `width` × `height` with a triangle (linear) filter.
Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height);

/// One 8-bit channel (`width` × `height`, row by row) scaled the same way.
std::vector<std::uint8_t> resize_triangle_gray(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                               std::uint32_t to_width, std::uint32_t to_height);

/// Encodes by the path's extension and writes the file 0600 through a temporary file in the same
/// folder and a rename: a link or file planted at the path is replaced, never followed, and a
/// reader never sees half a file. Errors: "unsupported image format: {ext}" or the system's text.
Result<void> save_image(const Image& image, const std::string& path);

/// Writes `bytes` to `path` 0600 the same way (temporary file beside it, then a rename).
Result<void> replace_file_private(const std::string& path, std::string_view bytes);

}  // namespace korvane::desktop
