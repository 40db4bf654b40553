#pragma once
// The application context: the build-time description of the application (identity, the one
// window, security, updater settings, the capability, icons and the interface's assets), read
// once at start-up from the configuration compiled into the program.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"

namespace korvane::app {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

/// Which of the shell's own services the application's pages may call.
class Capability {
 public:
  Capability() = default;
  Capability(std::set<std::string> windows, std::set<std::string> webviews, std::set<std::string> commands);

  /// True when a page of the application's own origin in webview `webview_label` of window
  /// `window_label` may call service `command` ("plugin:window|set_size").
  bool allows(std::string_view window_label, std::string_view webview_label, bool own_origin,
              std::string_view command) const;
  const std::set<std::string>& commands() const { return commands_; }

  /// The service commands one permission entry allows; empty for an entry we do not know.
  static std::vector<std::string> commands_of(std::string_view permission);

 private:
  std::set<std::string> windows_;
  std::set<std::string> webviews_;
  std::set<std::string, std::less<>> commands_set_;
  std::set<std::string> commands_;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

/// The inputs compiled into the program.
struct EmbeddedContext {
  std::string_view config_json;
  std::string_view capability_json;
  const AssetTable* assets = nullptr;
  std::string_view window_icon_png;  ///< 32 × 32
  std::string_view app_icon_png;     ///< 256 × 256
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings window;
  /// Glob patterns of the paths the file-preview scheme may serve ("**" = every path).
  std::vector<std::string> preview_scope;
  std::string dev_url;
  std::string frontend_dist;
  UpdaterSettings updater;
  Capability capability;
  const AssetTable* assets = nullptr;
  std::string_view window_icon_png;
  std::string_view app_icon_png;
};

/// Builds the context. A malformed compiled-in configuration is a programming error and throws
/// (start-up turns that into one line on standard error and exit status 101).
Context build_context(const EmbeddedContext& embedded);

/// Matches a path against a glob: "**" any run of characters, "*" any run without "/",
/// "?" one character other than "/".
bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace korvane::app
