#pragma once
// Start-up pieces that need no window: building the context on its own thread, the start-up
// hook and its list of long-lived services, and the command table as a whole.
#include <functional>
#include <vector>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "app/context.hpp"

namespace korvane::app {

/// Stack size of the thread that builds the application context.
inline constexpr std::size_t kContextStackBytes = 8u << 20;
/// Exit status after the context could not be built.
inline constexpr int kContextFailureStatus = 101;

/// Builds the context on a thread with an 8 MiB stack and waits for it. A failure inside the
/// creation prints one line on standard error and ends the process with status 101; a thread
/// that cannot be created is fatal ("unable to create thread with 8MiB stack").
Context create_context(const EmbeddedContext& embedded);

/// Runs `fn` on a thread with `stack_bytes` of stack and waits for it. False when the thread
/// cannot be created.
bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& fn);

/// The long-lived services that the start-up hook starts, each given its own copy of the
/// application handle. A service that is not built yet stays empty and is skipped; one that
/// fails reports it itself and the hook goes on.
struct StartupServices {
  std::function<void(AppHandle)> usage_monitor;        ///< usage::spawn, a detached runtime task
  std::function<void(AppHandle)> codex_usage_monitor;  ///< codex_usage::spawn, likewise
  std::function<void(AppHandle)> mcp_host;             ///< mcp_host::spawn
  std::function<void(AppHandle)> mobile_bridge;        ///< ws_bridge::spawn
  std::function<void(AppHandle)> key_monitor;          ///< browser::install_key_monitor
  std::function<void()> set_dock_icon;                 ///< the window icon set from the 256 × 256 PNG
  std::function<void(AppHandle)> smooth_resize_setup;  ///< no equivalent on X11: left empty
};

/// The start-up hook: runs once on the main thread when the window "main" exists, starts the
/// services in the order of StartupServices and always reports success.
bool setup_app(const AppHandle& app, const StartupServices& services);

/// Every command row of this build. Each component that brings command bodies adds its rows
/// here.
std::vector<CommandRow> command_rows();

}  // namespace korvane::app
