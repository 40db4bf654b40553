// The shell in a real window (needs an X display: scripts/test.d/30-window runs it under Xvfb).
#include <gtest/gtest.h>
#include <atomic>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "app/page_calls_test_support.hpp"
#include "app/startup.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/shell_gtk.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "shell/preview.hpp"

namespace korvane::shell {
namespace {

using nlohmann::json;

using window_testing::run_js;
using window_testing::spin_until;

// Drives one real GtkShell and its web views through the GLib main loop, checking what a page can
// reach, where navigation ends, how previews are served, and how the window, dialogs and drags
// behave. The suite's set-up builds a private home directory and a single shell, which the tests
// share through static members, so a test closes the child views it opens. The main loop turns on
// the test's own thread: waiting means spin_until, or run_js, which sends script to a page and
// returns the result as JSON text. A string result is therefore compared with its quotes included.
bool loaded(WebKitWebView* view) { return !webkit_web_view_is_loading(view); }

class ShellWindow : public ::testing::Test {
 protected:
  // Runs once for the suite. Without both variables it returns before creating anything, shell_
  // stays null and SetUp skips each test. The directories are put in the environment before GTK
  // starts, because GLib remembers the user directories after first reading them.
  static void SetUpTestSuite() {
    if (!std::getenv("KORVANE_DISPLAY_TESTS") || !std::getenv("DISPLAY")) return;
    auto home = std::filesystem::temp_directory_path() / ("korvane-shell-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // Web addresses go to a recorder that the desktop's settings name as the default browser.
    std::filesystem::create_directories(home / "data" / "applications");
    std::filesystem::create_directories(home / "config");
    {
      // Each opened address becomes one line in opened.txt. The stream is a temporary, so the
      // script is flushed and closed at the end of the statement, before its mode is changed and
      // long before anything runs it.
      std::ofstream(home / "record.sh") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << (home / "opened.txt").string()
                                        << "\n";
      std::filesystem::permissions(home / "record.sh", std::filesystem::perms::owner_all);
      std::ofstream(home / "data" / "applications" / "recorder.desktop")
          << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (home / "record.sh").string()
          << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
      // GLib finds the program for a web address through the x-scheme-handler type of its scheme.
      // This list makes the recorder the default for http and https, so no real browser starts.
      std::ofstream(home / "config" / "mimeapps.list")
          << "[Default "
             "Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n";
    }
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    dir_ = new std::filesystem::path(home);
    ctx_ = new app::Context(app::create_context(embedded_context()));
    // gtk_init_check reports a display it cannot open instead of ending the process. The assertion
    // then returns from this function with shell_ still null.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    table_ = new app::CommandTable(app::command_rows());
    shell_ = new GtkShell(*ctx_, app::AppHandle(), *table_);
    // Services are registered before the window exists, so the page's start-up calls find them.
    shell_->register_services();
    shell_->create_main_window();
    spin_until([] { return loaded(shell_->main_webview()); });
    window_testing::wait_for_interface(shell_->main_webview());
  }

  void SetUp() override {
    if (!shell_) GTEST_SKIP() << "needs KORVANE_DISPLAY_TESTS=1 and an X display";
  }

  // Writes bytes unchanged and closes the file before returning, so a page can fetch it at once.
  // The directory is shared by the whole suite: reusing a name replaces the earlier file.
  static std::filesystem::path write_file(const std::string& name, const std::string& body) {
    auto p = *dir_ / name;
    std::ofstream(p, std::ios::binary) << body;
    return p;
  }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline app::Context* ctx_ = nullptr;
  static inline app::CommandTable* table_ = nullptr;
  // Null means that the display tests are off or that set-up stopped early; SetUp relies on this.
  static inline GtkShell* shell_ = nullptr;
};

// typeof gives "undefined" for a missing name instead of throwing, and the h && guards cover a
// view with no message handlers, so the same probe works in the main page and in the children.
constexpr const char* kProbe = R"(
  const h = window.webkit && window.webkit.messageHandlers;
  return { shell: typeof window.__KORVANE_SHELL__, korvane: typeof (h && h.korvane),
           devview: typeof (h && h.korvaneDevview) };)";

TEST_F(ShellWindow, OnlyTheMainPageHasTheBridge) {
  WebKitWebView* main = shell_->main_webview();
  EXPECT_EQ(json::parse(run_js(main, kProbe)),
            json({{"shell", "object"}, {"korvane", "object"}, {"devview", "undefined"}}));

  for (const char* label : {"korvane-browser", "korvane-devview"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(shell_->open_child(label, "about:blank", {10, 10, 300, 200}));
    WebKitWebView* child = shell_->child(label);
    spin_until([&] { return loaded(child); });
    auto probe = json::parse(run_js(child, kProbe));
    EXPECT_EQ(probe["shell"], "undefined");
    EXPECT_EQ(probe["korvane"], "undefined") << "a child page reaches no command and no service";
    // The label is turned into a std::string so that the text is compared, not two pointers.
    EXPECT_EQ(probe["devview"], std::string(label) == "korvane-devview" ? "object" : "undefined");
  }
  shell_->close_child("korvane-browser");
  shell_->close_child("korvane-devview");
}

TEST_F(ShellWindow, TheDevPreviewMayReportAPickAndNothingElse) {
  WebKitWebView* main = shell_->main_webview();
  // The listener is awaited before the child opens, so a pick cannot arrive before someone
  // listens.
  run_js(main,
         "window.__picks = []; await window.__KORVANE_SHELL__.listen('devview://picked', e => "
         "window.__picks.push(e.payload)); return 1;");
  ASSERT_TRUE(shell_->open_child("korvane-devview", "about:blank", {0, 0, 200, 200}));
  WebKitWebView* dev = shell_->child("korvane-devview");
  spin_until([&] { return loaded(dev); });
  // Seven messages go out and only the last is a complete pick. Because it is sent last, the six
  // before it have had their turn when it arrives, and the list can be compared as a whole.
  run_js(dev, R"(
    const h = window.webkit.messageHandlers.korvaneDevview;
    h.postMessage(JSON.stringify({ cmd: "session_list" }));
    h.postMessage(JSON.stringify({ cmd: 5, info: 1 }));
    h.postMessage(JSON.stringify({ cmd: { x: "devview_picked" } }));
    h.postMessage("not json");
    h.postMessage(JSON.stringify({ cmd: "plugin:process|exit", info: 1 }));
    h.postMessage(JSON.stringify({ cmd: "devview_picked", info: { tag: "BUTTON" } }));
    h.postMessage(JSON.stringify({ cmd: "devview_picked", info: { selector: "#b", tag: "button", text: "",
                                                                  classes: "", attrs: {}, url: "about:blank" } }));
    return 1;)");
  std::string picks;
  spin_until([&] {
    picks = run_js(main, "return window.__picks;");
    return picks != "[]";
  });
  // A record of another shape is dropped: the page may be anything at all.
  EXPECT_EQ(json::parse(picks),
            json::parse(R"([{"attrs":{},"classes":"","selector":"#b","tag":"button","text":"","url":"about:blank"}])"));
  shell_->close_child("korvane-devview");
}

TEST_F(ShellWindow, ChildWebviewsGetNoPagesAndOnlyTheirOwnMedia) {
  auto media = write_file("clip.txt", "0123456789");
  auto other = write_file("other.txt", "secret");
  std::string media_uri = preview_uri(media.string());
  ASSERT_TRUE(shell_->open_child("korvane-browser", media_uri, {0, 0, 200, 200}));
  WebKitWebView* child = shell_->child("korvane-browser");
  spin_until([&] { return loaded(child); });
  EXPECT_EQ(run_js(child, "return document.body.innerText;"), "\"0123456789\"") << "its own top-level media address";
  // A refused fetch rejects, which the script turns into 'refused'. If the request were answered,
  // the other file's text would come back instead and show up in the failure.
  std::string fetched = run_js(child, "try { const r = await fetch('" + preview_uri(other.string()) +
                                          "'); return await r.text(); } catch (e) { return 'refused'; }");
  EXPECT_EQ(fetched, "\"refused\"");
  std::string page = run_js(child,
                            "try { const r = await fetch('korvane-ui://localhost/'); return await r.text(); } "
                            "catch (e) { return 'refused'; }");
  EXPECT_EQ(page, "\"refused\"");
  shell_->close_child("korvane-browser");
}

TEST_F(ShellWindow, ThePreviewSchemeAnswersRangesWith206) {
  std::string body;
  // The letters repeat every 26 bytes, so a slice taken at a slightly wrong offset has different
  // text.
  for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
  auto file = write_file("range.bin", body);
  std::string uri = preview_uri(file.string());
  auto got = json::parse(run_js(shell_->main_webview(), R"(
    const whole = await fetch(")" + uri + R"(");
    const part = await fetch(")" + uri + R"(", { headers: { Range: "bytes=10-19" } });
    const tail = await fetch(")" + uri + R"(", { headers: { Range: "bytes=-5" } });
    const none = await fetch(")" + uri + R"(", { headers: { Range: "bytes=5000-" } });
    return [whole.status, (await whole.text()).length, part.status, part.headers.get("Content-Range"),
            await part.text(), tail.status, await tail.text(), none.status];)"));
  // Both ends of a range count: 10-19 is ten bytes, "klmnopqrst". The suffix -5 means the last
  // five, offsets 995 to 999, "hijkl". A range starting at 5000 lies past the 1000 bytes and gets
  // 416.
  EXPECT_EQ(got, json({200, 1000, 206, "bytes 10-19/1000", body.substr(10, 10), 206, body.substr(995), 416}));
}

TEST_F(ShellWindow, TheMainWebviewStaysOnTheInterfaceAndLinksOpenInTheBrowser) {
  // A dropped file or a link once sent the main webview away: the interface was gone and the
  // foreign page received every event.
  WebKitWebView* main = shell_->main_webview();
  // Copied into a string because the pointer belongs to the web view and need not outlast a change
  // of address.
  const std::string start = webkit_web_view_get_uri(main);
  auto file = write_file("dropped.txt", "dropped");
  run_js(main, "location.href = 'file://" + file.string() + "'; return 1;");
  // Two ways out of the page: a plain link, which would navigate this view, and a _blank link,
  // which asks for a new window. Between them they also cover both web schemes.
  run_js(main, R"(const a = document.createElement('a'); a.href = 'https://example.com/docs?x=1';
                  document.body.appendChild(a); a.click();
                  const b = document.createElement('a'); b.href = 'http://example.com/new'; b.target = '_blank';
                  document.body.appendChild(b); b.click(); return 1;)");
  const auto log = *dir_ / "opened.txt";
  std::string opened;
  // The log is read afresh on each pass, and while it does not exist the text is simply empty.
  // Searching for the newline as well makes sure that a whole line has been written.
  spin_until([&] {
    std::ifstream in(log);
    opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Each link starts a recorder of its own; they may finish in either order.
    return opened.find("/new\n") != std::string::npos && opened.find("/docs?x=1\n") != std::string::npos;
  });
  EXPECT_NE(opened.find("https://example.com/docs?x=1\n"), std::string::npos) << opened;
  // Checked after both links were recorded, when the file address tried before them has had its
  // turn too.
  EXPECT_EQ(webkit_web_view_get_uri(main), start);
  EXPECT_EQ(run_js(main, "return typeof window.__KORVANE_SHELL__;"), "\"object\"");
  EXPECT_EQ(run_js(main, "return location.origin;"), "\"korvane-ui://localhost\"");
}

TEST_F(ShellWindow, ADialogWhoseDefaultPathCannotBeExaminedStillOpens) {
  // A default path in a link loop made the folder check throw inside a GLib callback.
  auto loop = *dir_ / "loop";
  std::error_code ec;
  std::filesystem::remove(loop, ec);
  // The link points to itself, so resolving any path below it fails with a loop error rather than
  // "not found". Removing the old link first lets the test be repeated in one process.
  std::filesystem::create_symlink(loop, loop);
  WebKitWebView* main = shell_->main_webview();
  // The script returns without awaiting the dialog's promise, which settles only when the dialog
  // closes. Awaiting it would keep run_js waiting, and the code below that cancels the dialog
  // would not be reached in time.
  run_js(main,
         "window.__dialog = 'pending'; window.__KORVANE_SHELL__.invoke('plugin:dialog|open', {options: "
         "{directory: true, defaultPath: '" +
             (loop / "x").string() +
             "'}}).then(v => window.__dialog = v, "
             "e => window.__dialog = 'error ' + e); return 1;");
  GtkDialog* dialog = nullptr;
  spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        dialog = GTK_DIALOG(w->data);
    }
    // Frees only the list's cells; the windows in it still belong to GTK, so the dialog found
    // above stays valid.
    g_list_free(all);
    return dialog != nullptr;
  });
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  std::string answer;
  spin_until([&] {
    answer = run_js(main, "return window.__dialog;");
    return answer != "\"pending\"";
  });
  // Cancelling resolves the promise with null, which is encoded without quotes. A rejection would
  // read "error ..." instead.
  EXPECT_EQ(answer, "null");
}

TEST_F(ShellWindow, AWholeFileIsStreamedToTheEnd) {
  // Three mebibytes, 3145728 bytes. Stepping by 7 through 26 letters gives a, h, o, v, c and so
  // on, so neighbouring bytes differ.
  std::string body(3u << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
  auto file = write_file("large.bin", body);
  // The sum depends on order as well as content, so swapped blocks are noticed along with lost
  // ones. In the page, sum * 31 stays below 2^37, which a double holds exactly, and >>> 0 cuts it
  // to 32 bits just as the unsigned arithmetic below wraps.
  auto got = json::parse(run_js(shell_->main_webview(), R"(
    const r = await fetch(")" + preview_uri(file.string()) + R"(");
    const b = new Uint8Array(await r.arrayBuffer());
    let sum = 0; for (const x of b) sum = (sum * 31 + x) >>> 0;
    return [r.status, b.length, sum];)"));
  std::uint32_t sum = 0;
  for (unsigned char c : body) sum = sum * 31u + c;
  EXPECT_EQ(got, json({200, body.size(), sum}));
}

// The page's channel pulls were served on the window's loop: the server's work for each pull
// took a quarter of the loop's busy time with two dozen busy terminals, and a pull waited for
// whatever the loop was doing. The endpoint answers with the loop held (nothing spins it here).
TEST_F(ShellWindow, AChannelPullIsAnsweredWhileTheWindowsLoopIsHeld) {
  // The pull finds nothing to send: its answer is an empty body, with no complaint from libsoup.
  static std::atomic<int> complaints{0};
  // The log handler must be a plain C function, so its lambda can capture nothing and the counter
  // is static. It is reset here for repeated runs, and atomic because a message may come from
  // another thread.
  complaints = 0;
  const guint handler = g_log_set_handler(
      "libsoup", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++complaints; }, nullptr);
  // A plain socket needs no main loop on this side, so nothing in the exchange turns the window's
  // loop by accident.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(shell_->pull_port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Success here proves little, since the kernel completes a connection to a listening socket by
  // itself. The answer read below is the real evidence.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const std::string request =
      "GET /channel/" + shell_->secret() + "/?busy=&n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Reads up to the blank line that ends the headers, for at most five seconds. Polling in steps
  // of 100 ms keeps the deadline checked while nothing arrives; a closed connection ends the loop
  // early, and the status check below then judges what was received.
  while (answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  g_log_remove_handler("libsoup", handler);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "answer with the loop held: \"" << answer.substr(0, 80) << '"';
  EXPECT_EQ(complaints.load(), 0);
}

TEST_F(ShellWindow, SnapAndToggleMoveTheRealWindowWithinItsMonitorsWorkArea) {
  auto placement = shell_->window_placement();
  ASSERT_TRUE(placement) << placement.error();
  const commands::Frame area = placement->work_area;
  ASSERT_GT(area.width, 0);
  WebKitWebView* main = shell_->main_webview();
  auto call = [&](const std::string& name, const std::string& args) {
    return run_js(main, "try { await window.__KORVANE_SHELL__.invoke('" + name + "', " + args +
                            "); return 'ok'; } catch (e) { return 'error ' + e; }");
  };
  // The window manager applies a move in its own time, so the frame is polled until every value is
  // within one unit. A placement that cannot be read counts as not there yet. A time-out is
  // recorded as a failure inside spin_until, but does not end the test.
  auto frame_becomes = [&](const commands::Frame& want) {
    spin_until([&] {
      auto now = shell_->window_placement();
      return now && std::abs(now->frame.x - want.x) < 1 && std::abs(now->frame.y - want.y) < 1 &&
             std::abs(now->frame.width - want.width) < 1 && std::abs(now->frame.height - want.height) < 1;
    });
  };
  ASSERT_EQ(call("snap_window", "{mode: 'right23'}"), "\"ok\"");
  // The expected frame comes from commands::snap_target, so this checks that the window really
  // gets there, not the arithmetic of the mode.
  frame_becomes(commands::snap_target("right23", area));
  ASSERT_EQ(call("snap_window", "{mode: 'max'}"), "\"ok\"");
  frame_becomes(area);
  // Filling the area with nothing remembered: the default frame, not fitted to the screen.
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), "\"ok\"");
  // With a work area of 1920 by 1080 at 0,0 this is x 100, y 180, width 1280, height 800.
  frame_becomes({area.x + 100, area.y + area.height - 900, 1280, 800});
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), "\"ok\"");
  frame_becomes(area);
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), "\"ok\"");
  frame_becomes({area.x + 100, area.y + area.height - 900, 1280, 800});
}

