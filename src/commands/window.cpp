#include "commands/window.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cmath>

#include "base/proc.hpp"
#include "base/text.hpp"

namespace korvane::commands {

Frame snap_target(std::string_view mode, const Frame& vf) {
  Frame target = vf;
  if (mode == "leftHalf") {
    target.width = vf.width * 0.5;
  } else if (mode == "rightHalf") {
    target.x = vf.x + vf.width * 0.5;
    target.width = vf.width * 0.5;
  } else if (mode == "left23") {
    target.width = (vf.width + vf.width) / 3;
  } else if (mode == "right23") {
    target.x = vf.x + vf.width / 3;
    target.width = (vf.width + vf.width) / 3;
  }
  return target;
}

Frame PrevFrame::toggle(const Frame& current, const Frame& vf) {
  std::lock_guard lock(mu_);
  const bool filled = std::abs(current.width - vf.width) < 2 && std::abs(current.height - vf.height) < 2;
  if (!filled) {
    frame_ = current;
    return vf;
  }
  std::optional<Frame> earlier;
  earlier.swap(frame_);
  if (earlier) return *earlier;
  // 100 to the right of and 100 above the work area's lower-left corner, 1280 by 800, not fitted
  // to the screen. y grows downwards here, so the top edge is measured up from the bottom.
  constexpr double kWidth = 1280, kHeight = 800, kInset = 100;
  return Frame{vf.x + kInset, vf.y + vf.height - kInset - kHeight, kWidth, kHeight};
}

PrevFrame& prev_frame() {
  static PrevFrame frame;
  return frame;
}

std::string sound_theme_name(std::string_view sound) {
  // The interface names the macOS alert sounds; the freedesktop sound theme names events.
  if (sound == "Glass") return "message-new-instant";
  return std::string(sound);
}

namespace {

constexpr const char* kAppName = "Korvane";

// True when the notification service took the notification (or refused it: that is not
// reported either); false when there is no session bus or no service on it.
bool notify_over_dbus(const std::string& title, const std::string& body, const std::string& sound_name) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!sound_name.empty())
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(sound_name.c_str()));
  // GVariant strings must be UTF-8: a page may send anything.
  const std::string t = text::lossy_utf8(title), b = text::lossy_utf8(body);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", t.c_str(), b.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return true;
  }
  const bool unreachable = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                           g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                           g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CLOSED);
  g_clear_error(&err);
  return !unreachable;
}

}  // namespace

Result<void> notify_native(const std::string& title, const std::string& body, const std::optional<std::string>& sound) {
  const std::string sound_name = sound && !sound->empty() ? sound_theme_name(*sound) : std::string();
  if (notify_over_dbus(title, body, sound_name)) return ok();
  proc::RunRequest spec;
  spec.argv = {"notify-send", std::string("--app-name=") + kAppName};
  if (!sound_name.empty()) spec.argv.push_back("--hint=string:sound-name:" + sound_name);
  // Everything after "--" is text, also a title that begins with a dash.
  spec.argv.insert(spec.argv.end(), {"--", title, body});
  spec.timeout = std::chrono::seconds(10);
  auto run = proc::run(spec);
  if (!run) return fail("notify-send: " + run.error());
  return ok();
}

Result<void> open_url(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return fail("invalid url: " + url);
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return ok();
  g_clear_error(&err);
  // No default handler known to GIO: xdg-open asks the desktop in its own ways. The address
  // starts with the scheme, so it cannot be read as an option.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  if (g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr, nullptr,
                    nullptr, &err)) {
    return ok();
  }
  std::string why = err ? err->message : "unknown error";
  g_clear_error(&err);
  return fail("URL を開けませんでした: " + why);
}

}  // namespace korvane::commands
