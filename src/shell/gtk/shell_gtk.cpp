#include "shell/gtk/shell_gtk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "app/assets.hpp"
#include "base/token.hpp"
#include "shell/bridge_script.hpp"
#include "shell/preview.hpp"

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
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void finish_error(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& text) {
  GError* err = g_error_new_literal(domain, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view mime, int status,
                  const char* reason, SoupMessageHeaders* headers, std::string_view charset = {}) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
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

}  // namespace

struct GtkShell::Child {
  std::string label;
  app::WebviewId id = 0;
  WebKitWebView* view = nullptr;  // owned by the overlay
  GPtr<WebKitUserContentManager> ucm;
  SignalConnection message;
};

GtkShell::GtkShell(const app::Context& ctx, app::AppHandle app, const app::CommandTable& table)
    : ctx_(ctx),
      app_(std::move(app)),
      table_(table),
      secret_(random_token()),
      automation_(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
  build_web_context();
  start_pull_server();
}

void GtkShell::start_pull_server() {
  pull_server_ = GPtr<SoupServer>(soup_server_new(nullptr, nullptr));
  soup_server_add_handler(pull_server_.get(), "/channel/", &GtkShell::pull_cb, this, nullptr);
  GError* err = nullptr;
  if (!soup_server_listen_local(pull_server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    std::fprintf(stderr, "[shell] channel endpoint: %s\n", err ? err->message : "cannot listen");
    if (err) g_error_free(err);
    return;
  }
  GSList* uris = soup_server_get_uris(pull_server_.get());
  if (uris) pull_port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

void GtkShell::pull_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  auto pull = parse_channel_pull(path ? path : "");
  if (!pull || !same_secret(pull->secret, s->secret_) || soup_server_message_get_method(msg) != std::string_view("GET")) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  std::string frames;
  auto it = s->channel_buffers_.find(pull->channel);
  if (it != s->channel_buffers_.end()) {
    frames.swap(it->second.frames);
    it->second.notified = false;
    // The page pulls again only once it has written the previous pull into its terminals, so
    // this is where the sender learns it may send more.
    s->app_.channel_read(s->main_id_, pull->channel);
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, frames.data(), frames.size());
}

GtkShell::~GtkShell() {
  app_.detach_host();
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

WebKitWebView* GtkShell::new_webview(WebKitUserContentManager* ucm) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                            ucm, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("KORVANE_CONSOLE") != nullptr);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("KORVANE_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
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
  item(korvane, "Show All", [](GtkMenuItem*, gpointer self) { gtk_window_present(static_cast<GtkShell*>(self)->window_); });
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
    webkit_web_view_execute_editing_command(static_cast<GtkShell*>(self)->main_view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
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

  main_ucm_ = GPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  std::string pull_base = fmt::format("http://127.0.0.1:{}/channel/{}/", pull_port_, secret_);
  WebKitUserScript* script = webkit_user_script_new(bridge_script(secret_, pull_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(main_ucm_.get(), script);
  webkit_user_script_unref(script);
  std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(main_ucm_.get(), handler.c_str(), nullptr);
  connections_.push_back(connect(main_ucm_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                                 &GtkShell::bridge_cb, this));

  main_view_ = new_webview(main_ucm_.get());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(main_view_));
  connections_.push_back(connect(main_view_, "load-changed", &GtkShell::load_changed_cb, this));
  if (automation_) {
    // A driver that ends its session closes the browser it drives: here, the whole program.
    g_signal_connect(main_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  }

  connections_.push_back(connect(window_, "delete-event", &GtkShell::delete_event_cb, this));
  connections_.push_back(connect(window_, "focus-in-event", &GtkShell::focus_cb, this));
  connections_.push_back(connect(window_, "focus-out-event", &GtkShell::focus_cb, this));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  app_.attach_host(this);
  webkit_web_view_load_uri(main_view_, entry_uri().c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(main_view_));
}

gboolean GtkShell::delete_event_cb(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->handle_close_requested();
  return TRUE;  // the close is cancelled: the interface decides what closes
}

void GtkShell::handle_close_requested() { app_.emit("window://close-requested", "null"); }

gboolean GtkShell::focus_cb(GtkWidget*, GdkEventFocus* event, gpointer self) {
  static_cast<GtkShell*>(self)->app_.emit(event->in ? "window://focus" : "window://blur", "null");
  return FALSE;
}

void GtkShell::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new Posted{std::move(fn)}, &free_posted);
}

void GtkShell::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &run_posted, new Posted{std::move(fn)},
                     &free_posted);
}

