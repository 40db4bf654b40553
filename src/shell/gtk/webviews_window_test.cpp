// The in-app browser, the dev preview with its picker and the key monitor in a real window,
// against pages served by the test on 127.0.0.1 (needs an X display: scripts/test.d/30-window
// runs it under Xvfb).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/startup.hpp"
#include "base/base64.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/shell_gtk.hpp"
#include "shell/gtk/window_test_support.hpp"

namespace korvane::shell {
namespace {

using nlohmann::json;

using window_testing::run_js;
using window_testing::spin_until;

// The pages of the test's own web server.
constexpr const char* kOne = R"H(<!doctype html><html><body style="margin:0;background:rgb(255,0,0)">
<a id="next" href="/two">next</a><a id="popup" href="/three" target="_blank">popup</a></body></html>)H";
constexpr const char* kTwo = R"H(<!doctype html><html><body style="margin:0;background:rgb(0,0,255)">
<script>window.clicks = 0;</script>
<button id="save" data-x='say "hi"' onclick="window.clicks++">Save</button>
<div><ul class="menu main extra"><li>one</li><li><span>target</span></li></ul></div>
<p id="long">)H";

std::string page_two() { return std::string(kTwo) + std::string(300, 'x') + "</p></body></html>"; }

class WebviewWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("KORVANE_DISPLAY_TESTS") || !std::getenv("DISPLAY")) return;
    auto home = std::filesystem::temp_directory_path() / ("korvane-webviews-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ctx_ = new app::Context(app::create_context(embedded_context()));
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    table_ = new app::CommandTable(app::command_rows());
    app_ = new app::AppHandle();
    shell_ = new GtkShell(*ctx_, *app_, *table_);
    shell_->register_services();
    shell_->create_main_window();
    shell_->install_key_monitor();
    spin_until([] { return !webkit_web_view_is_loading(shell_->main_webview()); });
    start_server();
    window_testing::wait_for_interface(shell_->main_webview());
    run_js(shell_->main_webview(), R"(
      window.__got = { nav: [], picked: [], hotkey: [] };
      const sh = window.__KORVANE_SHELL__;
      await sh.listen('browser://nav', e => window.__got.nav.push(e.payload.url));
      await sh.listen('devview://picked', e => window.__got.picked.push(e.payload));
      await sh.listen('native://hotkey', e => window.__got.hotkey.push(e.payload));
      return 1;)");
  }

  void SetUp() override {
    if (!shell_) GTEST_SKIP() << "needs KORVANE_DISPLAY_TESTS=1 and an X display";
    run_js(shell_->main_webview(),
           "window.__got.nav = []; window.__got.picked = []; window.__got.hotkey = []; return 1;");
  }

  static void start_server() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
          std::string body = std::string(path) == "/two"     ? page_two()
                             : std::string(path) == "/three" ? "<p>three</p>"
                                                             : kOne;
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
        },
        nullptr, nullptr);
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Serves one call from the main page through the real table; pool rows answer on their own
  // thread while the main loop goes on.
  static app::Reply call(const std::string& name, json args) {
    auto answered = std::make_shared<std::optional<app::Reply>>();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    app::Call c{name, std::move(args), app::Caller{shell_->main_id(), "main", false}};
    app::dispatch_command(*table_, *app_, std::move(c), [answered, flag](app::Reply r) {
      *answered = std::move(r);
      flag->store(true);
    });
    spin_until([&] { return flag->load(); });
    return **answered;
  }

  static json got(const char* what) {
    return json::parse(run_js(shell_->main_webview(), std::string("return window.__got.") + what + ";"));
  }
  static json wait_got(const char* what, std::size_t n) {
    json v;
    spin_until([&] {
      v = got(what);
      return v.size() >= n;
    });
    return v;
  }

  static GtkAllocation allocation(const char* label) {
    GtkAllocation a{};
    WebKitWebView* v = shell_->child(label);
    spin_until([&] {
      gtk_widget_get_allocation(GTK_WIDGET(v), &a);
      return a.width > 1;
    });
    return a;
  }
  // Waits until the child's allocation (relative to the page area) is the rectangle asked for.
  static void expect_at(const char* label, int x, int y, int w, int h) {
    WebKitWebView* v = shell_->child(label);
    ASSERT_NE(v, nullptr);
    GtkAllocation a{};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      gtk_widget_get_allocation(GTK_WIDGET(v), &a);
      int ox = 0, oy = 0;
      gtk_widget_translate_coordinates(GTK_WIDGET(v), GTK_WIDGET(shell_->main_webview()), 0, 0, &ox, &oy);
      if (ox == x && oy == y && a.width == w && a.height == h) return;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << label << " at " << ox << "," << oy << " " << a.width << "x" << a.height << ", wanted " << x
                      << "," << y << " " << w << "x" << h;
        return;
      }
      window_testing::spin_once();
    }
  }

  static void loaded(const char* label) {
    spin_until([&] { return shell_->child(label) && !webkit_web_view_is_loading(shell_->child(label)); });
  }

  // The pixel at (x, y) of a PNG data URL, and the picture's size.
  struct Pixel {
    int w = 0, h = 0;
    int r = -1, g = -1, b = -1;
  };
  static Pixel pixel_of(const std::string& data_url, int x, int y) {
    Pixel p;
    const std::string lead = "data:image/png;base64,";
    if (data_url.rfind(lead, 0) != 0) return p;
    auto png = base64::decode(std::string_view(data_url).substr(lead.size()));
    if (!png) return p;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pix) {
      p.w = gdk_pixbuf_get_width(pix);
      p.h = gdk_pixbuf_get_height(pix);
      const guchar* at =
          gdk_pixbuf_read_pixels(pix) + y * gdk_pixbuf_get_rowstride(pix) + x * gdk_pixbuf_get_n_channels(pix);
      p.r = at[0];
      p.g = at[1];
      p.b = at[2];
    }
    g_object_unref(loader);
    return p;
  }

  static void press(guint keyval, GdkModifierType state) {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(shell_->window()))));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = keyval;
    ev->key.state = state;
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }

  static inline app::Context* ctx_ = nullptr;
  static inline app::CommandTable* table_ = nullptr;
  static inline app::AppHandle* app_ = nullptr;
  static inline GtkShell* shell_ = nullptr;
  static inline SoupServer* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(WebviewWindow, TheBrowserOpensMovesNavigatesAndReportsEveryNavigation) {
  ASSERT_TRUE(call("browser_open", {{"url", url("/one")}, {"bounds", {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}}}));
  expect_at("korvane-browser", 10, 20, 300, 200);
  EXPECT_EQ(wait_got("nav", 1)[0], url("/one"));
  loaded("korvane-browser");

  // The interface re-sends the rectangle as the pane moves; nonsense never reaches GTK.
  ASSERT_TRUE(call("browser_set_bounds", {{"bounds", {-30, 40, 50, 250}}}));
  expect_at("korvane-browser", -30, 40, 80, 250);
  ASSERT_TRUE(call("browser_set_bounds", {{"bounds", {{"x", 5}, {"y", 6}, {"w", 1e300}, {"h", -4}}}}));
  expect_at("korvane-browser", 5, 6, 16384, 80);
  ASSERT_TRUE(call("browser_set_bounds", {{"bounds", {10, 20, 300, 200}}}));
  expect_at("korvane-browser", 10, 20, 300, 200);

  // A link in the page, the commands, and history: each navigation is reported.
  run_js(shell_->child("korvane-browser"), "document.getElementById('next').click(); return 1;");
  EXPECT_EQ(wait_got("nav", 2)[1], url("/two"));
  loaded("korvane-browser");
  ASSERT_TRUE(call("browser_back", json::object()));
  EXPECT_EQ(wait_got("nav", 3)[2], url("/one"));
  loaded("korvane-browser");
  ASSERT_TRUE(call("browser_forward", json::object()));
  EXPECT_EQ(wait_got("nav", 4)[3], url("/two"));
  loaded("korvane-browser");
  ASSERT_TRUE(call("browser_reload", json::object()));
  EXPECT_EQ(wait_got("nav", 5)[4], url("/two"));
  loaded("korvane-browser");
  ASSERT_TRUE(call("browser_navigate", {{"url", url("/one")}}));
  EXPECT_EQ(wait_got("nav", 6)[5], url("/one"));
  loaded("korvane-browser");
  // A link that asks for a new window stays in the browser.
  run_js(shell_->child("korvane-browser"), "document.getElementById('popup').click(); return 1;");
  EXPECT_EQ(wait_got("nav", 7)[6], url("/three"));
  loaded("korvane-browser");

  struct Refused {
    const char* url;
    const char* error;
  } refused[] = {{"example.com", "url: relative URL without a base"},
                 {"javascript:alert(1)", "url: scheme `javascript` is not allowed here"},
                 {"file:///etc/passwd", "url: scheme `file` is not allowed here"},
                 {"korvane-ui://localhost/", "url: scheme `korvane-ui` is not allowed here"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(call("browser_navigate", {{"url", r.url}}).error(), r.error);
  }
  ASSERT_TRUE(call("browser_close", json::object()));
  EXPECT_EQ(shell_->child("korvane-browser"), nullptr);
}

TEST_F(WebviewWindow, SnapshotsCropTheWindowWhereTheBrowserLies) {
  // Under GDK_SCALE=2 the window's pixels are twice its points, as the page's ratio says.
  const int dpr = gtk_widget_get_scale_factor(GTK_WIDGET(shell_->window()));
  ASSERT_TRUE(call("browser_open", {{"url", url("/one")}, {"bounds", {100, 100, 200, 120}}}));
  loaded("korvane-browser");
  expect_at("korvane-browser", 100, 100, 200, 120);
  auto shot = [&](json bounds) {
    auto r = call("browser_snapshot", {{"bounds", std::move(bounds)}, {"dpr", dpr}});
    return r ? json::parse(*r).get<std::string>() : std::string();
  };
  auto red = [](const Pixel& p) { return p.r == 255 && p.g == 0 && p.b == 0; };
  // The page is drawn some frames after it loaded: wait for its colour.
  Pixel p;
  spin_until([&] {
    p = pixel_of(shot({100, 100, 200, 120}), 100 * dpr, 60 * dpr);
    return red(p);
  });
  EXPECT_EQ(p.w, 200 * dpr);
  EXPECT_EQ(p.h, 120 * dpr);
  // Just outside the browser's area the interface's own page shows.
  EXPECT_FALSE(red(pixel_of(shot({90, 100, 10, 10}), 5 * dpr, 5 * dpr)));

  // Hidden under an overlay, the place shows the interface's own page instead.
  ASSERT_TRUE(call("browser_hide", json::object()));
  spin_until([&] {
    p = pixel_of(shot({100, 100, 200, 120}), 100 * dpr, 60 * dpr);
    return p.w == 200 * dpr && !red(p);
  });
  ASSERT_TRUE(call("browser_show", {{"bounds", {100, 100, 200, 120}}}));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->child("korvane-browser"))));
  // Bounds beyond the window still answer a picture, cut at its edge.
  EXPECT_EQ(pixel_of(shot({100000, 0, 50, 50}), 0, 0).w, 1);
  ASSERT_TRUE(call("browser_close", json::object()));
}

