// The shell's own services, called by the page under their "plugin:" names: dialogs, the
// updater, the process, notifications, the clipboard, the window, the application version and
// the home path.

#include <cstdlib>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "commands/window.hpp"
#include "shell/gtk/shell_gtk.hpp"
#include "shell/guarded.hpp"

namespace korvane::shell {

using nlohmann::json;

namespace {

const json& options_of(const json& args) {
  static const json empty = json::object();
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return args.is_object() ? args : empty;
}

std::string str_or(const json& obj, const char* key, std::string fallback = {}) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_string()) return obj[key].get<std::string>();
  return fallback;
}

bool bool_or(const json& obj, const char* key, bool fallback) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_boolean()) return obj[key].get<bool>();
  return fallback;
}

// Sizes and positions arrive as {width, height} / {x, y} in logical points, or wrapped the way
// other shells send them: {value: {Logical: {...}}} or {value: {Physical: {...}}}.
std::optional<std::pair<double, double>> pair_arg(const json& args, const char* a, const char* b, int scale) {
  const json* v = &args;
  if (v->is_object() && v->contains("value")) v = &(*v)["value"];
  double divide = 1;
  if (v->is_object() && v->contains("Logical")) {
    v = &(*v)["Logical"];
  } else if (v->is_object() && v->contains("Physical")) {
    v = &(*v)["Physical"];
    divide = scale > 0 ? scale : 1;
  }
  if (!v->is_object() || !v->contains(a) || !v->contains(b) || !(*v)[a].is_number() || !(*v)[b].is_number()) {
    return std::nullopt;
  }
  return std::pair{(*v)[a].get<double>() / divide, (*v)[b].get<double>() / divide};
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& f : options["filters"]) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str_or(f, "name", "").c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct DialogAnswer {
  app::Answer answer;
  bool multiple = false;
};

}  // namespace

