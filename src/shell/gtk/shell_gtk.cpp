#include "shell/gtk/shell_gtk.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "app/assets.hpp"
#include "base/token.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/changed_area_gtk.hpp"
#include "shell/gtk/child_gtk.hpp"
#include "shell/guarded.hpp"
#include "shell/preview.hpp"
#include "shell/startup_trace.hpp"

namespace korvane::shell {

using nlohmann::json;

namespace {

// WebKitScriptMessageReply is a boxed type, not a GObject: it has its own ref and unref.
struct ReplyRef {
  WebKitScriptMessageReply* reply = nullptr;
  explicit ReplyRef(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ReplyRef(const ReplyRef& o) : reply(webkit_script_message_reply_ref(o.reply)) {}
  ReplyRef& operator=(const ReplyRef&) = delete;
  ~ReplyRef() { webkit_script_message_reply_unref(reply); }
};

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  guarded("posted call", [&] { static_cast<Posted*>(data)->fn(); });
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

void finish_error(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& text) {
  GError* err = g_error_new_literal(domain, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view mime, int status,
                  const char* reason, SoupMessageHeaders* headers, std::string_view charset = {}) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(b)));
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // The type also goes into the headers, where a page's fetch reads it.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string header_type = charset.empty() ? type : type + "; charset=" + std::string(charset);
  soup_message_headers_replace(headers, "Content-Type", header_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(b);
}

bool own_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin = std::string(kPageOrigin) + "/";
  return u.substr(0, origin.size()) == origin || u == kPageOrigin;
}

// The interface's entry document, the only page the main frame shows: the root of its origin,
// with a query or a fragment or none. Any other path of the origin names a file of the interface
// or nothing, and in the main frame left a white window; no frame of the interface loads a page
// of its origin either.
bool entry_document(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  if (!u.starts_with(kPageOrigin)) return false;
  u.remove_prefix(kPageOrigin.size());
  if (u.empty()) return true;
  if (u.front() != '/') return false;
  u.remove_prefix(1);
  return u.empty() || u.front() == '?' || u.front() == '#';
}

bool web_address(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with("https://") || u.starts_with("http://");
}

// A navigation that no frame of the main webview may make: to the web, to local files, to a path
// of the interface's origin but its entry document, or to any scheme but those the interface's
// frames are built from.
bool refused_in_place(const char* uri) {
  if (own_origin(uri)) return !entry_document(uri);
  std::string_view u = uri ? uri : "";
  const auto colon = u.find(':');
  if (colon == std::string_view::npos) return true;
  std::string scheme(u.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(scheme == "about" || scheme == "blob" || scheme == "data" || scheme == kPreviewScheme);
}

std::filesystem::path user_dir(const char* base, const char* leaf) {
  return std::filesystem::path(base) / "korvane" / leaf;
}

GdkPixbuf* pixbuf_from_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pix = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pix = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pix) g_object_ref(pix);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pix;
}

// WebKit masks the GL renderer's name from the page ("Apple GPU" everywhere), so the page cannot
// tell a GPU from Mesa's software rasteriser; without a GPU device node WebKit draws WebGL in
// software, where the terminal's GPU renderer costs far more than its DOM one. A GPU here has a
// DRM render node or, with NVIDIA's own driver, its device.
bool software_gl() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && *forced != '\0' && std::strcmp(forced, "0") != 0) return true;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return false;
  }
  return !std::filesystem::exists("/dev/nvidia0", ec);
}

// Without a GPU, WebKit's accelerated compositing runs on Mesa's software rasteriser: every frame
// of the window is composited by shaders on the processor, beside everything else the page does.
// Without compositing, the web process paints the page with Skia's CPU renderer into a buffer
// the view draws, and the rasteriser does nothing at all: a key in a 1 MB note is painted in
// less than half the time (bench/notes_window_bench).
//
// Where compositing still happens (a WebKit that keeps it on anyway), it uses the damage WebKit
// tracks, so a frame redraws only the changed region, not the whole view. And scrolled boxes are
// painted with the page instead of on layers of their own over the page's, each drawn again over
// a damaged region (a chip click on the review list composited the list twice); they scroll on
// the page's thread, which repaints what moved. tests/window/frames_window_test.py holds both.
//
// A GPU composites a whole frame cheaply and keeps WebKit's defaults. The features are looked up
// by name: a WebKit without one leaves its default.
void paint_for_software_gl(WebKitSettings* settings) {
  struct Choice {
    std::string_view feature;
    gboolean enabled;
  };
  static constexpr Choice kChoices[] = {
      {"UseDamagingInformationForCompositing", TRUE},
      {"AsyncOverflowScrolling", FALSE},
  };
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    for (const Choice& c : kChoices) {
      if (std::string_view(webkit_feature_get_identifier(feature)) == c.feature)
        webkit_settings_set_feature_enabled(settings, feature, c.enabled);
    }
  }
  webkit_feature_list_unref(all);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

