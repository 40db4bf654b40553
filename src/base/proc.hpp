#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace korvane::proc {

struct RunRequest {
  /// argv[0] is looked up on PATH when it has no slash. Never a shell line.
  std::vector<std::string> argv;
  /// Added to (or replacing in) the process's own environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
  /// Bytes given on standard input; empty input is an empty (closed) stdin.
  std::string stdin_data;
  /// When set, the child (and its process group) is killed after this long and reaped.
  std::optional<std::chrono::milliseconds> timeout;
};

struct RunOutput {
  /// The exit code; nullopt when the child was ended by a signal.
  std::optional<int> code;
  /// The signal that ended the child, or 0.
  int signal = 0;
  std::string out;
  std::string err;
  /// True when the time limit passed and the child was killed.
  bool timed_out = false;
  bool success() const { return code && *code == 0; }
};

/// A started program: its pid and the parent's ends of its pipes (-1 where there is none).
/// The caller closes the descriptors and reaps the pid.
struct Child {
  int pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

enum class Stdin { Pipe, Null };

/// Starts a program with standard output and error on pipes, standard input on a pipe or on
/// /dev/null, in a process group of its own, SIGPIPE at its default and no signal blocked.
/// `stdin_data` and `timeout` of the request are not used here.
Result<Child> start(const RunRequest& spec, Stdin input = Stdin::Pipe);

/// Runs a program to its end and captures what it prints. A program that cannot be started
/// fails with the operating system's description ("No such file or directory (os error 2)").
Result<RunOutput> run(const RunRequest& spec);

/// Looks a bare program name up on PATH (the process's own); a name with a slash is returned
/// as it is when it exists. Empty when not found.
std::optional<std::string> which(const std::string& program);

/// The argv of a desktop notification through notify-send. "--" comes before the texts, so that
/// a title or body beginning with "-" is shown rather than read as an option.
std::vector<std::string> notify_send_argv(const std::string& app_name, const std::string& title,
                                          const std::string& body);

}  // namespace korvane::proc