TEST_F(WebviewWindow, BrowserShortcutsArriveAsHotkeysOnlyWhileTheBrowserIsInUse) {
  ASSERT_TRUE(call("browser_open", {{"url", url("/one")}, {"bounds", {0, 0, 300, 200}}}));
  loaded("korvane-browser");
  gtk_widget_grab_focus(GTK_WIDGET(shell_->child("korvane-browser")));
  press(GDK_KEY_l, GDK_CONTROL_MASK);
  press(GDK_KEY_c, GDK_CONTROL_MASK);  // copy stays with the page
  press(GDK_KEY_Left, GDK_MOD1_MASK);
  auto keys = wait_got("hotkey", 2);
  EXPECT_EQ(keys, json::parse(R"([{"alt":false,"code":"l","ctrl":false,"key":"l","meta":true,"shift":false},
                                  {"alt":true,"code":"ArrowLeft","ctrl":false,"key":"ArrowLeft","meta":false,"shift":false}])"));
  ASSERT_TRUE(call("browser_close", json::object()));
  ASSERT_TRUE(call("devview_open", {{"url", url("/one")}, {"bounds", {0, 0, 300, 200}}}));
  loaded("korvane-devview");
  gtk_widget_grab_focus(GTK_WIDGET(shell_->child("korvane-devview")));
  press(GDK_KEY_1, GDK_CONTROL_MASK);
  // A marker event through the same queue shows that nothing else came before it.
  app_->emit("native://hotkey", R"({"marker":true})");
  auto after = wait_got("hotkey", 3);
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after.back(), json({{"marker", true}}));
  ASSERT_TRUE(call("devview_destroy", json::object()));
}