void choose_web_painting() {
  // Without a GPU, Skia's GPU painting runs on Mesa's software rasteriser too: each repainted
  // tile is drawn by shaders on the processor, beside the composition of the frame. Painting the
  // tiles with Skia's own CPU renderer and leaving the rasteriser only the composition cut the
  // window's longest frame gap during a terminal flood to about a quarter (bench/window_bench).
  // The web processes take the setting from the environment they inherit; one the user set is
  // left as it is.
  if (software_gl()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

GtkShell::GtkShell(const app::Context& ctx, app::AppHandle app, const app::CommandTable& table)
    : ctx_(ctx),
      app_(std::move(app)),
      table_(table),
      secret_(random_token()),
      automation_(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
  build_web_context();
  start_pull_server();
}

// The page pulls its channels' frames over loopback HTTP, a few dozen pulls a second with two
// dozen busy terminals. Served on the window's loop, the server's own work (the connection's
// reads and writes, each request's objects, headers and dates) took a quarter of the loop's busy
// time there, and a command call or a frame that came meanwhile waited for it. The endpoint has a
// thread and a main context of its own; the main thread only fills the outbox.
void GtkShell::start_pull_server() {
  std::promise<int> port;
  std::future<int> listening = port.get_future();
  pull_context_ = g_main_context_new();
  pull_thread_ = std::thread([this, port = std::move(port)]() mutable {
    pthread_setname_np(pthread_self(), "channel-pull");
    g_main_context_push_thread_default(pull_context_);
    {
      // Made, used and freed here: its sources belong to this thread's context.
      GPtr<SoupServer> server(soup_server_new(nullptr, nullptr));
      soup_server_add_handler(server.get(), "/channel/", &GtkShell::pull_cb, this, nullptr);
      GError* err = nullptr;
      int at = 0;
      if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
        std::fprintf(stderr, "[shell] channel endpoint: %s\n", err ? err->message : "cannot listen");
        if (err) g_error_free(err);
      } else if (GSList* uris = soup_server_get_uris(server.get())) {
        at = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      }
      port.set_value(at);
      while (at != 0 && !pull_stop_.load()) g_main_context_iteration(pull_context_, TRUE);
    }
    g_main_context_pop_thread_default(pull_context_);
  });
  pull_port_ = listening.get();
}

void GtkShell::stop_pull_server() {
  if (!pull_thread_.joinable()) return;
  pull_stop_.store(true);
  g_main_context_wakeup(pull_context_);
  pull_thread_.join();
  g_main_context_unref(pull_context_);
  pull_context_ = nullptr;
}

void GtkShell::pull_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
  guarded("channel pull", [&] {
    auto* s = static_cast<GtkShell*>(self);
    auto secret = parse_channel_pull(path ? path : "");
    if (!secret || !same_secret(*secret, s->secret_) ||
        soup_server_message_get_method(msg) != std::string_view("GET")) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    const char* busy_text = query ? static_cast<const char*>(g_hash_table_lookup(query, "busy")) : nullptr;
    auto busy = parse_channel_list(busy_text ? busy_text : "");
    if (!busy) {
      soup_server_message_set_status(msg, 400, nullptr);
      return;
    }
    // The answer leaves at once rather than behind the page's delayed acknowledgement of the
    // previous one (Nagle's rule holds a small segment while one is unacknowledged).
    if (GSocket* socket = soup_server_message_get_socket(msg))
      g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    std::vector<std::uint64_t> read;
    std::string blocks;
    app::WebviewId page;
    {
      // Taken together with the page they belong to: a load clears the outbox and numbers the
      // new page under the same lock.
      std::lock_guard lock(s->outbox_mu_);
      blocks = s->channel_outbox_.take(*busy, read);
      page = s->main_id_;
    }
    // The page pulls a channel again only once it has written the previous pull into its
    // terminals, so this is where each sender learns it may send more.
    for (auto channel : read) s->app_.channel_read(page, channel);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(msg, 200, nullptr);
    // The answer's bytes go to the socket from where they are, without another copy.
    soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
    // A pull that found nothing answers with an empty body: libsoup refuses an empty chunk.
    if (blocks.empty()) return;
    auto* owned = new std::string(std::move(blocks));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  });
}

GtkShell::~GtkShell() {
  app_.detach_host();
  stop_pull_server();
  connections_.clear();
  children_.clear();
}

std::string GtkShell::entry_uri() { return std::string(kPageOrigin) + "/"; }

