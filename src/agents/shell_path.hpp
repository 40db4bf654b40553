#pragma once
// The PATH of the user's login shell, merged into the process's own at start-up: a program
// started from the desktop would otherwise not find the agents in the user's tool folders.
#include <chrono>
#include <optional>
#include <string>

namespace korvane::shell_path {

/// How long the login shell may take to print its PATH before it is ended and ignored.
inline constexpr std::chrono::milliseconds kShellLimit{5000};

/// Asks the login shell for its PATH, merges it, sets PATH and logs "[shell_path] PATH set to:
/// {}". Call on the main thread before any other thread starts: it changes the environment.
void init();

/// The merge of the login shell's PATH, the current PATH and the fixed tool folders, in this
/// order, each entry once (compared as text); "$HOME" at the start of an entry becomes `home`.
std::string merge_path(const std::optional<std::string>& login_path, const std::optional<std::string>& current_path,
                       const std::string& home);

/// Runs `shell -l -c 'echo $PATH'` without PATH in its environment and returns its trimmed
/// output when it exits with status 0 within `limit` and prints something. A shell that takes
/// longer is ended with its process group.
std::optional<std::string> query_login_path(const std::string& shell, std::chrono::milliseconds limit = kShellLimit);

}  // namespace korvane::shell_path
