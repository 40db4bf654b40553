// vantile-editor: the plain text window that vantile --act types into, clicks, selects and
// clears. One large text view at the top-left corner of the screen that takes the keyboard
// focus when it appears; it ends on SIGTERM or when its window is closed, saving nothing.
// An argument, when given, is the text the window starts with; it is then shown without a
// caret, whose blinking bar OCR would read as a character.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "vantile-editor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 640);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 24);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 24);
  // Large type, so that the probe's OCR reads what was typed.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "textview { font: 28px \"DejaVu Sans\", \"Noto Sans CJK JP\", sans-serif; }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (argc > 1) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), argv[1], -1);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  }
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Without a window manager nobody hands the focus over: take it once the window is mapped.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
                     // vantile waits for this line before it types.
                     g_print("ready\n");
                     fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