void GtkShell::build_web_context() {
  // A persistent data manager keeps the interface's local storage across runs; the origin
  // (scheme and host) is where that data lives, so neither may change.
  auto data_dir = user_dir(g_get_user_data_dir(), "webview");
  auto cache_dir = user_dir(g_get_user_cache_dir(), "webview");
  GPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_ = GPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitWebContext* c = context_.get();
  webkit_web_context_register_uri_scheme(c, std::string(kPageScheme).c_str(), &GtkShell::page_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(c, std::string(kPreviewScheme).c_str(), &GtkShell::preview_scheme_cb, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
  for (auto scheme : {kPageScheme, kPreviewScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  if (automation_) {
    webkit_web_context_set_automation_allowed(c, TRUE);
    connections_.push_back(connect(c, "automation-started", &GtkShell::automation_started_cb, this));
  }
}

void GtkShell::automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "korvane");
  webkit_application_info_set_version(info, 0, 28, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session lives as long as the context; the handler needs no disconnection of its own.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::automation_create_view_cb), self);
}

WebKitWebView* GtkShell::automation_create_view_cb(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->main_view_;
}

WebKitWebView* GtkShell::new_webview(WebKitUserContentManager* ucm, GType type) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(type, "web-context", context_.get(), "user-content-manager", ucm,
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("KORVANE_CONSOLE") != nullptr);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("KORVANE_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  return view;
}

GtkWidget* GtkShell::build_app_menu() {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accel);
  g_object_unref(accel);

  auto submenu = [&](const char* title) {
    GtkWidget* top = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
  };
  auto item = [&](GtkWidget* menu, const char* label, void (*cb)(GtkMenuItem*, gpointer)) {
    GtkWidget* it = gtk_menu_item_new_with_mnemonic(label);
    g_signal_connect(it, "activate", G_CALLBACK(cb), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), it);
    return it;
  };
  auto separator = [](GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); };

  GtkWidget* korvane = submenu("Korvane");
  item(korvane, "Korvane", [](GtkMenuItem*, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    gtk_show_about_dialog(s->window_, "program-name", "Korvane", "version", s->ctx_.version.c_str(), nullptr);
  });
  separator(korvane);
  item(korvane, "Hide", [](GtkMenuItem*, gpointer self) { gtk_window_iconify(static_cast<GtkShell*>(self)->window_); });
  // X11 has no notion of hiding the other applications; the item stays for the same menu.
  item(korvane, "Hide Others", [](GtkMenuItem*, gpointer) {});
  item(korvane, "Show All",
       [](GtkMenuItem*, gpointer self) { gtk_window_present(static_cast<GtkShell*>(self)->window_); });
  separator(korvane);
  GtkWidget* quit = item(korvane, "Quit", [](GtkMenuItem*, gpointer) { gtk_main_quit(); });
  // Every close request is cancelled, so this is the one key that ends the program.
  gtk_widget_add_accelerator(quit, "activate", accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);

  // No Copy item: the page handles Ctrl+C itself and copies the terminal selection.
  GtkWidget* edit = submenu("Edit");
  item(edit, "Undo", [](GtkMenuItem*, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    webkit_web_view_execute_editing_command(s->main_view_, WEBKIT_EDITING_COMMAND_UNDO);
  });
  item(edit, "Redo", [](GtkMenuItem*, gpointer self) {
    webkit_web_view_execute_editing_command(static_cast<GtkShell*>(self)->main_view_, WEBKIT_EDITING_COMMAND_REDO);
  });
  separator(edit);
  item(edit, "Cut", [](GtkMenuItem*, gpointer self) {
    webkit_web_view_execute_editing_command(static_cast<GtkShell*>(self)->main_view_, WEBKIT_EDITING_COMMAND_CUT);
  });
  item(edit, "Paste", [](GtkMenuItem*, gpointer self) {
    webkit_web_view_execute_editing_command(static_cast<GtkShell*>(self)->main_view_, WEBKIT_EDITING_COMMAND_PASTE);
  });
  item(edit, "Select All", [](GtkMenuItem*, gpointer self) {
    webkit_web_view_execute_editing_command(static_cast<GtkShell*>(self)->main_view_,
                                            WEBKIT_EDITING_COMMAND_SELECT_ALL);
  });

  GtkWidget* view = submenu("View");
  GtkWidget* fs = item(view, "Toggle Full Screen", [](GtkMenuItem*, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s->window_));
    bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    if (full) {
      gtk_window_unfullscreen(s->window_);
    } else {
      gtk_window_fullscreen(s->window_);
    }
  });
  gtk_widget_add_accelerator(fs, "activate", accel, GDK_KEY_F11, static_cast<GdkModifierType>(0), GTK_ACCEL_VISIBLE);
  return bar;
}