void GtkShell::deliver_events(std::span<const app::Event> events) {
  if (!main_view_) return;
  std::string script = events_script(events);
  webkit_web_view_evaluate_javascript(main_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool GtkShell::deliver_channel(app::WebviewId webview, std::uint64_t channel, std::span<const app::ChannelItem> items) {
  // Channels belong to one page of the main webview: a reload or navigation gave it a new id,
  // and the channels of the old page are dead.
  if (webview != main_id_ || !main_view_) return false;
  ChannelBuffer& buffer = channel_buffers_[channel];
  append_frames(buffer.frames, items);
  if (buffer.frames.size() > kMaxChannelBacklog) {
    // A page that stopped pulling: give up on the channel rather than hold its output forever.
    channel_buffers_.erase(channel);
    return false;
  }
  if (!buffer.notified) {
    buffer.notified = true;
    std::string script = channel_pull_script(channel);
    webkit_web_view_evaluate_javascript(main_view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

void GtkShell::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  s->main_id_ = s->next_id_++;
  s->channel_buffers_.clear();
}

void GtkShell::page_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve_page(request);
}
void GtkShell::preview_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve_preview(request);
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
  struct stat st{};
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
  std::uint64_t first = decision.outcome == RangeOutcome::Whole ? 0 : decision.range.first;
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
  if (decision.outcome == RangeOutcome::Partial) {
    soup_message_headers_append(
        out, "Content-Range", fmt::format("bytes {}-{}/{}", first, first + (got == 0 ? 0 : got - 1), size).c_str());
    finish_bytes(request, std::move(bytes), mime, 206, "Partial Content", out);
  } else {
    finish_bytes(request, std::move(bytes), mime, 200, "OK", out);
  }
}

gboolean GtkShell::bridge_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkShell*>(self)->on_bridge_message(value, reply);
  return TRUE;
}

void GtkShell::devview_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  static_cast<GtkShell*>(self)->on_devview_message(webkit_javascript_result_get_js_value(result));
}

struct GtkShell::PendingReply {
  ReplyRef reply;
  GPtr<JSCContext> js;
};

void GtkShell::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(PendingReply{ReplyRef(reply), GPtr<JSCContext>::ref(jsc_value_get_context(value))});
  auto respond = [pending](const std::string& text) {
    JSCValue* v = jsc_value_new_string(pending->js.get(), text.c_str());
    webkit_script_message_reply_return_value(pending->reply.reply, v);
    g_object_unref(v);
  };
  auto refuse = [&](std::string_view text) { respond(reply_err(text)); };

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
    auto it = services_.find(name);
    if (it == services_.end()) {
      answer(std::unexpected(app::command_not_found(name)));
      return;
    }
    if (!ctx_.capability.allows(ctx_.window.label, app::kMainLabel, true, name)) {
      answer(std::unexpected(fmt::format("{} not allowed by the capability", name)));
      return;
    }
    it->second(args, answer);
    return;
  }
  app::Call call{std::move(name), std::move(args), app::Caller{main_id_, std::string(app::kMainLabel), children_.empty()}};
  std::string called = call.name;
  if (app::dispatch_command(table_, app_, std::move(call), answer) == app::Dispatch::NotHandled) {
    answer(std::unexpected(app::command_not_found(called)));
  }
}

void GtkShell::on_devview_message(JSCValue* value) {
  auto it = children_.find(app::kDevviewLabel);
  if (it == children_.end() || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  json message = json::parse(text, nullptr, false);
  g_free(text);
  // The picker may report what it picked and nothing else.
  if (!message.is_object() || message.value("cmd", "") != "devview_picked") return;
  json args = json::object();
  if (message.contains("info")) args["info"] = message["info"];
  app::Call call{"devview_picked", std::move(args), app::Caller{it->second->id, std::string(app::kDevviewLabel), false}};
  app::dispatch_command(table_, app_, std::move(call), [](app::Reply) {});
}

Result<app::WebviewId> GtkShell::open_child(std::string_view label, std::string_view url, ChildBounds bounds) {
  if (!overlay_) return fail("main window not found");
  close_child(label);
  auto child = std::make_unique<Child>();
  child->label = std::string(label);
  child->id = next_id_++;
  child->ucm = GPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (label == app::kDevviewLabel) {
    std::string handler(kDevviewHandler);
    webkit_user_content_manager_register_script_message_handler(child->ucm.get(), handler.c_str());
    child->message = connect(child->ucm.get(), ("script-message-received::" + handler).c_str(), &GtkShell::devview_cb, this);
  }
  child->view = new_webview(child->ucm.get());
  GtkWidget* w = GTK_WIDGET(child->view);
  gtk_widget_set_halign(w, GTK_ALIGN_START);
  gtk_widget_set_valign(w, GTK_ALIGN_START);
  gtk_widget_set_margin_start(w, static_cast<int>(bounds.x));
  gtk_widget_set_margin_top(w, static_cast<int>(bounds.y));
  gtk_widget_set_size_request(w, static_cast<int>(bounds.w), static_cast<int>(bounds.h));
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
  gtk_widget_destroy(GTK_WIDGET(child->view));
}

WebKitWebView* GtkShell::child(std::string_view label) const {
  auto it = children_.find(label);
  return it == children_.end() ? nullptr : it->second->view;
}

}  // namespace korvane::shell
