#pragma once
// The PATH of the user's login shell, merged into the process's own at start-up: a program
// started from the desktop would otherwise not find the agents in the user's tool folders.
#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace korvane::shell_path {

/// How long the login shell may take to print its PATH before it is ended and ignored.
inline constexpr std::chrono::milliseconds kShellLimit{5000};

/// Asks the login shell for its PATH, merges it, sets PATH and logs "[shell_path] PATH set to:
/// {}", waiting for the answer: a PathMerge's start() then finish(). Call on the main thread
/// before any other thread starts.
void init();

/// The login shell's PATH asked for while start-up goes on. One per process (the environment is
/// one); main thread only.
class PathMerge {
 public:
  /// Starts asking the login shell on a thread of its own and returns at once; a process
  /// without PATH gets the fixed folders now, so that finish() only ever replaces the variable.
  /// Call before any other thread starts.
  void start();
  /// Waits for the login shell's answer (within its limit), merges it, sets PATH and logs it
  /// the first time; later calls return at once. Call before anything starts a program by its
  /// name: until then PATH lacks the login shell's folders.
  void finish();

 private:
  bool started_ = false;
  bool finished_ = false;
  std::optional<std::string> current_path_;
  std::future<std::optional<std::string>> login_;
};

/// The process's one PathMerge.
PathMerge& process_path();

/// The merge of the login shell's PATH, the current PATH and the fixed tool folders, in this
/// order, each entry once (compared as text); "$HOME" at the start of an entry becomes `home`.
std::string merge_path(const std::optional<std::string>& login_path, const std::optional<std::string>& current_path,
                       const std::string& home);

/// Runs `shell -l -c 'echo $PATH'` without PATH in its environment and returns its trimmed
/// output when it exits with status 0 within `limit` and prints something. A shell that takes
/// longer is ended with its process group.
std::optional<std::string> query_login_path(const std::string& shell, std::chrono::milliseconds limit = kShellLimit);

}  // namespace korvane::shell_path
