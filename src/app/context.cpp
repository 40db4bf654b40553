/*
 * Turns the configuration and capability JSON embedded in the program into one settled context,
 * and answers two kinds of access question: whether a webview may call a command, and whether a
 * path fits a glob pattern. Building the context expands each permission name into the commands it
 * grants and stores their union in the capability, which later checks calls against that set.
 * Configuration that is malformed, incomplete or names an unknown permission ends the build with
 * an exception, so no partly filled context is returned.
 */
#include "app/context.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace korvane::app {

using nlohmann::json;

Capability::Capability(std::set<std::string> windows, std::set<std::string> webviews, std::set<std::string> commands)
    : windows_(std::move(windows)), webviews_(std::move(webviews)), commands_(std::move(commands)) {
  // Filled from the member, not from the parameter, which has already been moved from at this
  // point.
  commands_set_.insert(commands_.begin(), commands_.end());
}

// Every condition must hold: the page is of the application's own origin, both labels are listed,
// and the command is granted. Labels and commands are compared exactly, without patterns.
bool Capability::allows(std::string_view window_label, std::string_view webview_label, bool own_origin,
                        std::string_view command) const {
  if (!own_origin) return false;
  if (!windows_.contains(std::string(window_label)) || !webviews_.contains(std::string(webview_label))) return false;
  return commands_set_.find(command) != commands_set_.end();
}

// Expands one permission name, matched exactly, into its commands. An empty list means the name is
// unknown, so a permission added here must grant at least one command or building the context will
// reject it.
std::vector<std::string> Capability::commands_of(std::string_view permission) {
  // Covers reading window state, but not moving, resizing or destroying a window; those need their
  // own permissions below.
  if (permission == "core:default") {
    return {"plugin:app|version",
            "plugin:app|name",
            "plugin:path|home_dir",
            "plugin:event|listen",
            "plugin:event|emit",
            "plugin:window|inner_size",
            "plugin:window|outer_size",
            "plugin:window|inner_position",
            "plugin:window|outer_position",
            "plugin:window|scale_factor",
            "plugin:window|is_maximized",
            "plugin:window|is_fullscreen",
            "plugin:window|is_focused",
            "plugin:window|title",
            "plugin:window|available_monitors",
            "plugin:window|internal_toggle_maximize"};
  }
  if (permission == "core:window:allow-start-dragging") return {"plugin:window|start_dragging"};
  if (permission == "core:window:allow-set-size") return {"plugin:window|set_size"};
  if (permission == "core:window:allow-set-position") return {"plugin:window|set_position"};
  if (permission == "core:window:allow-toggle-maximize") return {"plugin:window|toggle_maximize"};
  if (permission == "core:window:allow-unmaximize") return {"plugin:window|unmaximize"};
  if (permission == "core:window:allow-destroy") return {"plugin:window|destroy"};
  if (permission == "clipboard-manager:allow-write-text") return {"plugin:clipboard-manager|write_text"};
  if (permission == "dialog:allow-message") return {"plugin:dialog|message"};
  if (permission == "dialog:allow-open") return {"plugin:dialog|open"};
  if (permission == "dialog:allow-save") return {"plugin:dialog|save"};
  if (permission == "notification:default") {
    return {"plugin:notification|notify", "plugin:notification|is_permission_granted",
            "plugin:notification|request_permission"};
  }
  if (permission == "process:default") return {"plugin:process|exit", "plugin:process|restart"};
  if (permission == "updater:default") {
    return {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
            "plugin:updater|download_and_install"};
  }
  return {};
}

namespace {
// Returns a reference into `obj`, so the document must outlive it. A value that isn't an object
// has no members to find and fails with the same message, which names the key but not where it was
// expected.
const json& need(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw std::runtime_error(std::string("configuration lacks \"") + key + "\"");
  return *it;
}
}  // namespace

