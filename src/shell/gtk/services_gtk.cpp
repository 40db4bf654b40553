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

using app::Answer;
using app::Args;
using app::CommandRow;
using app::NoArgs;
using app::Params;
namespace decode = app::decode;

// Dialog and notification options come under "options", or as the arguments themselves.
const json& options_of(const json& args) {
  // The function returns a reference, so the fallback has to outlive the call.
  static const json empty = json::object();
  // {"options": {"title": "A"}} gives the inner object and {"title": "A"} gives itself. When
  // "options" is present but not an object, the whole arguments are used; arguments that are no
  // object at all count as empty.
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return args.is_object() ? args : empty;
}

// Gives the JSON of the call, or a JSON null when the payload holds something else. The result may
// be any JSON value, so callers test is_object before they look up a key. It refers into `a` and
// is valid no longer than that.
const json& object_of(const Args& a) {
  static const json none = nullptr;
  const json* args = std::get_if<json>(&a.payload());
  return args ? *args : none;
}

/// `inner`'s keys read from the options (see options_of).
template <class T>
Params<T> in_options(Params<T> inner) {
  // Both shapes are declared, the wrapper key and inner's own keys, because the values may arrive
  // at either level.
  std::vector<app::DeclaredKey> keys{{"options", false}};
  // The keys are copied here because inner is moved into the reader below.
  keys.insert(keys.end(), inner.keys().begin(), inner.keys().end());
  return Params<T>().joint(keys, [inner = std::move(inner)](const Args& a, T& out) -> Result<void> {
    // A named local keeps the options alive while inner reads them. Inner gets an Args with the
    // same command, caller and app but with the options as payload, so its own readers need not
    // know about the wrapper.
    const app::Payload options = options_of(object_of(a));
    auto read = inner.read(Args(a.command(), options, a.caller(), a.app()));
    if (!read) return std::unexpected(std::move(read.error()));
    // Written only after a successful read; on an error `out` stays as it was.
    out = std::move(*read);
    return {};
  });
}

// Sizes and positions arrive as {width, height} / {x, y} in logical points, or wrapped the way
// other shells send them: {value: {Logical: {...}}} or {value: {Physical: {...}}}.
std::optional<std::pair<double, double>> pair_arg(const json& args, const char* a, const char* b, int scale) {
  // Walks a pointer down through the optional wrappers without copying, then reads both numbers.
  // With scale 2, {value: {Physical: {width: 800, height: 600}}} gives 400 and 300, while {width:
  // 800, height: 600} gives 800 and 600. Gives nothing when either number is absent or not a
  // number.
  const json* v = &args;
  if (v->is_object() && v->contains("value")) v = &(*v)["value"];
  double divide = 1;
  if (v->is_object() && v->contains("Logical")) {
    v = &(*v)["Logical"];
  } else if (v->is_object() && v->contains("Physical")) {
    v = &(*v)["Physical"];
    // A scale of zero or less counts as 1, so the division below cannot be by zero.
    divide = scale > 0 ? scale : 1;
  }
  // The order of the tests matters: looking up a missing key in a const json object is undefined,
  // so contains has to come before each [].
  if (!v->is_object() || !v->contains(a) || !v->contains(b) || !(*v)[a].is_number() || !(*v)[b].is_number()) {
    return std::nullopt;
  }
  return std::pair{(*v)[a].get<double>() / divide, (*v)[b].get<double>() / divide};
}

// Width and height for set_size, x and y for set_position.
struct Pair {
  double first = 0, second = 0;
};

/// The pair a window service sets, in logical points; refused with `expected` when absent.
Params<Pair> pair_params(const char* a, const char* b, std::function<int()> scale, std::string refused) {
  // The reader outlives this call and keeps `a` and `b` as bare pointers, so they must be string
  // literals or live as long. It asks for the scale at each read, not at registration, because the
  // factor can change while the program runs.
  return Params<Pair>().joint({{"value", false}, {a, false}, {b, false}},
                              [=](const Args& args, Pair& out) -> Result<void> {
                                auto pair = pair_arg(object_of(args), a, b, scale());
                                if (!pair) return fail(refused);
                                out = {pair->first, pair->second};
                                return {};
                              });
}

