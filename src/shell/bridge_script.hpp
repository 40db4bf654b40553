#pragma once
// The script placed in the top frame of the main page: window.__KORVANE_SHELL__ (invoke,
// listen, Channel) over the "korvane" script message handler, and the receiving end of events
// and channels.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "shell/channel_outbox.hpp"

namespace korvane::shell {

/// The origin whose top frame gets the script; the interface's local storage lives there.
inline constexpr std::string_view kPageOrigin = "korvane-ui://localhost";
inline constexpr std::string_view kPageScheme = "korvane-ui";
inline constexpr std::string_view kPreviewScheme = "korvane-file";
/// The script message handler of the main webview, and that of the dev preview.
inline constexpr std::string_view kBridgeHandler = "korvane";
inline constexpr std::string_view kDevviewHandler = "korvaneDevview";

/// The script, with the per-run secret that every message must carry, and the address under
/// which it pulls channel frames ("http://127.0.0.1:PORT/channel/SECRET/"). The secret lives
/// only in the script's closure: frames other than the top frame never see it.
std::string bridge_script(std::string_view secret, std::string_view pull_base);

/// The script, run in a script world of its own in the main page's top frame, that cancels every
/// navigation of that frame to an address outside the page's origin that the shell's policy
/// lets frames make (about:, data:, blob:, the preview scheme) before it starts. The page's own
/// scripts cannot reach the world's listener to remove it.
std::string navigation_guard_script();
inline constexpr std::string_view kGuardWorld = "korvane-guard";

/// The script that hands a batch of events to the page.
std::string events_script(std::span<const app::Event> events);

/// The script that tells the page something waits on its channels (ChannelOutbox::add said
/// Notify).
std::string channel_pull_script();

/// A pull of what waits on the page's channels: "/channel/{secret}/" on the loopback endpoint,
/// with the busy channels in the query ("?busy=3,7"). Answers the secret.
std::optional<std::string> parse_channel_pull(std::string_view path);

/// The reply text the page's invoke promise receives: {"ok": value} or {"err": text}.
std::string reply_ok(std::string_view json_value);
std::string reply_err(std::string_view text);

}  // namespace korvane::shell
