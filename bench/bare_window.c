/* The floor of the window benchmarks: a bare GTK window with one WebKitWebView, painted the way
 * the shell paints without a GPU (Skia's CPU renderer, no compositing, damage-tracked frames,
 * scrolled boxes on the page's own layer), showing the page its only argument names (a file path
 * or a URI), at the size the program's window opens. Nothing else runs in it: what it costs is
 * what WebKitGTK costs. Built by the benchmark that runs it:
 *   cc bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o bare_window */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void choose_features(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (strcmp(id, "UseDamagingInformationForCompositing") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    if (strcmp(id, "AsyncOverflowScrolling") == 0) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(all);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare_window PAGE\n");
    return 2;
  }
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  choose_features(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* uri = strstr(argv[1], "://") ? g_strdup(argv[1]) : g_filename_to_uri(argv[1], NULL, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
