/*
 * Runs the user's shell once as a login shell, reads the PATH it prints through a pipe, and merges
 * that with the process's PATH and a fixed list of folders. start() records the current PATH and
 * hands query_login_path to a detached thread, whose answer comes back through a future. finish()
 * waits for it, merges and sets the variable. A query that fails or runs late yields no value, and
 * the merge goes on with the other two sources.
 */
#include "agents/shell_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"

extern char** environ;

namespace korvane::shell_path {

namespace {

constexpr std::string_view kFixedFolders[] = {
    "/opt/homebrew/bin",   "/usr/local/bin",        "/usr/bin",         "/bin",           "/usr/sbin",        "/sbin",
    "$HOME/.claude/local", "$HOME/.npm-global/bin", "$HOME/.volta/bin", "$HOME/.bun/bin", "$HOME/.local/bin",
};

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The set answers whether an entry was seen, the vector keeps the order of first sight. Home is
// held by reference and must outlive the object.
struct Merge {
  std::unordered_set<std::string> seen;
  std::vector<std::string> order;
  const std::string& home;

  void add(std::string_view list) {
    while (true) {
      const auto colon = list.find(':');
      std::string piece(list.substr(0, colon));
      if (!piece.empty()) {
        // Expanding before the lookup lets "$HOME/.local/bin" count as a duplicate of
        // "/h/.local/bin" when home is "/h".
        if (piece.starts_with("$HOME")) piece.replace(0, 5, home);
        if (seen.insert(piece).second) order.push_back(std::move(piece));
      }
      if (colon == std::string_view::npos) return;
      list.remove_prefix(colon + 1);
    }
  }
};

}  // namespace

std::string merge_path(const std::optional<std::string>& login_path, const std::optional<std::string>& current_path,
                       const std::string& home) {
  Merge m{{}, {}, home};
  if (login_path) m.add(*login_path);
  if (current_path) m.add(*current_path);
  for (auto folder : kFixedFolders) m.add(folder);
  std::string out;
  for (const auto& e : m.order) {
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

std::optional<std::string> query_login_path(const std::string& shell, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;

  std::vector<std::string> env;
  // An inherited PATH could come back in the answer and put the process's entries among the login
  // shell's.
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
  std::vector<char*> envp;
  // These pointers reach into env's strings, so env must not grow or go away before the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string a0 = shell, a1 = "-l", a2 = "-c", a3 = "echo $PATH";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

  int out[2];
  // Close-on-exec keeps both ends out of programs spawned elsewhere meanwhile; the dup2 copy on
  // descriptor 1 survives. The parent closes its own write end after the spawn, or read would
  // never report the end of output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that a shell that hangs can be ended with everything its profile
  // started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, shell.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  auto remaining_ms = [&] {
    // Rounds down, so less than a millisecond left already counts as 0. Never negative, because
    // poll takes a negative timeout as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  std::string captured;
  bool timed_out = false;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int left = remaining_ms();
    if (left == 0) {
      timed_out = true;
      break;
    }
    const int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero means poll ran out of time; an error only ends the reading, and the shell's exit is
      // still awaited below.
      timed_out = n == 0;
      break;
    }
    char buf[4096];
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of output: the shell is done printing
    captured.append(buf, static_cast<std::size_t>(got));
  }
  ::close(out[0]);

  int status = 0;
  bool exited = false;
  // Closed output doesn't prove that the shell has exited, so its end is polled against the same
  // deadline; a blocking waitpid could hang here.
  while (!timed_out) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (remaining_ms() == 0) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!exited) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::string decoded = text::lossy_utf8(captured);
  std::string path(text::trim(decoded));
  if (path.empty()) return std::nullopt;
  return path;
}

PathMerge& process_path() {
  static PathMerge p;
  return p;
}

void PathMerge::start() {
  if (started_) return;
  started_ = true;
  current_path_ = env_text("PATH");
  // Other threads read the environment from here on. Replacing a variable that exists stores
  // one pointer into glibc's environment array (the old string is never freed), while adding
  // one can move the array under a reader's feet: so PATH exists from now on.
  if (!std::getenv("PATH"))
    ::setenv("PATH", merge_path(std::nullopt, std::nullopt, env_text("HOME").value_or("")).c_str(), 1);
  // SHELL is read on the calling thread and travels by value. A packaged_task's future, unlike
  // std::async's, doesn't block when destroyed, so a PathMerge may go away before the answer.
  std::packaged_task<std::optional<std::string>()> task(
      [shell = env_text("SHELL").value_or("/bin/zsh")] { return query_login_path(shell); });
  login_ = task.get_future();
  std::thread(std::move(task)).detach();
}

void PathMerge::finish() {
  if (!started_) start();
  if (finished_) return;
  finished_ = true;
  // The query ends the shell at its own limit; the margin covers ending and reaping it.
  std::optional<std::string> login;
  // Six seconds at most, counted from this call rather than from start(). Without an answer login
  // stays empty and PATH is still set.
  if (login_.wait_for(kShellLimit + std::chrono::seconds(1)) == std::future_status::ready) login = login_.get();
  const std::string merged = merge_path(login, current_path_, env_text("HOME").value_or(""));
  if (merged.empty()) return;
  ::setenv("PATH", merged.c_str(), 1);
  std::fputs(("[shell_path] PATH set to: " + merged + "\n").c_str(), stderr);
}

void init() {
  // A local object, so process_path() remains unstarted and would ask the shell again if used
  // later.
  PathMerge merge;
  merge.start();
  merge.finish();
}

}  // namespace korvane::shell_path
