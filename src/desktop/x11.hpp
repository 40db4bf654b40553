#pragma once
// The X server as the desktop operations see it: one connection per operation, RandR's
// monitors, screen capture through MIT-SHM or GetImage, and XTest input. Nothing of XCB leaks
// out of capture_x11.cpp and input_x11.cpp.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/capture.hpp"
#include "desktop/image.hpp"
#include "desktop/input.hpp"

namespace korvane::desktop::x11 {

/// One connection to the display named by DISPLAY. Owned by one operation on one thread.
class Connection {
 public:
  /// Error: "cannot open display {name}: {reason}".
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// The default screen's root window size in physical pixels.
  std::uint32_t screen_width() const;
  std::uint32_t screen_height() const;

  /// RandR's active monitors in the server's order (the root screen when RandR is absent).
  Result<std::vector<MonitorInfo>> monitors();

  /// The rectangle of the root window as RGBA; through MIT-SHM when the server offers it.
  Result<Image> capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// XTest input on a connection of its own, in logical points of the primary monitor.
/// Errors: the display's, "XTest extension missing".
Result<std::unique_ptr<InputDevice>> open_input_device();

}  // namespace korvane::desktop::x11