TEST_F(WebviewWindow, TheDevPreviewPicksAnElementAndGuardsWhatItsPageReports) {
  ASSERT_TRUE(call("devview_open", {{"url", url("/two")}, {"bounds", {{"x", 0}, {"y", 80}, {"w", 40}, {"h", 40}}}}));
  expect_at("korvane-devview", 0, 80, 80, 80);
  ASSERT_TRUE(call("devview_set_bounds", {{"bounds", {20, 100, 600, 400}}}));
  expect_at("korvane-devview", 20, 100, 600, 400);
  loaded("korvane-devview");
  WebKitWebView* dev = shell_->child("korvane-devview");
  EXPECT_EQ(run_js(dev, "return window.__korvane_picker_installed === true;"), "true");

  ASSERT_TRUE(call("devview_set_picker", {{"enabled", true}}));
  EXPECT_EQ(run_js(dev, "document.getElementById('save').click(); return window.clicks;"), "0")
      << "the picked click goes no further into the page";
  auto picked = wait_got("picked", 1)[0];
  EXPECT_EQ(picked["selector"], "#save");
  EXPECT_EQ(picked["tag"], "button");
  EXPECT_EQ(picked["text"], "Save");
  EXPECT_EQ(picked["attrs"], json({{"id", "save"}, {"data-x", "say \"hi\""}, {"onclick", "window.clicks++"}}));
  EXPECT_EQ(picked["url"], url("/two"));
  // One click picks one element; the next reaches the page.
  EXPECT_EQ(run_js(dev, "document.getElementById('save').click(); return window.clicks;"), "1");

  ASSERT_TRUE(call("devview_set_picker", {{"enabled", true}}));
  run_js(dev, "document.querySelector('span').click(); return 1;");
  auto second = wait_got("picked", 2);
  std::string selector = second[1].value("selector", second.dump());
  EXPECT_TRUE(selector.ends_with("ul.menu.main > li:nth-of-type(2) > span")) << selector;
  ASSERT_TRUE(call("devview_set_picker", {{"enabled", true}}));
  run_js(dev, "document.getElementById('long').click(); return 1;");
  EXPECT_EQ(wait_got("picked", 3)[2]["text"], std::string(240, 'x'));

  // A page that forges picks: wrong shapes are dropped, a flood is cut off, nothing else runs.
  run_js(dev, R"(
    const h = window.webkit.messageHandlers.korvaneDevview;
    h.postMessage(JSON.stringify({ cmd: 'devview_picked', info: 42 }));
    h.postMessage(JSON.stringify({ cmd: 42, info: {} }));
    h.postMessage('not json');
    return 1;)");
  run_js(dev, R"(
    const h = window.webkit.messageHandlers.korvaneDevview;
    const info = { selector: 's', tag: 't', text: '', classes: '', attrs: {}, url: 'u' };
    for (let i = 0; i < 200; i++) h.postMessage(JSON.stringify({ cmd: 'devview_picked', info }));
    return 1;)");
  app_->emit("devview://picked", R"({"marker":true})");
  auto all = wait_got("picked", 4);
  spin_until([&] {
    all = got("picked");
    return all.back() == json({{"marker", true}});
  });
  EXPECT_LE(all.size(), 3u + 8u + 1u) << "a flood is cut to the pace of a user's clicks";
  EXPECT_GE(all.size(), 3u + 1u);

  // A reload starts a new document with the picker off.
  ASSERT_TRUE(call("devview_set_picker", {{"enabled", true}}));
  ASSERT_TRUE(call("devview_reload", json::object()));
  spin_until([&] { return run_js(dev, "return window.clicks;") == "0"; });
  EXPECT_EQ(run_js(dev, "document.getElementById('save').click(); return window.clicks;"), "1");

  // The preview's pages never reach the interface's pages.
  EXPECT_EQ(
      run_js(dev, "try { await fetch('korvane-ui://localhost/'); return 'served'; } catch (e) { return 'refused'; }"),
      "\"refused\"");
  ASSERT_TRUE(call("devview_hide", json::object()));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dev)));
  ASSERT_TRUE(call("devview_open", {{"url", "not a url"}, {"bounds", {0, 44, 300, 300}}}));
  EXPECT_EQ(shell_->child("korvane-devview"), dev) << "a reused preview keeps its page";
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dev)));
  ASSERT_TRUE(call("devview_destroy", json::object()));
  EXPECT_EQ(shell_->child("korvane-devview"), nullptr);
}

