#pragma once
// The inside of an X11 connection, shared by the capture and input layers only.
#include <xcb/xcb.h>

#include <cstddef>

#include "desktop/x11.hpp"

namespace korvane::desktop::x11 {

struct Connection::Impl {
  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = nullptr;
  enum class Shm { Unknown, Usable, Absent } shm_state = Shm::Unknown;
  std::uint32_t shm_seg = 0;
  void* shm_addr = nullptr;
  std::size_t shm_size = 0;
  ~Impl();
};

}  // namespace korvane::desktop::x11
