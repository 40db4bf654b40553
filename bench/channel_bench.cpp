// Bytes through an output channel into the main webview of a real window (run under Xvfb:
// xvfb-run build/bench/channel_bench). The page counts what arrives; the figure is bytes per
// second from the first send to the last byte seen by the page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/startup.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/shell_gtk.hpp"

using namespace korvane;

namespace {
// Each pass blocks until the main context has something to dispatch, so the condition has to be
// changed by a callback run from that loop; it is tested again only after a dispatch.
void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Turns the asynchronous evaluation into a blocking call by running the main loop until the
// callback fires. The callback writes into a local of this frame, which is why the function must
// not return before done is set.
std::string eval(WebKitWebView* view, const std::string& js) {
  struct Out {
    bool done = false;
    std::string v;
  } out;
  webkit_web_view_evaluate_javascript(
      view, js.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (v) {
          char* s = jsc_value_to_string(v);
          o->v = s;
          g_free(s);
          g_object_unref(v);
        }
        // Set on failure too, or the wait would never end; the caller then gets an empty string.
        o->done = true;
      },
      &out);
  spin_until([&] { return out.done; });
  return out.v;
}
}  // namespace

int main() {
  auto home = std::filesystem::temp_directory_path() / ("korvane-channel-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  // Set before the context, GTK and WebKit start, because GLib looks these directories up once and
  // keeps the answer.
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  const app::Context ctx = app::create_context(shell::embedded_context());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "channel_bench needs an X display (run it under xvfb-run)\n");
    return 1;
  }
  const app::CommandTable table(app::command_rows());
  app::AppHandle handle;
  shell::GtkShell shell(ctx, handle, table);
  shell.register_services();
  shell.create_main_window();
  WebKitWebView* view = shell.main_webview();
  spin_until([&] { return !webkit_web_view_is_loading(view); });
  eval(view,
       "window.__got = 0; window.__last = 0; window.__ch = new window.__KORVANE_SHELL__.Channel("
       "b => { window.__got += b.length; window.__last = performance.now(); }); window.__ch.id");

  // 67108864 bytes, exactly 8192 chunks of 8192, so the page's count can land on the total that
  // ends the loop below.
  constexpr std::size_t kTotal = 64u << 20;
  constexpr std::size_t kChunk = 8192;  // what a terminal read gives
  auto channel = handle.open_channel(shell.main_id(), 1);
  std::string chunk(kChunk, 'x');
  auto t0 = std::chrono::steady_clock::now();
  // Sends from its own thread because the main thread has to keep the GTK loop turning for the
  // page to receive anything. One pause per 64 chunks makes 128 pauses, at least 25.6 ms of the
  // measured time.
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
      channel->send_bytes(chunk);
      // A terminal produces about this fast at most; pacing keeps the queue realistic.
      if ((sent / kChunk) % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (std::getenv("KORVANE_BENCH_TRACE")) {
      std::fprintf(stderr, "writer done after %.0f ms\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000);
    }
  });
  std::size_t got = 0;
  // The page is asked for its count only about every 50 ms, so the measured time runs to the check
  // that sees the full total.
  while (got < kTotal) {
    g_main_context_iteration(nullptr, FALSE);
    static auto last_check = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - last_check > std::chrono::milliseconds(50)) {
      got = std::stoull(eval(view, "String(window.__got)"));
      last_check = std::chrono::steady_clock::now();
    }
  }
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  writer.join();
  std::printf("output channel into the main webview: %.1f MB/s (%zu bytes in %.0f ms)\n", got / secs / 1e6, got,
              secs * 1000);
  handle.detach_host();
  // _Exit skips destructors and does not flush stdio, so the printed figure has to be flushed
  // first.
  std::fflush(stdout);
  std::_Exit(0);
}
