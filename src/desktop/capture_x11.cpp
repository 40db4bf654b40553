// The X11 capture layer: one XCB connection per operation, RandR 1.5 monitors, MIT-SHM capture
// with GetImage as the fallback.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "desktop/x11_impl.hpp"
#include "desktop/xcb_reply.hpp"

namespace korvane::desktop::x11 {
namespace {

std::string x_error_text(const xcb_generic_error_t* e) {
  return fmt::format("X error {} (major {}, minor {})", static_cast<int>(e->error_code),
                     static_cast<int>(e->major_code), static_cast<int>(e->minor_code));
}

const char* connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen";
    default:
      return "connection failed";
  }
}

// How the root visual lays out one 32-bit pixel.
struct PixelLayout {
  int red_shift = 16, green_shift = 8, blue_shift = 0;
};

// Checks that convert_pixels can read the server's images as 32-bit words, then turns the root
// visual's colour masks into shifts by counting their trailing zero bits: masks 0xff0000, 0xff00
// and 0xff give 16, 8 and 0. A root visual that is not in the list leaves the default shifts of
// PixelLayout.
Result<PixelLayout> pixel_layout(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  int bpp = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) bpp = it.data->bits_per_pixel;
  }
  // bpp is still 0 when the server lists no format for the root depth, so that case is refused
  // here too.
  if (bpp != 32)
    return fail(fmt::format("unsupported pixel format: depth {} at {} bits per pixel",
                            static_cast<int>(screen->root_depth), bpp));
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return fail("unsupported pixel byte order");
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      // countr_zero of an empty mask would be 32, and shifting a 32-bit pixel by 32 is undefined.
      if (!v.data->red_mask || !v.data->green_mask || !v.data->blue_mask) return fail("unsupported visual");
      return PixelLayout{std::countr_zero(v.data->red_mask), std::countr_zero(v.data->green_mask),
                         std::countr_zero(v.data->blue_mask)};
    }
  }
  return PixelLayout{};
}

// Writes R, G, B, A bytes with alpha forced to 255, whatever the fourth byte of the pixel holds.
// src and dst must each have room for pixels * 4 bytes; going through memcpy means that neither
// has to be aligned for 32-bit access.
void convert_pixels(const std::uint8_t* src, std::size_t pixels, const PixelLayout& layout, std::uint8_t* dst) {
  if (layout.red_shift == 16 && layout.green_shift == 8 && layout.blue_shift == 0) {
    // The common BGRX layout: swap red and blue, set alpha.
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint32_t p;
      std::memcpy(&p, src + i * 4, 4);
      // On a little-endian host the pixel 0x00112233 becomes 0xff332211, which memcpy stores as
      // the bytes 11 22 33 ff: red, green, blue, alpha.
      const std::uint32_t out = ((p >> 16) & 0xff) | (p & 0xff00) | ((p & 0xff) << 16) | 0xff000000u;
      std::memcpy(dst + i * 4, &out, 4);
    }
    return;
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t p;
    std::memcpy(&p, src + i * 4, 4);
    dst[i * 4 + 0] = static_cast<std::uint8_t>(p >> layout.red_shift);
    dst[i * 4 + 1] = static_cast<std::uint8_t>(p >> layout.green_shift);
    dst[i * 4 + 2] = static_cast<std::uint8_t>(p >> layout.blue_shift);
    dst[i * 4 + 3] = 255;
  }
}

bool has_extension(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
  return data && data->present;
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

// Drops this process's mapping, then closes the connection; the server releases its own attachment
// of the segment when the client goes away. open() relies on this for its early returns after
// xcb_connect.
Connection::Impl::~Impl() {
  if (shm_addr) ::shmdt(shm_addr);
  if (c) xcb_disconnect(c);
}

Result<std::unique_ptr<Connection>> Connection::open() {
  const char* name = std::getenv("DISPLAY");
  const std::string shown = name ? name : "(DISPLAY not set)";
  if (!name || !*name) return fail("cannot open display: DISPLAY is not set");
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->c = xcb_connect(name, &screen_number);
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for
  // and the object still has to be disconnected; impl does that on return.
  if (const int err = xcb_connection_has_error(impl->c)) {
    return fail(fmt::format("cannot open display {}: {}", shown, connection_error_text(err)));
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->c));
  // xcb_connect takes the screen number from the display name: ":0.1" gives 1, so the iterator
  // moves once. Running out of screens leaves it.rem at 0.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail(fmt::format("cannot open display {}: no such screen", shown));
  impl->screen = it.data;
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::uint32_t Connection::screen_width() const { return impl_->screen->width_in_pixels; }
std::uint32_t Connection::screen_height() const { return impl_->screen->height_in_pixels; }

Result<std::vector<MonitorInfo>> Connection::monitors() {
  xcb_connection_t* c = impl_->c;
  std::vector<MonitorInfo> out;
  bool randr15 = false;
  if (has_extension(c, &xcb_randr_id)) {
    xcb_generic_error_t* err = nullptr;
    XcbReply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &err));
    std::free(err);
    // GetMonitors came with RandR 1.5: version 1.4 fails this test, 1.6 passes it. A failed
    // version query leaves v empty and takes the root-screen path as well.
    randr15 = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
  }
  if (!randr15) {
    // Without RandR 1.5 the root screen is the one display.
    out.push_back({0, true, 0, 0, screen_width(), screen_height()});
    return out;
  }
  xcb_generic_error_t* err = nullptr;
  // The final 1 asks for active monitors only. From here on an error is returned to the caller,
  // not replaced by the root screen.
  XcbReply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, impl_->screen->root, 1), &err));
  if (!reply) {
    std::string text = err ? x_error_text(err) : "no reply";
    std::free(err);
    return fail(text);
  }
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    out.push_back({m->name, m->primary != 0, m->x, m->y, m->width, m->height});
  }
  return out;
}