void GtkShell::create_main_window() {
  // The page loads first: its web and network processes take longest to start, and they start
  // with the load, so the window is built while they come up.
  main_ucm_ = GPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  std::string pull_base = fmt::format("http://127.0.0.1:{}/channel/{}/", pull_port_, secret_);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(secret_, pull_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(main_ucm_.get(), script);
  webkit_user_script_unref(script);
  const bool software = software_gl();
  if (software) {
    // WebKit fades overlay scrollbars out after every scroll: two seconds on, then three seconds
    // of opacity steps at 60 frames a second, each a whole frame composited by the software
    // rasteriser, read back and compared, though half of them change no pixel (about 1 s of
    // processor time per scroll, tests/window/frames_window_test.py). Classic scrollbars stand
    // still.
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
    WebKitUserScript* gl = webkit_user_script_new(
        R"(Object.defineProperty(window, "__KORVANE_GL__", { value: "software" });)",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(main_ucm_.get(), gl);
    webkit_user_script_unref(gl);
  }
  const std::string guard_world(kGuardWorld);
  WebKitUserScript* guard = webkit_user_script_new_for_world(
      navigation_guard_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, guard_world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(main_ucm_.get(), guard);
  webkit_user_script_unref(guard);
  std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(main_ucm_.get(), handler.c_str(), nullptr);
  connections_.push_back(
      connect(main_ucm_.get(), ("script-message-with-reply-received::" + handler).c_str(), &GtkShell::bridge_cb, this));

  // Without a GPU the X server itself composes the window in software: the main view hands it only
  // what changed from one frame to the next.
  main_view_ = new_webview(main_ucm_.get(), software ? changed_area_view_get_type() : WEBKIT_TYPE_WEB_VIEW);
  if (software) paint_for_software_gl(webkit_web_view_get_settings(main_view_));
  enable_navigation_events(main_view_);
  connections_.push_back(connect(main_view_, "load-changed", &GtkShell::load_changed_cb, this));
  connections_.push_back(connect(main_view_, "decide-policy", &GtkShell::decide_policy_cb, this));
  connections_.push_back(connect(
      main_view_, "web-process-terminated",
      +[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        guarded("web process ended", [&] { static_cast<GtkShell*>(self)->on_page_gone(reason); });
      },
      this));
  connections_.push_back(connect(main_view_, "drag-motion", &GtkShell::drag_motion_cb, this));
  connections_.push_back(connect(main_view_, "drag-leave", &GtkShell::drag_leave_cb, this));
  connections_.push_back(connect(main_view_, "drag-drop", &GtkShell::drag_drop_cb, this));
  connections_.push_back(connect(main_view_, "drag-data-received", &GtkShell::drag_data_cb, this));
  // Scripts may use the clipboard in the interface's own page only (child webviews get no access).
  webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(main_view_), TRUE);
  if (automation_) {
    // A driver that ends its session closes the browser it drives: here, the whole program.
    g_signal_connect(main_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  }

  app_.attach_host(this);
  app_.attach_webviews(webviews());
  webkit_web_view_load_uri(main_view_, entry_uri().c_str());

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, ctx_.window.title.c_str());
  if (GdkPixbuf* small = pixbuf_from_png(ctx_.window_icon_png)) {
    gtk_window_set_icon(window_, small);
    g_object_unref(small);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu = build_app_menu();
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  overlay_ = gtk_overlay_new();
  // Child webviews lie where their bounds say, negative positions included.
  connections_.push_back(connect(overlay_, "get-child-position", &GtkShell::child_position_cb, this));
  gtk_box_pack_start(GTK_BOX(box), overlay_, TRUE, TRUE, 0);
  // The configured sizes are those of the page; the menu bar comes on top of them.
  gtk_widget_show_all(menu);
  int menu_height = 0;
  gtk_widget_get_preferred_height(menu, nullptr, &menu_height);
  gtk_window_set_default_size(window_, ctx_.window.width, ctx_.window.height + menu_height);
  GdkGeometry geometry{};
  geometry.min_width = ctx_.window.min_width;
  geometry.min_height = ctx_.window.min_height + menu_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), box);

  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(main_view_));
  connections_.push_back(connect(window_, "delete-event", &GtkShell::delete_event_cb, this));
  connections_.push_back(connect(window_, "focus-in-event", &GtkShell::focus_cb, this));
  connections_.push_back(connect(window_, "focus-out-event", &GtkShell::focus_cb, this));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  connections_.push_back(connect(
      window_, "map-event",
      +[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
        startup_mark("window-mapped");
        return FALSE;
      },
      nullptr));
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(main_view_));
}

// The guard script hears of the main frame's navigations through the page's navigation events,
// which this WebKit has but does not turn on by itself.
void GtkShell::enable_navigation_events(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "NavigationAPI") != 0) continue;
    webkit_settings_set_feature_enabled(settings, feature, TRUE);
    found = true;
  }
  webkit_feature_list_unref(features);
  if (!found)
    std::fprintf(stderr,
                 "[shell] no navigation events in this WebKit: a foreign main page is replaced after it loads\n");
}

gboolean GtkShell::delete_event_cb(GtkWidget*, GdkEvent*, gpointer self) {
  guarded("close request", [&] { static_cast<GtkShell*>(self)->handle_close_requested(); });
  return TRUE;  // the close is cancelled: the interface decides what closes
}

void GtkShell::handle_close_requested() {
  // The interface decides what a close request does; when the window does not show it (its web
  // process ended, or a page got in that the guards did not stop), nothing would answer, and the
  // window closes at once rather than never.
  if (!main_view_ || !own_origin(webkit_web_view_get_uri(main_view_)) || page_gone_) {
    std::fprintf(stderr, "[shell] close request without the interface: the window closes\n");
    gtk_widget_destroy(GTK_WIDGET(window_));
    return;
  }
  app_.emit("window://close-requested", "null");
}

gboolean GtkShell::focus_cb(GtkWidget*, GdkEventFocus* event, gpointer self) {
  guarded("focus",
          [&] { static_cast<GtkShell*>(self)->app_.emit(event->in ? "window://focus" : "window://blur", "null"); });
  return FALSE;
}

void GtkShell::after_first_call(std::chrono::milliseconds deadline, std::function<void()> fn) {
  first_call_ = std::make_shared<std::function<void()>>(std::move(fn));
  post_to_main_after(deadline, [this] { run_first_call(std::exchange(first_call_, nullptr)); });
}

