#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: the window "main" with its menu bar and overlay,
// the main webview and the child webviews, the page and file-preview schemes, the script bridge,
// event and channel delivery and the shell's own services. Main thread only, unless a member
// says otherwise.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "app/context.hpp"
#include "app/runtime.hpp"
#include "desktop/webviews.hpp"
#include "shell/channel_outbox.hpp"
#include "shell/gobject.hpp"

namespace korvane::shell {

// How the web processes paint, chosen for this machine's GL. Changes the process environment:
// called first, before any other thread starts.
void choose_web_painting();

/// Position and size of a child webview in the window, logical points.
struct ChildBounds {
  double x = 0, y = 0, w = 0, h = 0;
};

class GtkShell final : public app::ShellHost {
 public:
  GtkShell(const app::Context& ctx, app::AppHandle app, const app::CommandTable& table);
  ~GtkShell() override;

  /// Builds the window "main" with its menu bar and main webview and loads the entry page.
  void create_main_window();
  /// The services ("plugin:window|set_size"): rows of the command table's kind, each begun on
  /// the main thread and answering once, with their arguments declared.
  void register_services();

  // ShellHost (post_* from any thread).
  void post_to_main(std::function<void()> fn) override;
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void deliver_events(std::span<const app::Event> events) override;
  bool deliver_channel(app::WebviewId webview, std::uint64_t channel, std::span<const app::ChannelItem> items) override;
  Result<commands::WindowPlacement> window_placement() override;
  Result<void> set_window_frame(const commands::Frame& frame) override;

  /// How the program is to end once the event loop has quit.
  struct Ending {
    int code = 0;
    bool restart = false;  ///< start the program again with the same arguments
  };
  const Ending& ending() const { return ending_; }
  bool reports_channel_reads() const override { return true; }

  /// What a child webview gets besides its label, address and place.
  struct ChildExtras {
    /// Injected at the start of every document of its top frame; empty for none.
    std::string init_script;
    /// Told every address its top frame starts to load; empty for none.
    std::function<void(std::string_view url)> on_navigation;
  };
  /// Adds a child webview labelled `label` to the window's overlay at `bounds`, replacing one of
  /// that label. "korvane-devview" gets the handler through which its picker reports; other
  /// children get no bridge at all.
  Result<app::WebviewId> open_child(std::string_view label, std::string_view url, ChildBounds bounds,
                                    ChildExtras extras = {});
  void close_child(std::string_view label);
  /// The id of the child webview labelled `label`, 0 when there is none.
  app::WebviewId child_id(std::string_view label) const;
  /// Moves and sizes a child webview; positions may be negative.
  void place_child(std::string_view label, ChildBounds bounds);
  /// The child webviews and the window capture as the headless code sees them.
  std::shared_ptr<desktop::Webviews> webviews();
  /// The page area of the window (the part below the menu bar) as an RGBA image in device
  /// pixels; "korvane window not found" while the window is minimised or not shown.
  Result<desktop::WindowImage> capture_page_area() const;
  /// Installs the key monitor: while the in-app browser is in use, the application's shortcuts
  /// typed into a child webview go to the interface as "native://hotkey" instead of the page.
  void install_key_monitor();
  /// Runs a script in a child webview; for tests and the child-webview commands.
  WebKitWebView* child(std::string_view label) const;

  WebKitWebView* main_webview() const { return main_view_; }
  /// True when a service of that name ("plugin:window|destroy") is registered.
  bool has_service(std::string_view name) const { return services_.find(name) != nullptr; }
  const app::CommandTable& services() const { return services_; }
  /// The id of the page now in the main webview (a new one after every navigation). Any thread.
  app::WebviewId main_id() const { return main_id_; }
  GtkWindow* window() const { return window_; }
  WebKitWebContext* web_context() const { return context_.get(); }
  const std::string& secret() const { return secret_; }
  /// The loopback port the page pulls its channels' frames from.
  int pull_port() const { return pull_port_; }
  /// The page the main webview starts on.
  static std::string entry_uri();

  /// The window hook: a close request is cancelled and reported to the page.
  void handle_close_requested();
  static void enable_navigation_events(WebKitWebView* view);

  /// Runs `fn` once on the main thread: right after the page's first call has been handed to
  /// its command, or after `deadline` when the page has not called by then.
  void after_first_call(std::chrono::milliseconds deadline, std::function<void()> fn);
  /// Runs `fn` once on the main thread, before the page's first call goes to its command or
  /// service: start-up work that every call must find done.
  void before_calls(std::function<void()> fn) { before_calls_ = std::move(fn); }