// Goes by the stored JSON type, not the value: 3 is taken, 3.0 is refused.
Result<int> integer(const json& v) {
  if (!v.is_number_integer()) return fail("not an integer");
  return v.get<int>();
}

void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    const bool named = f.is_object() && f.contains("name") && f["name"].is_string();
    gtk_file_filter_set_name(filter, named ? f["name"].get_ref<const std::string&>().c_str() : "");
    if (f.is_object() && f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    // The chooser takes ownership of the new filter, so there is nothing to release here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Carries the page's answer from the call that opens a dialog to the response that ends it. It is
// allocated with new and handed to the signal as a raw pointer; the response handler takes it back
// into a unique_ptr, so that handler must run once per dialog.
struct DialogAnswer {
  Answer answer;
  bool multiple = false;
};

struct MessageDialog {
  std::string kind = "info", buttons = "Ok", message, title;
};

// The save dialog does not read `directory` and `multiple`, so there they stay false. `filters` is
// null until the page gives some.
struct FileDialog {
  bool directory = false, multiple = false;
  std::string title, default_path;
  json filters;
};

struct Notification {
  std::string title = "Korvane", body;
};

/// A service that reads no key.
CommandRow service(std::string_view name, std::function<void(Answer)> body) {
  // The body receives the Answer by move and may keep it and reply after it has returned.
  return app::with_args_later(name, Params<NoArgs>(), [body = std::move(body)](const Args&, NoArgs&, Answer answer) {
    body(std::move(answer));
  });
}

/// A service that reads no key and answers a value at once.
CommandRow query(std::string_view name, std::function<json()> value) {
  // The value is computed anew at each call, so a query reports the state at that moment and not
  // the one at registration.
  return service(name, [value = std::move(value)](Answer answer) { answer(app::Reply(app::json_text(value()))); });
}

}  // namespace

// Each add_ method appends its rows to one local vector, from which the table is built in one go.
// Handlers in the rows keep a raw `this`, so they must not be called once the shell is gone.
void GtkShell::register_services() {
  std::vector<CommandRow> rows;
  add_dialog_services(rows);
  // The self-updater: answers "updater not configured" while its build settings are empty.
  add_updater_services(rows);
  add_process_services(rows);
  add_desktop_services(rows);
  add_window_services(rows);
  services_ = app::CommandTable(std::move(rows));
}