Result<Image> Connection::capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  xcb_connection_t* c = impl_->c;
  // Sizes travel as 16-bit fields in the requests. At the limit of 32767x32767 the buffer takes
  // 4294705156 bytes, which still fits in 32 bits.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) {
    return fail(fmt::format("bad capture size {}x{}", width, height));
  }
  auto layout = pixel_layout(c, impl_->screen);
  if (!layout) return fail(layout.error());
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  Image image{width, height, std::vector<std::uint8_t>(pixels * 4)};

  // Decided once per connection. Absent is final: a failed set-up below stores it, and later
  // captures go straight to GetImage.
  if (impl_->shm_state == Impl::Shm::Unknown) {
    impl_->shm_state = has_extension(c, &xcb_shm_id) ? Impl::Shm::Usable : Impl::Shm::Absent;
  }
  if (impl_->shm_state == Impl::Shm::Usable) {
    // The segment only grows: after a 1920x1080 capture (8294400 bytes) an 800x600 one (1920000
    // bytes) reuses it.
    if (impl_->shm_size < pixels * 4) {
      if (impl_->shm_addr) {
        xcb_shm_detach(c, impl_->shm_seg);
        ::shmdt(impl_->shm_addr);
        // Cleared so that a failure further down does not leave the destructor detaching the same
        // address twice.
        impl_->shm_addr = nullptr;
      }
      const int id = ::shmget(IPC_PRIVATE, pixels * 4, IPC_CREAT | 0600);
      // shmat reports failure as -1, not null, so a failed shmget is mapped to the same value and
      // one test covers both.
      void* addr = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (addr == reinterpret_cast<void*>(-1)) {
        if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
        impl_->shm_state = Impl::Shm::Absent;
      } else {
        impl_->shm_seg = xcb_generate_id(c);
        // The checked request waits for the server's answer, so the server has attached the
        // segment, or refused, before shmctl marks it for removal.
        xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, impl_->shm_seg, id, 0));
        // Marked for removal at once: the segment goes away with the last detach, also when
        // this process dies.
        ::shmctl(id, IPC_RMID, nullptr);
        if (err) {
          // A server on another machine cannot map our memory: GetImage instead.
          std::free(err);
          ::shmdt(addr);
          impl_->shm_state = Impl::Shm::Absent;
        } else {
          impl_->shm_addr = addr;
          impl_->shm_size = pixels * 4;
        }
      }
    }
    if (impl_->shm_state == Impl::Shm::Usable) {
      xcb_generic_error_t* err = nullptr;
      // The reply carries no pixels; it tells that the server has finished writing them to the
      // segment at offset 0, so the segment must not be read before it arrives. An X error here is
      // returned without trying GetImage.
      XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, impl_->screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, impl_->shm_seg, 0),
          &err));
      if (!reply) {
        std::string text = err ? x_error_text(err) : "no reply";
        std::free(err);
        return fail(text);
      }
      convert_pixels(static_cast<const std::uint8_t*>(impl_->shm_addr), pixels, *layout, image.rgba.data());
      return image;
    }
  }

  xcb_generic_error_t* err = nullptr;
  XcbReply<xcb_get_image_reply_t> reply(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, impl_->screen->root, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                                        static_cast<std::uint16_t>(height), ~0u),
                          &err));
  if (!reply) {
    std::string text = err ? x_error_text(err) : "no reply";
    std::free(err);
    return fail(text);
  }
  // convert_pixels reads pixels * 4 bytes without a check of its own.
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < pixels * 4) return fail("short image reply");
  convert_pixels(xcb_get_image_data(reply.get()), pixels, *layout, image.rgba.data());
  return image;
}

}  // namespace korvane::desktop::x11