void GtkShell::run_first_call(std::shared_ptr<std::function<void()>> fn) {
  if (fn) guarded("start-up services", [&] { (*fn)(); });
}

void GtkShell::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new Posted{std::move(fn)}, &free_posted);
}

void GtkShell::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &run_posted, new Posted{std::move(fn)},
                     &free_posted);
}

void GtkShell::deliver_events(std::span<const app::Event> events) {
  // Events belong to the interface's own page: checked by what the webview shows now, not only
  // by which webview it is.
  if (!main_view_ || !own_origin(webkit_web_view_get_uri(main_view_))) return;
  std::string script = events_script(events);
  webkit_web_view_evaluate_javascript(main_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool GtkShell::deliver_channel(app::WebviewId webview, std::uint64_t channel, std::span<const app::ChannelItem> items) {
  // Channels belong to one page of the main webview: a reload or navigation gave it a new id,
  // and the channels of the old page are dead.
  if (webview != main_id_ || !main_view_ || !own_origin(webkit_web_view_get_uri(main_view_))) return false;
  ChannelOutbox::Added added;
  {
    std::lock_guard lock(outbox_mu_);
    added = channel_outbox_.add(channel, items);
  }
  switch (added) {
    case ChannelOutbox::Added::Dropped:
      // A page that stopped pulling: give up on the channel rather than hold its output forever.
      return false;
    case ChannelOutbox::Added::Waiting:
      return true;
    case ChannelOutbox::Added::Notify:
      break;
  }
  std::string script = channel_pull_script();
  webkit_web_view_evaluate_javascript(main_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return true;
}

void GtkShell::on_page_gone(WebKitWebProcessTerminationReason reason) {
  page_gone_ = true;
  // A web process that crashed (WebKit's compositor thread does, now and then, inside Mesa's
  // software rasteriser) takes the interface with it, and WebKit shows nothing in its place:
  // during the start the page's first call never comes and the window stays blank for good.
  // The interface is loaded again in a new web process, as a reload would; the back end's
  // sessions go on and the new page shows them. A page whose process ends at every load is not
  // loaded again more than a few times a minute.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  constexpr gint64 kReloadWindowUs = 60 * G_USEC_PER_SEC;
  constexpr std::size_t kReloadsPerWindow = 3;
  const gint64 now = g_get_monotonic_time();
  while (!page_reloads_.empty() && now - page_reloads_.front() > kReloadWindowUs) page_reloads_.pop_front();
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
  if (page_reloads_.size() >= kReloadsPerWindow) {
    std::fprintf(stderr,
                 "[shell] the interface's web process %s again; it was loaded again %zu times within a minute\n", why,
                 page_reloads_.size());
    return;
  }
  page_reloads_.push_back(now);
  std::fprintf(stderr, "[shell] the interface's web process %s: the interface is loaded again\n", why);
  webkit_web_view_load_uri(main_view_, entry_uri().c_str());
}

void GtkShell::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      startup_mark("load-started");
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      startup_mark("load-committed");
      break;
    case WEBKIT_LOAD_FINISHED:
      startup_mark("load-finished");
      break;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  {
    std::lock_guard lock(s->outbox_mu_);
    s->main_id_ = s->next_id_++;
    s->channel_outbox_.clear();
  }
  s->page_gone_ = false;
  const char* uri = webkit_web_view_get_uri(s->main_view_);
  if (!entry_document(uri)) {
    // The last line of defence: whatever put another page in the main frame, the interface
    // comes back in its place.
    std::fprintf(stderr, "[shell] another page in the main webview: %s; the interface is loaded again\n",
                 uri ? uri : "");
    webkit_web_view_load_uri(s->main_view_, entry_uri().c_str());
  }
}

gboolean GtkShell::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  // The main webview shows the interface and nothing else. WebKit does not say which frame a
  // navigation is for, so web and file addresses and the interface's own paths but its entry
  // document are refused for every frame (a link the user clicked goes to the desktop's
  // browser), a main-frame response of any page but the entry document is refused, and the main
  // frame's navigations to addresses without a response (about:, javascript: links) are
  // stopped by the guard script before they reach this point. Other addresses pass for frames
  // (plugin frames: about:srcdoc, blob:, data:, the preview scheme).
  bool handled = false;
  guarded("navigation", [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      if (entry_document(uri)) return;
      std::fprintf(stderr, "[shell] page other than the interface refused in the main webview: %s\n", uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      handled = true;
      return;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && !refused_in_place(uri)) return;
    webkit_policy_decision_ignore(decision);
    handled = true;
    // Only the user's own click hands an address on: a page's script that clicks a link itself
    // (the navigation type then still says "link clicked") or opens a window gets nowhere, and
    // no connection is made for it.
    if (web_address(uri) && webkit_navigation_action_is_user_gesture(action)) {
      if (auto opened = commands::open_url(uri); !opened) std::fprintf(stderr, "[shell] %s\n", opened.error().c_str());
    } else {
      std::fprintf(stderr, "[shell] navigation refused: %s\n", uri ? uri : "");
    }
  });
  return handled ? TRUE : FALSE;
}

// A request is finished as the last step of serving it, so one that threw is still open.
void GtkShell::page_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  try {
    static_cast<GtkShell*>(self)->serve_page(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] page request: %s\n", e.what());
    finish_error(request, G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
  }
}
void GtkShell::preview_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  try {
    static_cast<GtkShell*>(self)->serve_preview(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] preview request: %s\n", e.what());
    finish_error(request, G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
  }
}

void GtkShell::serve_page(WebKitURISchemeRequest* request) {
  // The interface's pages (and with them its local storage) belong to the main webview only;
  // a child webview that navigates here gets nothing.
  if (webkit_uri_scheme_request_get_web_view(request) != main_view_) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served to this webview");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = app::serve_asset(*ctx_.assets, path && *path ? path : "/");
  if (!served) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error());
    return;
  }
  if (served->fallback_log) std::fprintf(stderr, "%s\n", served->fallback_log->c_str());
  // The interface's text files are UTF-8, as the build writes them.
  std::string_view type = served->mime;
  bool text = type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
  finish_bytes(request, std::move(served->bytes), type, 200, "OK", nullptr, text ? "utf-8" : "");
  startup_mark(fmt::format("served {}", served->path));
}