// A listening socket on 127.0.0.1 and its address.
std::pair<int, std::string> listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return {-1, ""};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"};
}

TEST_F(WebviewWindow, ADevServerThatHangsUpMidPageOrNeverAnswersBlocksNothing) {
  ASSERT_TRUE(call("devview_open", {{"url", url("/two")}, {"bounds", {0, 44, 400, 300}}}));
  loaded("korvane-devview");
  // The interface's storage is its own: a preview page sees none of it.
  run_js(shell_->main_webview(), "localStorage.setItem('korvane.probe.secret', 'main-only'); return 1;");
  EXPECT_EQ(run_js(shell_->child("korvane-devview"), "return localStorage.getItem('korvane.probe.secret');"), "null");
  run_js(shell_->main_webview(), "localStorage.removeItem('korvane.probe.secret'); return 1;");

  // A server that hangs up in the middle of its page. It answers every connection the preview
  // opens (a speculative one may come first and carry nothing) until it has cut one mid-page.
  auto [cut, cut_url] = listener();
  ASSERT_GE(cut, 0);
  std::atomic<bool> served{false};
  // Stopped and joined on every way out of the test, a failed assertion included.
  std::jthread server([fd = cut, &served](std::stop_token stop) {
    while (!served && !stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      pollfd q{c, POLLIN, 0};
      char buf[4096];
      if (::poll(&q, 1, 2000) > 0 && ::read(c, buf, sizeof buf) > 0) {
        const char head[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<html><body><p>half";
        (void)::write(c, head, sizeof head - 1);
        served = true;
      }
      ::close(c);
    }
  });
  ASSERT_TRUE(call("devview_navigate", {{"url", cut_url}}));
  // The main loop must go on meanwhile: the load is carried out through it.
  spin_until([&] { return served.load(); });
  server.request_stop();
  server.join();
  ::close(cut);
  ASSERT_TRUE(call("devview_set_bounds", {{"bounds", {12, 52, 400, 300}}}));
  expect_at("korvane-devview", 12, 52, 400, 300);
  // The preview can still be sent elsewhere. WebKit shows its error page for the failed load
  // on its own time, and that load can cancel a navigation asked for just before it: ask again
  // until the page is the one asked for and done loading; script runs only then, never into a
  // page being replaced.
  spin_until([&] {
    WebKitWebView* v = shell_->child("korvane-devview");
    if (!v || webkit_web_view_is_loading(v)) return false;
    const char* at = webkit_web_view_get_uri(v);
    if (at && std::string(at) == url("/two")) return true;
    EXPECT_TRUE(call("devview_navigate", {{"url", url("/two")}}));
    return false;
  });
  EXPECT_EQ(run_js(shell_->child("korvane-devview"), "return document.getElementById('save') !== null;"), "true");

  // A server that takes the connection and never answers: no command waits on it.
  auto [silent, never] = listener();
  ASSERT_GE(silent, 0);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("devview_navigate", {{"url", never}}));
  ASSERT_TRUE(call("devview_set_bounds", {{"bounds", {10, 50, 400, 300}}}));
  ASSERT_TRUE(call("devview_set_picker", {{"enabled", true}}));
  ASSERT_TRUE(call("devview_reload", json::object()));
  ASSERT_TRUE(call("devview_hide", json::object()));
  ASSERT_TRUE(call("devview_destroy", json::object()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(shell_->child("korvane-devview"), nullptr);
  ::close(silent);
}

}  // namespace
}  // namespace korvane::shell