 private:
  struct Child;
  struct PendingReply;
  static constexpr std::size_t kMaxChannelBacklog = 256u << 20;

  // The groups of services (services_gtk.cpp, updater_gtk.cpp).
  void add_dialog_services(std::vector<app::CommandRow>& rows);
  void add_updater_services(std::vector<app::CommandRow>& rows);
  void add_process_services(std::vector<app::CommandRow>& rows);
  void add_desktop_services(std::vector<app::CommandRow>& rows);
  void add_window_services(std::vector<app::CommandRow>& rows);

  void build_web_context();
  GtkWidget* build_app_menu();
  WebKitWebView* new_webview(WebKitUserContentManager* ucm, GType type = WEBKIT_TYPE_WEB_VIEW);
  app::WebviewId id_of(WebKitWebView* view) const;
  void attach_child_signals(Child& child);
  void report_navigation(WebKitWebView* view);

  void serve_page(WebKitURISchemeRequest* request);
  void serve_preview(WebKitURISchemeRequest* request);
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_first_call(std::shared_ptr<std::function<void()>> fn);
  void on_devview_message(JSCValue* value);
  void answer(GPtr<WebKitScriptMessageReply> reply, app::Reply result);

  static void page_scheme_cb(WebKitURISchemeRequest* request, gpointer self);
  static void preview_scheme_cb(WebKitURISchemeRequest* request, gpointer self);
  static gboolean bridge_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static void devview_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void start_pull_server();
  void stop_pull_server();
  static void pull_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void on_page_gone(WebKitWebProcessTerminationReason reason);
  static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean child_position_cb(GtkOverlay*, GtkWidget* widget, GdkRectangle* out, gpointer self);
  static gboolean key_press_cb(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean focus_cb(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean drag_motion_cb(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void drag_leave_cb(GtkWidget*, GdkDragContext* ctx, guint time, gpointer self);
  static gboolean drag_drop_cb(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void drag_data_cb(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint info,
                           guint time, gpointer self);
  void emit_drag(std::string_view kind, bool with_paths);
  void end_with(Ending ending);
  static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* automation_create_view_cb(WebKitAutomationSession*, gpointer self);

  const app::Context& ctx_;
  app::AppHandle app_;
  const app::CommandTable& table_;
  const std::string secret_;
  const bool automation_;

  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> main_ucm_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* main_view_ = nullptr;  // owned by the overlay
  // Written on the main thread; read by the channel endpoint's thread too.
  std::atomic<app::WebviewId> main_id_ = 1;
  app::WebviewId next_id_ = 2;
  // The main webview's web process ended: its page answers nothing until it is loaded again.
  bool page_gone_ = false;
  /// When the interface was loaded again after its web process ended, within the last minute
  /// (monotonic µs): a page whose process keeps ending is not loaded again without end.
  std::deque<gint64> page_reloads_;
  std::map<std::string, std::unique_ptr<Child>, std::less<>> children_;
  app::CommandTable services_{{}};
  /// Frames waiting for the main page to pull them: filled on the main thread, taken on the
  /// channel endpoint's thread.
  std::mutex outbox_mu_;
  ChannelOutbox channel_outbox_{kMaxChannelBacklog};  // guarded by outbox_mu_
  /// The loopback endpoint the page pulls channel frames from, served by a thread of its own
  /// with its own main context (see start_pull_server).
  std::thread pull_thread_;
  GMainContext* pull_context_ = nullptr;  // owned by pull_thread_ while it runs
  std::atomic<bool> pull_stop_ = false;
  int pull_port_ = 0;
  std::vector<SignalConnection> connections_;
  Ending ending_;
  /// Work held back until the page's first call (after_first_call); empty once run.
  std::shared_ptr<std::function<void()>> first_call_;
  /// Work every call waits for (before_calls); empty once run.
  std::function<void()> before_calls_;
  /// A drag of files from another program over the main webview.
  struct FileDrag {
    bool inside = false;
    bool entered = false;  ///< "enter" was sent (it waits for the paths)
    bool dropping = false;
    bool leave_pending = false;
    std::vector<std::string> paths;
    double x = 0, y = 0;  ///< last pointer position over the webview, physical pixels
  };
  FileDrag drag_;
  std::shared_ptr<desktop::Webviews> webviews_;
  bool key_monitor_installed_ = false;
};

}  // namespace korvane::shell
