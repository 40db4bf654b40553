#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <thread>

#include "app/runtime.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/shell_gtk.hpp"

namespace korvane::shell {

int run(app::StartupServices services) {
  // The login shell's PATH merge joins here once the session core provides it.

  // Managed state, the command table and the runtime exist before the window, so that every
  // command, task and service that runs later finds them.
  app::AppHandle handle;
  const app::CommandTable table(app::command_rows());
  auto threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  auto runtime = std::make_unique<app::Runtime>(threads, threads);

  const app::Context ctx = app::create_context(embedded_context());

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running korvane application: cannot open the display\n");
    return 1;
  }
  auto shell = std::make_unique<GtkShell>(ctx, handle, table, *runtime);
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

  // Nothing more reaches the window: answers and events of late tasks are dropped.
  handle.detach_host();
  runtime.reset();
  shell.reset();
  return 0;
}

}  // namespace korvane::shell
