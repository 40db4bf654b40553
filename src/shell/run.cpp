#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/runtime.hpp"
#include "agents/shell_path.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/shell_gtk.hpp"

namespace korvane::shell {

int run(app::StartupServices services) {
  // Before any other thread starts: the merge changes the process environment.
  shell_path::init();

  // Managed state (the empty session registry on the shared runtime) and the command table
  // exist before the window, so that every command, task and service that runs later finds them.
  auto threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  app::AppHandle handle(std::make_shared<app::Runtime>(threads, threads));
  const app::CommandTable table(app::command_rows());

  const app::Context ctx = app::create_context(embedded_context());

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running korvane application: cannot open the display\n");
    return 1;
  }
  auto shell = std::make_unique<GtkShell>(ctx, handle, table);
  shell->register_services();
  shell->create_main_window();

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
  app::setup_app(handle, services);

  gtk_main();

  // The shell has no shutdown work of its own. Sessions, supervisors and runtime threads are
  // still running; ending the process here, rather than tearing them down under their feet,
  // lets each agent's terminal hang up as the process goes.
  handle.detach_host();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace korvane::shell
