#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: the window "main" with its menu bar and overlay,
// the main webview and the child webviews, the page and file-preview schemes, the script bridge,
// event and channel delivery and the shell's own services. Main thread only, unless a member
// says otherwise.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "app/context.hpp"
#include "app/runtime.hpp"
#include "shell/gobject.hpp"

namespace korvane::shell {

/// Position and size of a child webview in the window, logical points.
struct ChildBounds {
  double x = 0, y = 0, w = 0, h = 0;
};

/// A service of the shell ("plugin:window|set_size"): runs on the main thread and answers once.
using ServiceFn = std::function<void(const nlohmann::json& args, app::Answer answer)>;

class GtkShell final : public app::ShellHost {
 public:
  GtkShell(const app::Context& ctx, app::AppHandle app, const app::CommandTable& table);
  ~GtkShell() override;

  /// Builds the window "main" with its menu bar and main webview and loads the entry page.
  void create_main_window();
  /// The services, registered in start-up order (dialogs, updater, process, notifications,
  /// clipboard) and then the window, application and path services.
  void register_services();

  // ShellHost (post_* from any thread).
  void post_to_main(std::function<void()> fn) override;
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void deliver_events(std::span<const app::Event> events) override;
  bool deliver_channel(app::WebviewId webview, std::uint64_t channel,
                       std::span<const app::ChannelItem> items) override;
  bool reports_channel_reads() const override { return true; }

  /// Adds a child webview labelled `label` to the window's overlay at `bounds`, replacing one of
  /// that label. "korvane-devview" gets the handler through which its picker reports; other
  /// children get no bridge at all.
  Result<app::WebviewId> open_child(std::string_view label, std::string_view url, ChildBounds bounds);
  void close_child(std::string_view label);
  /// Runs a script in a child webview; for tests and the child-webview commands.
  WebKitWebView* child(std::string_view label) const;

  WebKitWebView* main_webview() const { return main_view_; }
  /// The id of the page now in the main webview (a new one after every navigation).
  app::WebviewId main_id() const { return main_id_; }
  GtkWindow* window() const { return window_; }
  WebKitWebContext* web_context() const { return context_.get(); }
  const std::string& secret() const { return secret_; }
  /// The page the main webview starts on.
  static std::string entry_uri();

  /// The window hook: a close request is cancelled and reported to the page.
  void handle_close_requested();

 private:
  struct Child;
  struct PendingReply;
  /// Frames waiting for the page to pull them, and whether the page was told.
  struct ChannelBuffer {
    std::string frames;
    bool notified = false;
  };
  static constexpr std::size_t kMaxChannelBacklog = 256u << 20;

  void build_web_context();
  GtkWidget* build_app_menu();
  WebKitWebView* new_webview(WebKitUserContentManager* ucm);
  app::WebviewId id_of(WebKitWebView* view) const;

  void serve_page(WebKitURISchemeRequest* request);
  void serve_preview(WebKitURISchemeRequest* request);
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_devview_message(JSCValue* value);
  void answer(GPtr<WebKitScriptMessageReply> reply, app::Reply result);

  static void page_scheme_cb(WebKitURISchemeRequest* request, gpointer self);
  static void preview_scheme_cb(WebKitURISchemeRequest* request, gpointer self);
  static gboolean bridge_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static void devview_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void start_pull_server();
  static void pull_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean focus_cb(GtkWidget*, GdkEventFocus* event, gpointer self);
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
  app::WebviewId main_id_ = 1;
  app::WebviewId next_id_ = 2;
  std::map<std::string, std::unique_ptr<Child>, std::less<>> children_;
  std::map<std::string, ServiceFn, std::less<>> services_;
  std::map<std::uint64_t, ChannelBuffer> channel_buffers_;
  GPtr<SoupServer> pull_server_;
  int pull_port_ = 0;
  std::vector<SignalConnection> connections_;
};

}  // namespace korvane::shell
