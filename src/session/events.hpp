#pragma once
// The two doors through which the session core reaches the interface without knowing the
// window: named events for every webview, and byte channels for terminal output.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "session/bus.hpp"

namespace korvane::session {

/// Named events ("session://state") for every webview. The application handle implements it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// Hands the event over and returns at once: callers hold a session's status lock meanwhile.
  /// Callable from any thread. A failed emit is dropped by the implementation.
  virtual void emit(std::string_view name, std::string json_payload) = 0;
};

/// One interface channel of raw byte messages (session_attach's output channel).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Sends one raw byte message, in order after the previous ones. False once the channel is
  /// gone; nothing more should be sent then. Called from one task at a time, on the runtime.
  virtual bool push(Chunk bytes) = 0;
  /// Bytes pushed that the viewer has not taken yet. Any thread.
  virtual std::size_t unread() const { return 0; }
  /// Sets what is called (from any thread, without locks held) whenever the viewer has taken
  /// bytes, so that a sender waiting for room can go on. Set before the first push.
  virtual void set_on_read(std::function<void()>) {}
};

}  // namespace korvane::session