// Throws on the first problem: bad JSON, a missing key, a value of the wrong type, or a failed
// check below. The local references point into `config`, while the context receives its own copies
// of the values.
Context build_context(const EmbeddedContext& embedded) {
  json config = json::parse(embedded.config_json);
  json cap = json::parse(embedded.capability_json);
  Context ctx;
  ctx.product_name = need(config, "productName").get<std::string>();
  ctx.version = need(config, "version").get<std::string>();
  ctx.identifier = need(config, "identifier").get<std::string>();
  const json& app = need(config, "app");
  const json& windows = need(app, "windows");
  if (!windows.is_array() || windows.size() != 1) throw std::runtime_error("configuration must name one window");
  const json& w = windows.at(0);
  ctx.window = WindowSettings{need(w, "label").get<std::string>(), need(w, "title").get<std::string>(),
                              need(w, "width").get<int>(),         need(w, "height").get<int>(),
                              need(w, "minWidth").get<int>(),      need(w, "minHeight").get<int>()};
  const json& security = need(app, "security");
  const json& asset_protocol = need(security, "assetProtocol");
  // The scope is required only when the protocol is enabled; otherwise `preview_scope` stays as
  // constructed. The `enable` key itself must be present either way.
  if (need(asset_protocol, "enable").get<bool>()) {
    ctx.preview_scope = need(asset_protocol, "scope").get<std::vector<std::string>>();
  }
  const json& build = need(config, "build");
  ctx.dev_url = need(build, "devUrl").get<std::string>();
  ctx.frontend_dist = need(build, "frontendDist").get<std::string>();
  const json& updater = need(need(config, "plugins"), "updater");
  ctx.updater.endpoints = need(updater, "endpoints").get<std::vector<std::string>>();
  ctx.updater.pubkey = need(updater, "pubkey").get<std::string>();

  std::set<std::string> commands;
  for (const auto& p : need(cap, "permissions")) {
    auto allowed = Capability::commands_of(p.get<std::string>());
    // Stops a misspelt permission at build time instead of silently granting nothing.
    if (allowed.empty()) throw std::runtime_error("unknown permission " + p.get<std::string>());
    // Collecting into a set merges commands granted by more than one permission.
    commands.insert(allowed.begin(), allowed.end());
  }
  ctx.capability = Capability(need(cap, "windows").get<std::set<std::string>>(),
                              need(cap, "webviews").get<std::set<std::string>>(), std::move(commands));
  ctx.assets = embedded.assets;
  // The pointer is tested before the lookup, so a null table gives this same error.
  if (!ctx.assets || !ctx.assets->find("/index.html")) throw std::runtime_error("the asset table has no /index.html");
  ctx.window_icon_png = embedded.window_icon_png;
  ctx.app_icon_png = embedded.app_icon_png;
  return ctx;
}

// Matches the whole of `s`, not a part of it. Each call settles the first element of the pattern
// and recurses on what remains, so an empty pattern matches only an empty string.
bool glob_match(std::string_view p, std::string_view s) {
  // Iterative matcher with one backtrack point per star kind; "**" may cross "/".
  if (p.empty()) return s.empty();
  // Must be tested before the single star, which would otherwise take the first "*" and stop at a
  // slash.
  if (p.substr(0, 2) == "**") {
    auto rest = p.substr(2);
    if (!rest.empty() && rest.front() == '/') {
      // "**/x" also matches "x" at this level.
      if (glob_match(rest.substr(1), s)) return true;
    }
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob_match(rest, s.substr(i))) return true;
    }
    return false;
  }
  if (p.front() == '*') {
    auto rest = p.substr(1);
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob_match(rest, s.substr(i))) return true;
      if (i < s.size() && s[i] == '/') break;
    }
    return false;
  }
  // Only elements that need one character are left here, and the lines below read `s.front()`, so
  // `s` must not be empty.
  if (s.empty()) return false;
  if (p.front() == '?') return s.front() != '/' && glob_match(p.substr(1), s.substr(1));
  return p.front() == s.front() && glob_match(p.substr(1), s.substr(1));
}

}  // namespace korvane::app