// Opening a dialog does not wait for the user: the service shows it and returns, the main loop
// goes on, and the page is answered from the response handler.
void GtkShell::add_dialog_services(std::vector<CommandRow>& rows) {
  rows.push_back(app::with_args_later(
      "plugin:dialog|message",
      in_options(Params<MessageDialog>()
                     .lenient("kind", &MessageDialog::kind, decode::text)
                     .lenient("buttons", &MessageDialog::buttons, decode::text)
                     .lenient("message", &MessageDialog::message, decode::text)
                     .lenient("title", &MessageDialog::title, decode::text)),
      [this](const Args&, MessageDialog& o, Answer answer) {
        // An unknown kind shows as information, and unknown buttons below become a single OK.
        GtkMessageType type = o.kind == "error"     ? GTK_MESSAGE_ERROR
                              : o.kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
        GtkButtonsType gb = o.buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                            : o.buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                    : GTK_BUTTONS_OK;
        // The message is passed as an argument to "%s" because GTK reads that parameter as a
        // printf format: a page text such as "100%s" must appear as it is.
        GtkWidget* d = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, gb, "%s", o.message.c_str());
        if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(d), o.title.c_str());
        auto* state = new DialogAnswer{std::move(answer)};
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                           // Ownership is taken first, so the state is freed however the handler
                           // ends.
                           std::unique_ptr<DialogAnswer> st(static_cast<DialogAnswer*>(data));
                           // Cancel, No and closing the dialog without a button all answer false.
                           bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                           gtk_widget_destroy(GTK_WIDGET(dialog));
                           guarded("message dialog", [&] { st->answer(app::Reply(yes ? "true" : "false")); });
                         }),
                         state);
        gtk_widget_show(d);
      }));
  // Builds the row for both file services; `save` selects the action, the default title and which
  // options are read.
  auto file_dialog = [this](std::string_view name, bool save) {
    Params<FileDialog> options(FileDialog{.title = save ? "Save" : "Open"});
    if (!save) {
      options.lenient("directory", &FileDialog::directory, decode::boolean)
          .lenient("multiple", &FileDialog::multiple, decode::boolean);
    }
    options.lenient("title", &FileDialog::title, decode::text)
        .lenient("defaultPath", &FileDialog::default_path, decode::text)
        .lenient("filters", &FileDialog::filters, decode::any);
    return app::with_args_later(
        name, in_options(std::move(options)), [this, save](const Args&, FileDialog& o, Answer answer) {
          GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
          // Null labels let GTK use its own button texts. The caller owns the reference returned
          // here, and the response handler drops it.
          GtkFileChooserNative* native =
              gtk_file_chooser_native_new(o.title.c_str(), window_, action, nullptr, nullptr);
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
          gtk_file_chooser_set_select_multiple(chooser, o.multiple);
          if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          const std::string& def = o.default_path;
          if (!def.empty()) {
            std::filesystem::path p(def);
            // A path that cannot be examined (a link loop, no permission) counts as no folder.
            std::error_code ec;
            // An existing folder is opened itself. For /home/u/a.txt the dialog starts in /home/u,
            // and when saving it also proposes a.txt; a bare a.txt has no parent and leaves the
            // folder alone.
            if (std::filesystem::is_directory(p, ec)) {
              gtk_file_chooser_set_current_folder(chooser, def.c_str());
            } else {
              if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
              // GTK accepts a proposed name only in a save dialog.
              if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            }
          }
          if (def.empty() && o.directory) {
            // With no folder of its own GTK opens on its "Recent" list, which holds files, not
            // folders, and there a typed folder cannot be chosen: start in the home folder.
            gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
          }
          add_filters(chooser, o.filters);
          // The handler captures nothing, so whatever it needs later, `multiple` included, has to
          // travel in the state.
          auto* state = new DialogAnswer{std::move(answer), o.multiple};
          g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                             std::unique_ptr<DialogAnswer> st(static_cast<DialogAnswer*>(data));
                             guarded("file dialog", [&] {
                               // Stays null when the user cancels, which is how the page tells a
                               // cancelled dialog from a choice.
                               json result = nullptr;
                               if (response == GTK_RESPONSE_ACCEPT) {
                                 // GTK hands over both the list and the names: each name is freed
                                 // once the JSON has copied it, then the list itself.
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                 json list = json::array();
                                 for (GSList* f = files; f; f = f->next) {
                                   list.push_back(static_cast<char*>(f->data));
                                   g_free(f->data);
                                 }
                                 g_slist_free(files);
                                 // With `multiple` the page gets an array even for one file,
                                 // ["/a/x.png"]; without it, the plain string "/a/x.png".
                                 if (st->multiple) {
                                   result = list;
                                 } else if (!list.empty()) {
                                   result = list[0];
                                 }
                               }
                               st->answer(app::Reply(app::json_text(result)));
                             });
                             // Released last, because the chosen names are read from the dialog
                             // above.
                             g_object_unref(dialog);
                           }),
                           state);
          gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
        });
  };
  rows.push_back(file_dialog("plugin:dialog|open", false));
  rows.push_back(file_dialog("plugin:dialog|save", true));
}

// Process exit and relaunch. Both end the event loop; the program then ends the way `run` ends
// it, and a restart starts the new instance only after this one let go of the window.
void GtkShell::add_process_services(std::vector<CommandRow>& rows) {
  rows.push_back(app::with_args_later("plugin:process|exit",
                                      Params<app::Arg<int>>().lenient("code", &app::Arg<int>::value, integer),
                                      [this](const Args&, app::Arg<int>& code, Answer answer) {
                                        // The page is answered before the loop is told to end;
                                        // afterwards nothing would be left to carry the reply.
                                        answer(app::Reply("null"));
                                        end_with(Ending{code.value, false});
                                      }));
  rows.push_back(service("plugin:process|restart", [this](Answer answer) {
    answer(app::Reply("null"));
    // The second field asks for a restart; plain exit passes false there.
    end_with(Ending{0, true});
  }));
}

