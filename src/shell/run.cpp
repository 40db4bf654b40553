#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agents/shell_path.hpp"
#include "app/runtime.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/shell_gtk.hpp"
#include "shell/startup_trace.hpp"

namespace korvane::shell {

namespace {

// The longest the background services wait for the page's first call.
constexpr std::chrono::milliseconds kBackgroundServicesDeadline{3000};

// The executable's path as it was at start: after an update has swapped the install folder,
// /proc/self/exe names the previous executable (now in the kept "<folder>.old"), while this
// path names the new one.
std::string& started_exe() {
  static std::string path;
  return path;
}

// Starts the program again from the executable it was started from, with the same arguments
// as the kernel recorded them when this instance started.
void restart_program() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (args.empty()) args.emplace_back("korvane");
  std::string exe = started_exe();
  if (exe.empty()) exe = args[0];
  // argv[0] stays the name the program was started with.
  std::vector<gchar*> argv{exe.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* err = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_CHILD_INHERITS_STDIN);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &err)) {
    std::fprintf(stderr, "[shell] restart: %s\n", err ? err->message : "cannot start");
    g_clear_error(&err);
  }
}

}  // namespace

int run(app::StartupServices services) {
  startup_mark("main");
  choose_web_painting();
  {
    std::error_code ec;
    started_exe() = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  // Before any other thread starts: the merge changes the process environment. The login
  // shell (a profile may take a second) answers while the window and the page load; every call
  // of the page and every background service waits for the merge.
  shell_path::PathMerge& path = shell_path::process_path();
  path.start();

  // Managed state (the empty session registry on the shared runtime) and the command table
  // exist before the window, so that every command, task and service that runs later finds them.
  auto threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  app::AppHandle handle(std::make_shared<app::Runtime>(threads, threads));
  const app::CommandTable table(app::command_rows());

  const app::Context ctx = app::create_context(embedded_context());
  startup_mark("context");

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running korvane application: cannot open the display\n");
    return 1;
  }
  startup_mark("gtk-init");
  auto shell = std::make_unique<GtkShell>(ctx, handle, table);
  startup_mark("web-context");
  shell->register_services();
  shell->create_main_window();
  startup_mark("window-built");

  GtkWindow* window = shell->window();
  if (!services.set_dock_icon) {
    std::string_view png = ctx.app_icon_png;
    services.set_dock_icon = [window, png] {
      // The X11 counterpart of the dock icon: the large icon in the window's icon list.
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (!loader) return;
      bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
      ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
      GdkPixbuf* big = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
      if (big) {
        GList* icons = gtk_window_get_icon_list(window);
        icons = g_list_append(icons, big);
        gtk_window_set_icon_list(window, icons);
        gtk_window_set_default_icon(big);
        g_list_free(icons);
      }
      g_object_unref(loader);
    };
  }
  if (!services.key_monitor) {
    GtkShell* s = shell.get();
    services.key_monitor = [s](app::AppHandle) { s->install_key_monitor(); };
  }
  // The window's own pieces start now; the long-lived background services (usage monitors, MCP
  // host, mobile bridge) would only compete with the page for the processor while it loads, so
  // they start once the page has made its first call, which comes before any session exists,
  // or after a deadline when the page never calls.
  app::StartupServices background;
  background.usage_monitor = std::exchange(services.usage_monitor, nullptr);
  background.codex_usage_monitor = std::exchange(services.codex_usage_monitor, nullptr);
  background.mcp_host = std::exchange(services.mcp_host, nullptr);
  background.mobile_bridge = std::exchange(services.mobile_bridge, nullptr);
  app::setup_app(handle, services);
  shell->before_calls([&path] {
    path.finish();
    startup_mark("login-path");
  });
  shell->after_first_call(kBackgroundServicesDeadline, [handle, background = std::move(background), &path] {
    path.finish();
    app::setup_app(handle, background);
    startup_mark("background-services");
  });

  startup_mark("main-loop");
  gtk_main();

  // The shell has no shutdown work of its own. Sessions, supervisors and runtime threads are
  // still running; ending the process here, rather than tearing them down under their feet,
  // lets each agent's terminal hang up as the process goes.
  handle.detach_host();
  const GtkShell::Ending ending = shell->ending();
  if (ending.restart) restart_program();
  std::fflush(nullptr);
  std::_Exit(ending.code);
}

}  // namespace korvane::shell