void GtkShell::register_services() {
  auto& s = services_;
  auto value = [](const json& v) { return app::Reply(app::json_text(v)); };

  // Dialogs.
  s["plugin:dialog|message"] = [this](const json& args, app::Answer answer) {
    const json& o = options_of(args);
    std::string kind = str_or(o, "kind", "info");
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    std::string buttons = o.contains("buttons") && o["buttons"].is_string() ? o["buttons"].get<std::string>() : "Ok";
    GtkButtonsType gb = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                        : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                              : GTK_BUTTONS_OK;
    GtkWidget* d = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, gb, "%s", str_or(o, "message").c_str());
    std::string title = str_or(o, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    auto* state = new DialogAnswer{std::move(answer)};
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<DialogAnswer> st(static_cast<DialogAnswer*>(data));
                       bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                       guarded("message dialog", [&] { st->answer(app::Reply(yes ? "true" : "false")); });
                     }),
                     state);
    gtk_widget_show(d);
  };
  auto file_dialog = [this](bool save) {
    return [this, save](const json& args, app::Answer answer) {
      const json& o = options_of(args);
      bool directory = !save && bool_or(o, "directory", false);
      bool multiple = !save && bool_or(o, "multiple", false);
      std::string title = str_or(o, "title", save ? "Save" : "Open");
      GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), window_, action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_select_multiple(chooser, multiple);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      std::string def = str_or(o, "defaultPath");
      if (!def.empty()) {
        std::filesystem::path p(def);
        // A path that cannot be examined (a link loop, no permission) counts as no folder.
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
          gtk_file_chooser_set_current_folder(chooser, def.c_str());
        } else {
          if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
          if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
      }
      if (def.empty() && directory) {
        // With no folder of its own GTK opens on its "Recent" list, which holds files, not
        // folders, and there a typed folder cannot be chosen: start in the home folder.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
      }
      add_filters(chooser, o);
      auto* state = new DialogAnswer{std::move(answer), multiple};
      g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<DialogAnswer> st(static_cast<DialogAnswer*>(data));
                         guarded("file dialog", [&] {
                           json result = nullptr;
                           if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             json list = json::array();
                             for (GSList* f = files; f; f = f->next) {
                               list.push_back(static_cast<char*>(f->data));
                               g_free(f->data);
                             }
                             g_slist_free(files);
                             if (st->multiple) {
                               result = list;
                             } else if (!list.empty()) {
                               result = list[0];
                             }
                           }
                           st->answer(app::Reply(app::json_text(result)));
                         });
                         g_object_unref(dialog);
                       }),
                       state);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    };
  };
  s["plugin:dialog|open"] = file_dialog(false);
  s["plugin:dialog|save"] = file_dialog(true);

  // The self-updater: answers "updater not configured" while its build settings are empty.
  register_updater();

  // Process exit and relaunch.
  // Both end the event loop; the program then ends the way `run` ends it, and a restart starts
  // the new instance only after this one let go of the window.
  s["plugin:process|exit"] = [this](const json& args, app::Answer answer) {
    int code =
        args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    answer(app::Reply("null"));
    end_with(Ending{code, false});
  };
  s["plugin:process|restart"] = [this](const json&, app::Answer answer) {
    answer(app::Reply("null"));
    end_with(Ending{0, true});
  };

  // Notifications, through the desktop's notification service.
  s["plugin:notification|notify"] = [this](const json& args, app::Answer answer) {
    const json& o = options_of(args);
    // The same path as the notify_native command: the session's notification service, or
    // notify-send with the page's text after "--" so that it is never read as an option.
    app_.runtime().post_blocking(
        [title = str_or(o, "title", "Korvane"), body = str_or(o, "body"), answer = std::move(answer)] {
          auto shown = commands::notify_native(title, body, std::nullopt);
          answer(shown ? app::Reply("null") : app::Reply(std::unexpected(shown.error())));
        });
  };
  s["plugin:notification|is_permission_granted"] = [](const json&, app::Answer answer) { answer(app::Reply("true")); };
  s["plugin:notification|request_permission"] = [](const json&, app::Answer answer) {
    answer(app::Reply("\"granted\""));
  };

  // Clipboard text (no reading: the page has no business reading it).
  s["plugin:clipboard-manager|write_text"] = [](const json& args, app::Answer answer) {
    std::string text = str_or(args, "text");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    answer(app::Reply("null"));
  };

  // The application and the path service.
  s["plugin:app|version"] = [this, value](const json&, app::Answer answer) { answer(value(ctx_.version)); };
  s["plugin:app|name"] = [this, value](const json&, app::Answer answer) { answer(value(ctx_.product_name)); };
  s["plugin:path|home_dir"] = [value](const json&, app::Answer answer) {
    auto home = fs::home_dir();
    if (home.empty()) {
      answer(std::unexpected(std::string("unknown path")));
    } else {
      answer(value(home.string()));
    }
  };

  // The window "main". Sizes and positions answered in physical pixels, set in logical points.
  auto scale = [this] { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); };
  s["plugin:window|scale_factor"] = [scale, value](const json&, app::Answer answer) { answer(value(scale())); };
  s["plugin:window|inner_size"] = [this, scale, value](const json&, app::Answer answer) {
    GtkAllocation a;
    gtk_widget_get_allocation(overlay_, &a);
    answer(value(json{{"width", a.width * scale()}, {"height", a.height * scale()}}));
  };
  s["plugin:window|outer_size"] = [this, scale, value](const json&, app::Answer answer) {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    answer(value(json{{"width", w * scale()}, {"height", h * scale()}}));
  };
  auto position = [this, scale, value](const json&, app::Answer answer) {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    answer(value(json{{"x", x * scale()}, {"y", y * scale()}}));
  };
  s["plugin:window|outer_position"] = position;
  s["plugin:window|inner_position"] = position;
  s["plugin:window|is_maximized"] = [this, value](const json&, app::Answer answer) {
    answer(value(static_cast<bool>(gtk_window_is_maximized(window_))));
  };
  s["plugin:window|is_fullscreen"] = [this, value](const json&, app::Answer answer) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    answer(value(w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0));
  };
  s["plugin:window|is_focused"] = [this, value](const json&, app::Answer answer) {
    answer(value(static_cast<bool>(gtk_window_is_active(window_))));
  };
  s["plugin:window|title"] = [this, value](const json&, app::Answer answer) {
    answer(value(std::string(gtk_window_get_title(window_))));
  };
  s["plugin:window|available_monitors"] = [this, value](const json&, app::Answer answer) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      // The area panels and docks leave free, for placing the window when it snaps.
      GdkRectangle wa;
      gdk_monitor_get_workarea(m, &wa);
      int f = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      list.push_back(
          json{{"name", model ? json(model) : json(nullptr)},
               {"position", {{"x", g.x * f}, {"y", g.y * f}}},
               {"size", {{"width", g.width * f}, {"height", g.height * f}}},
               {"workArea", {{"x", wa.x * f}, {"y", wa.y * f}, {"width", wa.width * f}, {"height", wa.height * f}}},
               {"scaleFactor", f}});
    }
    answer(value(list));
  };
  s["plugin:window|start_dragging"] = [this](const json&, app::Answer answer) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    answer(app::Reply("null"));
  };
  s["plugin:window|set_size"] = [this, scale](const json& args, app::Answer answer) {
    auto size = pair_arg(args, "width", "height", scale());
    if (!size)
      return answer(
          std::unexpected(std::string("invalid args `value` for command `set_size`: expected {width, height}")));
    gtk_window_resize(window_, static_cast<int>(size->first), static_cast<int>(size->second));
    answer(app::Reply("null"));
  };
  s["plugin:window|set_position"] = [this, scale](const json& args, app::Answer answer) {
    auto pos = pair_arg(args, "x", "y", scale());
    if (!pos)
      return answer(std::unexpected(std::string("invalid args `value` for command `set_position`: expected {x, y}")));
    gtk_window_move(window_, static_cast<int>(pos->first), static_cast<int>(pos->second));
    answer(app::Reply("null"));
  };
  auto toggle = [this](const json&, app::Answer answer) {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    answer(app::Reply("null"));
  };
  s["plugin:window|toggle_maximize"] = toggle;
  s["plugin:window|internal_toggle_maximize"] = toggle;
  s["plugin:window|unmaximize"] = [this](const json&, app::Answer answer) {
    gtk_window_unmaximize(window_);
    answer(app::Reply("null"));
  };
  s["plugin:window|destroy"] = [this](const json&, app::Answer answer) {
    answer(app::Reply("null"));
    // Destroying the only window ends the event loop and with it the program.
    GtkWidget* w = GTK_WIDGET(window_);
    app_.run_on_main([w] { gtk_widget_destroy(w); });
  };
}

}  // namespace korvane::shell