// Notifications, the clipboard, the application and the path service.
void GtkShell::add_desktop_services(std::vector<CommandRow>& rows) {
  rows.push_back(app::with_args_later("plugin:notification|notify",
                                      in_options(Params<Notification>()
                                                     .lenient("title", &Notification::title, decode::text)
                                                     .lenient("body", &Notification::body, decode::text)),
                                      [this](const Args&, Notification& n, Answer answer) {
                                        // The same path as the notify_native command: the session's notification
                                        // service, or notify-send with the page's text after "--" so that it is never
                                        // read as an option.
                                        app_.runtime().post_blocking([n = std::move(n), answer = std::move(answer)] {
                                          // Runs as blocking work on the runtime, so a slow
                                          // notification service does not hold up the main loop.
                                          // The texts and the answer were moved into the closure
                                          // because it runs apart from the call that posted it.
                                          auto shown = commands::notify_native(n.title, n.body, std::nullopt);
                                          answer(shown ? app::Reply("null")
                                                       : app::Reply(std::unexpected(shown.error())));
                                        });
                                      }));
  // Permission is a fixed yes: neither this service nor the request below asks the user.
  rows.push_back(
      service("plugin:notification|is_permission_granted", [](Answer answer) { answer(app::Reply("true")); }));
  // Replies are JSON text, so the quotes are part of the string.
  rows.push_back(
      service("plugin:notification|request_permission", [](Answer answer) { answer(app::Reply("\"granted\"")); }));

  // Clipboard text (no reading: the page has no business reading it).
  rows.push_back(app::with_args_later("plugin:clipboard-manager|write_text",
                                      Params<app::TextArg>().lenient("text", &app::TextArg::value, decode::text),
                                      [](const Args&, app::TextArg& text, Answer answer) {
                                        // The length is given in bytes, and GTK makes its own copy
                                        // of the text.
                                        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                               text.value.data(), static_cast<gint>(text.value.size()));
                                        answer(app::Reply("null"));
                                      }));

  rows.push_back(query("plugin:app|version", [this] { return json(ctx_.version); }));
  rows.push_back(query("plugin:app|name", [this] { return json(ctx_.product_name); }));
  rows.push_back(service("plugin:path|home_dir", [](Answer answer) {
    auto home = fs::home_dir();
    // An empty path means no home folder was found, and the page gets an error, not an empty
    // string.
    if (home.empty()) {
      answer(std::unexpected(std::string("unknown path")));
    } else {
      answer(app::Reply(app::json_text(home.string())));
    }
  }));
}