TEST_F(ShellWindow, FilesDraggedInFromAnotherWindowArriveAsDragAndDropEventsOnly) {
  // A file dropped on the window navigated the main webview away from the interface.
  WebKitWebView* main = shell_->main_webview();
  const std::string start = webkit_web_view_get_uri(main);
  // All four kinds push into one array, which therefore keeps the order between kinds as well as
  // within each.
  run_js(main, R"(window.__drags = [];
    for (const kind of ['enter', 'over', 'leave', 'drop'])
      await window.__KORVANE_SHELL__.listen('window://drag-' + kind, (e) => window.__drags.push([kind, e.payload]));
    return 1;)");

  // Another program's window offering two files and a web link.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // An event box has a window of its own to take the button press that starts the drag.
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 150, 150);
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
  using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
  // The lambda is first converted to a typed function pointer, since G_CALLBACK's cast cannot be
  // applied to a lambda directly.
  DataGet data_get = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    // The %20 must reach the page as a space, and the web address must be left out of the paths.
    // The null ends the list.
    const gchar* list[] = {"file:///tmp/dropped%20one.txt", "file:///tmp/two.md", "https://example.com/page", nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(list));
  };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(data_get), nullptr);
  gtk_window_move(GTK_WINDOW(source), 1400, 700);
  gtk_widget_show_all(source);
  spin_until([&] { return gtk_widget_get_mapped(box) && gtk_widget_get_window(box); });

  int sx = 0, sy = 0, vx = 0, vy = 0;
  // The move is only a request to the window manager. Waiting for the reported origin gives the
  // true start of the drag, with 100 pixels of tolerance.
  spin_until([&] {
    gdk_window_get_origin(gtk_widget_get_window(box), &sx, &sy);
    return sx >= 1300;
  });
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &vx, &vy);
  Display* dpy = gdk_x11_get_default_xdisplay();
  // Xlib buffers requests, so the motion is flushed at once. Source and target live in this
  // process, and the twenty turns of the loop let both react before the pointer moves again.
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, 0);
    XFlush(dpy);
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  };
  // The pointer must be over the box before the button goes down. The two short moves that follow
  // take it past GTK's drag threshold, so the press becomes a drag.
  move(sx + 50, sy + 50);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  move(sx + 60, sy + 60);
  move(sx + 80, sy + 80);
  const int tx = vx + 200, ty = vy + 150;
  // Moves in ten steps, as a hand would; at step 10 the formula gives exactly tx, ty.
  for (int step = 1; step <= 10; ++step)
    move(sx + 80 + (tx - sx - 80) * step / 10, sy + 80 + (ty - sy - 80) * step / 10);
  std::string drags;
  spin_until([&] {
    move(tx + 1, ty);
    drags = run_js(main, "return window.__drags.map(d => d[0]).join(' ');");
    return drags.find("over") != std::string::npos;
  });
  // Out of the window again, and back in: one leave, then a second enter.
  spin_until([&] {
    move(sx + 40, sy + 40);
    drags = run_js(main, "return window.__drags.map(d => d[0]).join(' ');");
    return drags.find("leave") != std::string::npos;
  });
  // The last "over" must come after the first "leave", which only a second entry can produce. In
  // "enter over leave enter over", quotes included, they stand at 24 and 12.
  spin_until([&] {
    move(tx + 1, ty);
    drags = run_js(main, "return window.__drags.map(d => d[0]).join(' ');");
    return drags.rfind("over") > drags.find("leave") && drags.find("leave") != std::string::npos;
  });
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  spin_until([&] {
    drags = run_js(main, "return window.__drags.map(d => d[0]).join(' ');");
    return drags.find("drop") != std::string::npos;
  });
  auto events = json::parse(run_js(main, "return window.__drags;"));
  EXPECT_EQ(events.front()[0], "enter");
  EXPECT_EQ(events.front()[1]["paths"], json({"/tmp/dropped one.txt", "/tmp/two.md"}));
  std::vector<std::string> kinds;
  for (const auto& e : events) {
    // The number of "over" events depends on timing, so runs of one kind are folded: enter, over,
    // over, leave becomes enter, over, leave.
    if (kinds.empty() || kinds.back() != e[0].get<std::string>()) kinds.push_back(e[0]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"enter", "over", "leave", "enter", "over", "drop"}));
  const json& drop = events.back();
  EXPECT_EQ(drop[0], "drop");
  EXPECT_EQ(drop[1]["paths"], json({"/tmp/dropped one.txt", "/tmp/two.md"}));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(main));
  // The page gets device pixels. The last motion was 201, 150 from the view's corner, so at scale
  // 2 about 402, 300 is expected.
  EXPECT_NEAR(drop[1]["position"]["x"].get<double>(), (tx + 1 - vx) * scale, 2);
  EXPECT_NEAR(drop[1]["position"]["y"].get<double>(), (ty - vy) * scale, 2);
  EXPECT_EQ(webkit_web_view_get_uri(main), start);
  gtk_widget_destroy(source);
}