void GtkShell::serve_preview(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  bool allowed = view == main_view_;
  if (!allowed && view) {
    // A child webview may show a media file that it was pointed at itself, and nothing else.
    const char* own = webkit_web_view_get_uri(view);
    allowed = own && uri && std::strcmp(own, uri) == 0;
    bool is_child = false;
    for (const auto& [label, c] : children_) is_child = is_child || c->view == view;
    allowed = allowed && is_child;
  }
  if (!allowed) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served to this webview");
    return;
  }
  auto path = preview_path(uri ? uri : "");
  if (!path) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, path.error());
    return;
  }
  std::error_code ec;
  auto real = std::filesystem::canonical(*path, ec);
  if (ec || !in_scope(ctx_.preview_scope, real.string())) {
    finish_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "path not allowed by the preview scope");
    return;
  }
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    finish_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a readable file");
    return;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = in ? soup_message_headers_get_one(in, "Range") : nullptr;
  auto decision = decide_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);
  std::string_view mime = app::mime_type_for(real.string());

  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Accept-Ranges", "bytes");
  soup_message_headers_append(out, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  soup_message_headers_append(out, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  if (decision.outcome == RangeOutcome::Unsatisfiable) {
    ::close(fd);
    soup_message_headers_append(out, "Content-Range", fmt::format("bytes */{}", size).c_str());
    finish_bytes(request, {}, mime, 416, "Range Not Satisfiable", out);
    return;
  }
  if (decision.outcome == RangeOutcome::Whole) {
    // A whole file can be large (a video): WebKit pulls it from the stream in chunks, and the
    // stream reads a regular file on GIO's worker threads, never on the main loop.
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    soup_message_headers_replace(out, "Content-Type", std::string(mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response, out);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  std::uint64_t first = decision.range.first;
  std::uint64_t count = size == 0 ? 0 : decision.range.last - first + 1;
  std::string bytes(count, '\0');
  std::uint64_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(first + got));
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  soup_message_headers_append(out, "Content-Range",
                              fmt::format("bytes {}-{}/{}", first, first + (got == 0 ? 0 : got - 1), size).c_str());
  finish_bytes(request, std::move(bytes), mime, 206, "Partial Content", out);
}

gboolean GtkShell::bridge_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
  guarded("command call", [&] { static_cast<GtkShell*>(self)->on_bridge_message(value, reply); });
  return TRUE;
}

void GtkShell::devview_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  guarded("dev preview message",
          [&] { static_cast<GtkShell*>(self)->on_devview_message(webkit_javascript_result_get_js_value(result)); });
}

struct GtkShell::PendingReply {
  ReplyRef reply;
  GPtr<JSCContext> js;
};

