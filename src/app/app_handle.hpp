#pragma once
// The application handle: the one door through which headless code (session core, commands,
// hosts, monitors) reaches the window. It is cheap to copy and safe to use from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "base/result.hpp"
#include "commands/window.hpp"
#include "desktop/webviews.hpp"
#include "session/commands.hpp"

namespace korvane::app {

/// Identifies one webview of the window for the lifetime of the run. 0 is never used.
using WebviewId = std::uint64_t;

/// The labels of the webviews; the capability and the child-webview code share them.
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kBrowserLabel = "korvane-browser";
inline constexpr std::string_view kDevviewLabel = "korvane-devview";

/// One named event as the page receives it.
struct Event {
  std::string name;
  std::string payload_json;
};

/// One item of a channel's stream: raw bytes (reach the page as a Uint8Array) or a JSON value.
struct ChannelItem {
  enum class Kind : std::uint8_t { Bytes, Json };
  Kind kind;
  std::string data;  ///< the bytes, or the JSON text
};

/// What the window layer offers the core. The GTK shell implements it; tests use a fake.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  /// Any thread. Runs `fn` on the main loop; calls made from one thread run in call order.
  virtual void post_to_main(std::function<void()> fn) = 0;
  /// Any thread. Runs `fn` on the main loop after `delay`.
  virtual void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  /// Main thread. Hands the events, in order, to the main webview only.
  virtual void deliver_events(std::span<const Event> events) = 0;
  /// Main thread. Hands the items, in order, to channel `channel` of webview `webview`. False
  /// when that webview is gone: the channel is then dead.
  virtual bool deliver_channel(WebviewId webview, std::uint64_t channel, std::span<const ChannelItem> items) = 0;
  /// Main thread. The frame of the window "main" and the work area of its monitor; the error
  /// text when the window ("no ns_window") or its monitor ("no screen") cannot be reached.
  virtual Result<commands::WindowPlacement> window_placement() { return fail("no ns_window"); }
  /// Main thread. Moves and resizes the window "main" to `frame` at once.
  virtual Result<void> set_window_frame(const commands::Frame&) { return fail("no ns_window"); }
  /// True when delivered items wait in the host until the page takes them, and the host then
  /// says so with AppHandle::channel_read (from any thread). Otherwise a delivery counts as read.
  virtual bool reports_channel_reads() const { return false; }
};

class OutputChannel;

/// Shared core of every handle copy.
struct AppCore;

class AppHandle {
 public:
  /// A handle with no window yet: emits are dropped until a host is attached. Holds the
  /// application's managed state: the empty session registry on `runtime`, the one runtime of
  /// the application (a small one of its own when none is given).
  explicit AppHandle(std::shared_ptr<Runtime> runtime = nullptr);

  /// Main thread, once, when the window exists. The host must outlive every later call.
  void attach_host(ShellHost* host) const;
  /// Main thread, when the window goes away: later emits and channel items are dropped.
  void detach_host() const;

  /// Any thread. Queues the event; the main loop hands queued events to the main webview in
  /// the order of the emit calls. A failed or impossible delivery is dropped without a message.
  void emit(std::string_view name, std::string payload_json) const;

  /// Any thread. Runs `fn` on the main loop; dropped when no host is attached.
  void run_on_main(std::function<void()> fn) const;

  /// Main thread. The window's placement through the attached host ("no ns_window" without one).
  Result<commands::WindowPlacement> window_placement() const;
  /// Main thread. Places the window through the attached host ("no ns_window" without one).
  Result<void> set_window_frame(const commands::Frame& frame) const;
  /// Main thread, once the window exists: its child webviews and the capture of the window.
  void attach_webviews(std::shared_ptr<desktop::Webviews> webviews) const;
  /// Any thread. The window's webviews; null while there is no window (also in headless hosts).
  std::shared_ptr<desktop::Webviews> webviews() const;

  /// A channel that streams to channel `channel_id` of webview `webview`.
  std::shared_ptr<OutputChannel> open_channel(WebviewId webview, std::uint64_t channel_id) const;

  /// Any thread (the shell's channel endpoint has one of its own). The page has taken
  /// everything delivered so far to channel `channel_id` of webview `webview`.
  void channel_read(WebviewId webview, std::uint64_t channel_id) const;

  /// How long channel items are gathered before one delivery to the page.
  static constexpr std::chrono::milliseconds kChannelCoalesce{2};

  /// The session commands' context: the registry, this handle's events and the runtime.
  session::Context& sessions() const;
  Runtime& runtime() const;

  std::shared_ptr<AppCore> core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

/// A byte and message channel into one webview. send_* may be called from any thread; items
/// arrive in the order of the calls, consecutive bytes joined into one delivery.
class OutputChannel : public std::enable_shared_from_this<OutputChannel> {
 public:
  OutputChannel(std::shared_ptr<AppCore> core, WebviewId webview, std::uint64_t id);

  /// False once the channel is dead (its webview went away, or no window).
  bool send_bytes(std::string_view bytes);
  bool send_json(std::string json_text);
  bool alive() const;
  /// Bytes sent that the page has not taken yet. Any thread.
  std::size_t unread() const;
  /// Called, without locks held, whenever the page has taken bytes: from the main thread, or
  /// from the thread where the host learns of the page's reads (AppHandle::channel_read).
  void set_on_read(std::function<void()> fn);
  /// Any thread: the page took everything delivered so far.
  void mark_read();

  WebviewId webview() const { return webview_; }
  std::uint64_t id() const { return id_; }

 private:
  void schedule_locked();
  void flush();

  // Weak: a channel often outlives its caller on a runtime thread, and the core owns that
  // runtime, which must never be torn down from one of its own threads.
  std::weak_ptr<AppCore> core_;
  const WebviewId webview_;
  const std::uint64_t id_;

  mutable std::mutex mu_;
  // guarded by mu_
  std::vector<ChannelItem> pending_;
  std::size_t pending_bytes_ = 0;    // bytes of pending_
  std::size_t delivered_bytes_ = 0;  // handed to the host, not yet taken by the page
  std::function<void()> on_read_;
  bool scheduled_ = false;
  bool dead_ = false;
};

}  // namespace korvane::app