// The window "main". Sizes and positions answered in physical pixels, set in logical points.
void GtkShell::add_window_services(std::vector<CommandRow>& rows) {
  // Asked at each use, since the factor can change when the window moves to another monitor. Each
  // handler below holds its own copy of this lambda.
  auto scale = [this] { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); };
  rows.push_back(query("plugin:window|scale_factor", [scale] { return json(scale()); }));
  // The page area without what surrounds it in the window: an overlay of 1200 by 800 points at
  // scale 2 answers 2400 by 1600.
  rows.push_back(query("plugin:window|inner_size", [this, scale] {
    GtkAllocation a;
    gtk_widget_get_allocation(overlay_, &a);
    return json{{"width", a.width * scale()}, {"height", a.height * scale()}};
  }));
  rows.push_back(query("plugin:window|outer_size", [this, scale] {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return json{{"width", w * scale()}, {"height", h * scale()}};
  }));
  // A window at point 100, 50 with scale 2 answers 200, 100. To set that position again, the page
  // must send it wrapped as Physical; a bare {x, y} is taken as points.
  auto position = [this, scale] {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return json{{"x", x * scale()}, {"y", y * scale()}};
  };
  rows.push_back(query("plugin:window|outer_position", position));
  rows.push_back(query("plugin:window|inner_position", position));
  rows.push_back(query("plugin:window|is_maximized",
                       [this] { return json(static_cast<bool>(gtk_window_is_maximized(window_))); }));
  rows.push_back(query("plugin:window|is_fullscreen", [this] {
    // There is no GdkWindow until the widget is realized; the answer is then false.
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    return json(w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  }));
  rows.push_back(
      query("plugin:window|is_focused", [this] { return json(static_cast<bool>(gtk_window_is_active(window_))); }));
  rows.push_back(query("plugin:window|title", [this] { return json(std::string(gtk_window_get_title(window_))); }));
  rows.push_back(query("plugin:window|available_monitors", [this] {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      // The area panels and docks leave free, for placing the window when it snaps.
      GdkRectangle wa;
      gdk_monitor_get_workarea(m, &wa);
      // Each monitor is scaled by its own factor, not the window's: one at x 1920 with a width of
      // 1280 and factor 2 answers 3840 and 2560.
      int f = gdk_monitor_get_scale_factor(m);
      // GDK may not know the model; the name is then a JSON null, because no string can be made
      // from a null pointer.
      const char* model = gdk_monitor_get_model(m);
      list.push_back(
          json{{"name", model ? json(model) : json(nullptr)},
               {"position", {{"x", g.x * f}, {"y", g.y * f}}},
               {"size", {{"width", g.width * f}, {"height", g.height * f}}},
               {"workArea", {{"x", wa.x * f}, {"y", wa.y * f}, {"width", wa.width * f}, {"height", wa.height * f}}},
               {"scaleFactor", f}});
    }
    return list;
  }));
  // Hands the move over to the window manager, which follows the pointer from then on. The request
  // comes from the page and brings no GDK event, so the pointer's position is asked from the
  // device, button 1 is assumed and the current time stands in for the event's.
  rows.push_back(service("plugin:window|start_dragging", [this](Answer answer) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    answer(app::Reply("null"));
  }));
  rows.push_back(app::with_args_later(
      "plugin:window|set_size",
      pair_params("width", "height", scale, "invalid args `value` for command `set_size`: expected {width, height}"),
      [this](const Args&, Pair& size, Answer answer) {
        // Fractions are cut off: a physical width of 801 at scale 2 is 400.5 points and becomes
        // 400.
        gtk_window_resize(window_, static_cast<int>(size.first), static_cast<int>(size.second));
        answer(app::Reply("null"));
      }));
  rows.push_back(app::with_args_later(
      "plugin:window|set_position",
      pair_params("x", "y", scale, "invalid args `value` for command `set_position`: expected {x, y}"),
      [this](const Args&, Pair& pos, Answer answer) {
        // This is a request to the window manager, which may place the window elsewhere or ignore
        // it; the answer does not confirm the move.
        gtk_window_move(window_, static_cast<int>(pos.first), static_cast<int>(pos.second));
        answer(app::Reply("null"));
      }));
  // Decides by the window's state at the moment of the call. Two service names share it.
  auto toggle = [this](Answer answer) {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    answer(app::Reply("null"));
  };
  rows.push_back(service("plugin:window|toggle_maximize", toggle));
  rows.push_back(service("plugin:window|internal_toggle_maximize", toggle));
  rows.push_back(service("plugin:window|unmaximize", [this](Answer answer) {
    gtk_window_unmaximize(window_);
    answer(app::Reply("null"));
  }));
  rows.push_back(service("plugin:window|destroy", [this](Answer answer) {
    // Answered before the window goes, since the page that waits for the reply goes with it.
    answer(app::Reply("null"));
    // Destroying the only window ends the event loop and with it the program.
    GtkWidget* w = GTK_WIDGET(window_);
    // The closure holds the widget pointer and not the shell, so it reads no member when it runs.
    app_.run_on_main([w] { gtk_widget_destroy(w); });
  }));
}

}  // namespace korvane::shell
