// A test-only notification service: owns org.freedesktop.Notifications on the session bus and
// appends every notification it is asked to show as one JSON line to the file named by its
// argument ({"app", "summary", "body", "sound"}). Prints "ready" once the name is its own.
// Never part of korvane.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// GDBus checks incoming calls against this XML before on_call runs, so the in arguments of Notify
// must stay in step with the format string that unpacks them there: s, u, s, s, s, as, a{sv}, i.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

std::string log_path;
// Starts at 1 because the notification protocol does not allow 0 as an id. The first Notify is
// answered with 1, the next with 2, even when the call asks to replace an earlier notification.
guint32 g_next_id = 1;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string m = method;
  if (m == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    // The & strings point into params and must not be freed; the @ values come back as new
    // references, which is why actions and hints are released below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    nlohmann::json line{{"app", app}, {"summary", summary}, {"body", body}, {"sound", nullptr}};
    const char* sound = nullptr;
    // A missing hint, or one that is not a string, leaves the null set above, so the "sound" key
    // is in every line. The JSON copies the text before hints, which owns it, is released.
    if (g_variant_lookup(hints, "sound-name", "&s", &sound)) line["sound"] = sound;
    g_variant_unref(actions);
    g_variant_unref(hints);
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the caller gets its reply.
    std::ofstream(log_path, std::ios::app) << line.dump() << "\n";
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next_id++));
  } else if (m == "GetCapabilities") {
    const char* caps[] = {"body", "sound", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "korvane-tests", "1", "1.2"));
  } else {
    // CloseNotification, the one declared method left, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  log_path = argv[1];
  GError* err = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &err);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!info || !bus) {
    std::fprintf(stderr, "notify recorder: %s\n", err ? err->message : "no session bus");
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so a client that sees the name owned finds the object
  // already there.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                    nullptr, &err);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        // Piped stdout is block buffered; without the flush a waiting reader would not see the
        // line.
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer loop) {
        std::fprintf(stderr, "notify recorder: the name is taken\n");
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  // Only the name-lost callback quits the loop, so getting here counts as failure.
  return 1;
}