// Every command the interface wraps must be answered by the program itself: a back-end row or
// a shell service, or belong to a part of the program still to come, listed here (none today).
TEST_F(ShellWindow, EveryCommandTheInterfaceCallsIsARowOrAServiceOrStillToCome) {
  const std::set<std::string> later = {};
  const std::filesystem::path ui = std::filesystem::path(KORVANE_SOURCE_DIR) / "ui" / "src";
  std::ifstream in(ui / "ipc" / "commands.ts");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> called;
  // Captures the quoted name that follows call(, so call('abc' gives abc.
  const std::regex call_re(R"(call\('([^']+)')");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call_re); it != std::sregex_iterator(); ++it) {
    called.insert((*it)[1]);
  }
  // Window services go through one wrapper: the operations are read from its callers.
  const std::regex op_re(R"(windowOp(?:<[^>]*>)?\('([a-z_]+)')");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path());
    const std::string src((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (auto it = std::sregex_iterator(src.begin(), src.end(), op_re); it != std::sregex_iterator(); ++it) {
      called.insert("plugin:window|" + std::string((*it)[1]));
    }
  }
  // Without this floor, a moved file or a changed calling style would leave the set empty and the
  // loop would pass with nothing checked.
  ASSERT_GT(called.size(), 50u) << "the command layer was not read";
  for (const auto& name : called) {
    SCOPED_TRACE(name);
    const bool row = table_->find(name) != nullptr;
    const bool service = shell_->has_service(name);
    EXPECT_TRUE(row || service || later.contains(name)) << "answered by no one";
    // Keeps the list of later commands honest: once a command is answered, its entry has to go.
    EXPECT_FALSE((row || service) && later.contains(name)) << "listed as still to come, but it is here";
  }
}

// The keys the page sends to a shell service are keys the service reads: one it does not read
// is dropped without a word. "label" names the window, and the shell has one.
TEST_F(ShellWindow, ThePageSendsOnlyKeysItsServicesRead) {
  auto calls = app::testing::command_layer_calls();
  for (auto& call : app::testing::window_op_calls()) calls.push_back(std::move(call));
  std::size_t checked = 0;
  for (const auto& call : calls) {
    const app::CommandRow* service = shell_->services().find(call.name);
    // Names that are not shell services, such as back-end commands, are passed over here.
    if (!service) continue;
    SCOPED_TRACE(call.name + " (line " + std::to_string(call.line) + ")");
    ++checked;
    std::set<std::string> declared{"label"};
    for (const auto& key : service->keys) declared.emplace(key.name);
    for (const auto& key : call.keys)
      EXPECT_TRUE(declared.contains(key)) << "sends " << key << ", which it does not read";
  }
  EXPECT_GT(checked, 20u) << "the services' calls were not read";
}

}  // namespace
}  // namespace korvane::shell