void GtkShell::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply and its script context are JavaScriptCore's, which only the main thread may touch,
  // releasing them included: a command answered on a worker can drop the last hold on them
  // there, after the main thread has sent the answer. Released on a worker, they corrupted the
  // main thread's next script value (the program crashed inside JavaScriptCore with a few
  // calls answered by the blocking pool in flight).
  auto pending = std::shared_ptr<PendingReply>(
      new PendingReply{ReplyRef(reply), GPtr<JSCContext>::ref(jsc_value_get_context(value))}, [](PendingReply* p) {
        if (on_main_thread()) delete p;
        else g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new Posted{[p] { delete p; }}, &free_posted);
      });
  auto respond = [pending](const std::string& text) {
    static bool answered = false;
    if (!std::exchange(answered, true)) startup_mark("first-answer");
    JSCValue* v = jsc_value_new_string(pending->js.get(), text.c_str());
    webkit_script_message_reply_return_value(pending->reply.reply, v);
    g_object_unref(v);
  };
  auto refuse = [&](std::string_view text) { respond(reply_err(text)); };
  if (first_call_) startup_mark("first-call");

  json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = json::parse(text, nullptr, false);
    g_free(text);
  }
  const json* secret = message.is_object() && message.contains("s") ? &message["s"] : nullptr;
  // Frames other than the main page's top frame never hold the secret; nor does a page of
  // another origin that the main webview was sent to.
  if (!secret || !secret->is_string() || !same_secret(secret->get_ref<const std::string&>(), secret_) ||
      !own_origin(webkit_web_view_get_uri(main_view_))) {
    refuse("the shell is not available to this frame");
    return;
  }
  if (!message.contains("c") || !message["c"].is_string()) {
    refuse("invalid call");
    return;
  }
  if (before_calls_) guarded("start-up before calls", [&] { std::exchange(before_calls_, nullptr)(); });
  // The page is up and calling: what its first screen does not need starts once this call has
  // been handed to its command (on every path out of here).
  struct AfterCall {
    GtkShell* shell;
    std::shared_ptr<std::function<void()>> fn;
    ~AfterCall() { shell->run_first_call(std::move(fn)); }
  } after_call{this, std::exchange(first_call_, nullptr)};
  std::string name = message["c"].get<std::string>();
  json args = message.contains("a") ? std::move(message["a"]) : json::object();

  auto answer = [this, respond](app::Reply r) {
    std::string text = r ? reply_ok(*r) : reply_err(r.error());
    if (on_main_thread()) {
      respond(text);
    } else {
      app_.run_on_main([respond, text = std::move(text)] { respond(text); });
    }
  };

  if (name.starts_with("plugin:")) {
    const app::CommandRow* service = services_.find(name);
    if (!service) {
      answer(std::unexpected(app::command_not_found(name)));
      return;
    }
    if (!ctx_.capability.allows(ctx_.window.label, app::kMainLabel, true, name)) {
      answer(std::unexpected(fmt::format("{} not allowed by the capability", name)));
      return;
    }
    try {
      const app::Payload payload = std::move(args);
      const app::Caller caller{main_id_, std::string(app::kMainLabel), children_.empty()};
      service->run_later(app::Args(service->name, payload, caller, app_), answer);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] %s: %s\n", name.c_str(), e.what());
      answer(std::unexpected(fmt::format("{} failed: {}", name, e.what())));
    }
    return;
  }
  app::Call call{std::move(name), std::move(args),
                 app::Caller{main_id_, std::string(app::kMainLabel), children_.empty()}};
  std::string called = call.name;
  try {
    if (app::dispatch_command(table_, app_, std::move(call), answer) == app::Dispatch::NotHandled) {
      answer(std::unexpected(app::command_not_found(called)));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] %s: %s\n", called.c_str(), e.what());
    answer(std::unexpected(fmt::format("{} failed: {}", called, e.what())));
  }
}

void GtkShell::on_devview_message(JSCValue* value) {
  auto it = children_.find(app::kDevviewLabel);
  if (it == children_.end() || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  json message = json::parse(text, nullptr, false);
  g_free(text);
  // The picker may report what it picked and nothing else.
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string() ||
      message["cmd"].get_ref<const std::string&>() != "devview_picked") {
    return;
  }
  json args = json::object();
  if (message.contains("info")) args["info"] = message["info"];
  app::Call call{"devview_picked", std::move(args),
                 app::Caller{it->second->id, std::string(app::kDevviewLabel), false}};
  app::dispatch_command(table_, app_, std::move(call), [](app::Reply) {});
}

Result<app::WebviewId> GtkShell::open_child(std::string_view label, std::string_view url, ChildBounds bounds,
                                            ChildExtras extras) {
  if (!overlay_) return fail("main window not found");
  close_child(label);
  auto child = std::make_unique<Child>();
  child->label = std::string(label);
  child->id = next_id_++;
  child->ucm = GPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (label == app::kDevviewLabel) {
    std::string handler(kDevviewHandler);
    webkit_user_content_manager_register_script_message_handler(child->ucm.get(), handler.c_str());
    child->message =
        connect(child->ucm.get(), ("script-message-received::" + handler).c_str(), &GtkShell::devview_cb, this);
  }
  if (!extras.init_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(extras.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(child->ucm.get(), script);
    webkit_user_script_unref(script);
  }
  child->view = new_webview(child->ucm.get());
  child->on_navigation = std::move(extras.on_navigation);
  attach_child_signals(*child);
  GtkWidget* w = GTK_WIDGET(child->view);
  child->bounds = bounds;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), w);
  gtk_widget_show(w);
  std::string u(url);
  webkit_web_view_load_uri(child->view, u.c_str());
  auto id = child->id;
  children_.emplace(child->label, std::move(child));
  return id;
}

void GtkShell::close_child(std::string_view label) {
  auto it = children_.find(label);
  if (it == children_.end()) return;
  std::unique_ptr<Child> child = std::move(it->second);
  children_.erase(it);
  child->message.reset();
  child->load.reset();
  child->uri.reset();
  child->create.reset();
  gtk_widget_destroy(GTK_WIDGET(child->view));
}

WebKitWebView* GtkShell::child(std::string_view label) const {
  auto it = children_.find(label);
  return it == children_.end() ? nullptr : it->second->view;
}

