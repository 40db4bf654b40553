#pragma once
// The Claude usage monitor: a hidden `claude` in a 120 × 50 pseudo-terminal (no session, no
// session environment) is asked "/usage" about once a minute; its screen, rebuilt by the
// session core's detector, is read by the usage screen parser and pushed as "usage://updated".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent_data/civil_time.hpp"
#include "agent_data/usage_event.hpp"
#include "session/runtime.hpp"

namespace korvane::usage {

namespace stdfs = std::filesystem;

inline constexpr std::uint16_t kCols = 120;
inline constexpr std::uint16_t kRows = 50;
inline constexpr std::chrono::milliseconds kStartupDrain{15000};
inline constexpr std::chrono::milliseconds kEscPause{250};
inline constexpr std::chrono::milliseconds kEscDrain{200};
inline constexpr std::chrono::milliseconds kPanelDrain{7000};
inline constexpr std::chrono::milliseconds kRetryPause{2000};
inline constexpr std::chrono::milliseconds kBetweenCycles{60000};
inline constexpr std::chrono::milliseconds kBackoff{8000};
/// The drains' error once the terminal's output has ended or the program has exited.
inline constexpr std::string_view kPtyClosed = "PTY closed";
/// What the `claude` program shows when it cannot reach its service; such a screen is no reading.
inline constexpr std::string_view kOffline = "Unable to connect to Anthropic services";

/// An environment variable, present and valid UTF-8 (an empty value counts as set).
using EnvFn = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

/// The monitor's process-wide refresh notification (fired by refresh_usage).
Wakeup& refresh_trigger();

/// The first `"cwd":"` value of the newest transcript of one project folder, read line by line.
std::optional<std::string> cwd_from_project_dir(const stdfs::path& dir);
/// The first existing working folder named by the project folders, most recently changed first.
std::optional<std::string> detect_recent_claude_cwd(const std::optional<std::string>& home);
/// KORVANE_USAGE_CWD when it names a folder, else the most recent project's folder, else HOME,
/// else "/tmp".
std::string pick_cwd(const EnvFn& env);

struct MonitorDeps {
  std::function<void(const UsageEvent&)> emit;  ///< "usage://updated" to every webview
  std::function<void(std::string_view)> log = log_stderr;
  std::shared_ptr<Pacer> pacer = Pacer::system();
  Wakeup* trigger = &refresh_trigger();
  EnvFn env = process_env;
  agent_data::LocalZone zone = agent_data::LocalZone::system();
  /// Sees every piece of output the screen is fed (tests follow the hidden terminal with it).
  std::function<void(std::string_view)> tap;
  /// Called when the hidden program's exit is known (from the terminal's waiter thread).
  std::function<void()> exit_tap;
};

/// Starts the monitor task on the runtime; it runs until the runtime ends.
void spawn(session::Runtime& runtime, MonitorDeps deps);

}  // namespace korvane::usage
