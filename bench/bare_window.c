/* The floor of the window benchmarks: a bare GTK window with one WebKitWebView, painted the way
 * the shell paints without a GPU (Skia's CPU renderer, no compositing, damage-tracked frames,
 * scrolled boxes on the page's own layer), showing the page its only argument names (a file path
 * or a URI), at the size the program's window opens. Nothing else runs in it: what it costs is
 * what WebKitGTK costs. Built by the benchmark that runs it:
 *   cc bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o bare_window
 * With BARE_WINDOW_TRACE naming a file, it appends its start the way the program's
 * KORVANE_STARTUP_TRACE does ("<mark> <wall clock in us>": "exec", "main", "load-committed",
 * "first-call"): the page's script reaches it through the message handler "bare". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static FILE* trace;

static long long wall_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* The process's start from /proc/self/stat (field 22, clock ticks since boot) on the wall clock. */
static long long exec_wall_us(void) {
  char buf[2048];
  FILE* f = fopen("/proc/self/stat", "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* p = strrchr(buf, ')');
  if (!p) return 0;
  p += 2;
  for (int field = 3; field < 22 && *p; ++field) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  long long ticks = strtoll(p, NULL, 10);
  struct timespec boot;
  clock_gettime(CLOCK_BOOTTIME, &boot);
  long long since_boot = (long long)boot.tv_sec * 1000000 + boot.tv_nsec / 1000;
  return wall_us() - (since_boot - ticks * 1000000 / sysconf(_SC_CLK_TCK));
}

static void mark(const char* name) {
  if (!trace) return;
  fprintf(trace, "%s %lld\n", name, wall_us());
  fflush(trace);
}

static void message_cb(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer data) {
  static gboolean seen;
  (void)ucm, (void)result, (void)data;
  if (!seen) mark("first-call");
  seen = TRUE;
}

static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event == WEBKIT_LOAD_COMMITTED) mark("load-committed");
}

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
  const char* trace_path = getenv("BARE_WINDOW_TRACE");
  if (trace_path && *trace_path) {
    trace = fopen(trace_path, "a");
    if (trace) fprintf(trace, "exec %lld\n", exec_wall_us());
    mark("main");
  }
  if (argc < 2) {
    fprintf(stderr, "usage: bare_window PAGE\n");
    return 2;
  }
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(message_cb), NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  choose_features(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* uri = strstr(argv[1], "://") ? g_strdup(argv[1]) : g_filename_to_uri(argv[1], NULL, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