// Window placement. GDK measures the desktop in logical pixels with y growing downwards; the
// frame is the window with the window manager's decorations, which GTK's move and resize do
// not include in their sizes.
Result<commands::WindowPlacement> GtkShell::window_placement() {
  GdkWindow* gw = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!gw) return fail("no ns_window");
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (!monitor) return fail("no screen");
  GdkRectangle area, frame;
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(gw, &frame);
  auto to_frame = [](const GdkRectangle& r) {
    return commands::Frame{double(r.x), double(r.y), double(r.width), double(r.height)};
  };
  return commands::WindowPlacement{to_frame(frame), to_frame(area)};
}

Result<void> GtkShell::set_window_frame(const commands::Frame& target) {
  GdkWindow* gw = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!gw) return fail("no ns_window");
  GdkRectangle frame;
  gdk_window_get_frame_extents(gw, &frame);
  int client_w = 0, client_h = 0;
  gtk_window_get_size(window_, &client_w, &client_h);
  const int extra_w = std::max(0, frame.width - client_w), extra_h = std::max(0, frame.height - client_h);
  // A window the window manager maximised keeps its size until it is let go.
  if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  gtk_window_move(window_, static_cast<int>(std::lround(target.x)), static_cast<int>(std::lround(target.y)));
  gtk_window_resize(window_, std::max(1, static_cast<int>(std::lround(target.width)) - extra_w),
                    std::max(1, static_cast<int>(std::lround(target.height)) - extra_h));
  return ok();
}

void GtkShell::end_with(Ending ending) {
  // The event loop ends and `run` ends the program the way it always does; nothing is torn
  // down under the feet of the threads still running.
  ending_ = ending;
  gtk_main_quit();
}

// Files dragged from another program over the main webview reach the page as the shell's own
// drag-and-drop events; WebKit never sees them, so a drop cannot navigate the webview away.
// A drag that the page itself began (an element dragged within it) is left to WebKit.
namespace {

bool dragging_files_from_outside(GdkDragContext* ctx, GtkWidget* view) {
  // A drag the page itself began (WebKit is its source) stays WebKit's.
  if (gtk_drag_get_source_widget(ctx) == view) return false;
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uris = name && std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

}  // namespace

void GtkShell::emit_drag(std::string_view kind, bool with_paths) {
  json payload = nullptr;
  if (with_paths || kind != "leave") {
    payload = json{{"paths", drag_.paths}, {"position", {{"x", drag_.x}, {"y", drag_.y}}}};
  }
  app_.emit(fmt::format("window://drag-{}", kind), payload.dump());
}

gboolean GtkShell::drag_motion_cb(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!dragging_files_from_outside(ctx, widget)) return FALSE;
  guarded("drag over", [&] {
    const int scale = gtk_widget_get_scale_factor(widget);
    s->drag_.x = double(x) * scale;
    s->drag_.y = double(y) * scale;
    s->drag_.leave_pending = false;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    if (!s->drag_.inside) {
      // The paths come with the data: "enter" is sent when it arrives.
      s->drag_.inside = true;
      s->drag_.dropping = false;
      gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    } else if (s->drag_.entered) {
      s->emit_drag("over", false);
    }
  });
  return TRUE;
}

void GtkShell::drag_leave_cb(GtkWidget*, GdkDragContext* ctx, guint, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!s->drag_.inside || !dragging_files_from_outside(ctx, GTK_WIDGET(s->main_view_))) return;
  // GTK sends "leave" just before "drop" as well: only a leave that no drop followed is one.
  s->drag_.leave_pending = true;
  s->app_.run_on_main([s] {
    if (!s->drag_.leave_pending || s->drag_.dropping) return;
    const bool entered = s->drag_.entered;
    s->drag_ = FileDrag{};
    if (entered) s->emit_drag("leave", false);
  });
}

gboolean GtkShell::drag_drop_cb(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!dragging_files_from_outside(ctx, widget)) return FALSE;
  guarded("drop", [&] {
    const int scale = gtk_widget_get_scale_factor(widget);
    s->drag_.x = double(x) * scale;
    s->drag_.y = double(y) * scale;
    s->drag_.inside = true;
    s->drag_.dropping = true;
    s->drag_.leave_pending = false;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  });
  return TRUE;
}

void GtkShell::drag_data_cb(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                            gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!dragging_files_from_outside(ctx, GTK_WIDGET(s->main_view_))) return;
  g_signal_stop_emission_by_name(s->main_view_, "drag-data-received");
  // Data asked for by a drag that has ended meanwhile (dropped or left) is stale.
  if (!s->drag_.inside) return;
  guarded("drop data", [&] {
    std::vector<std::string> paths;
    if (gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr) {
      for (gchar** u = uris; *u; ++u) {
        // Only local files have paths; a dropped web link gives none.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    s->drag_.paths = std::move(paths);
    if (s->drag_.dropping) {
      s->emit_drag("drop", true);
      gtk_drag_finish(ctx, TRUE, FALSE, time);
      s->drag_ = FileDrag{};
    } else {
      s->drag_.entered = true;
      s->emit_drag("enter", true);
    }
  });
}

}  // namespace korvane::shell
