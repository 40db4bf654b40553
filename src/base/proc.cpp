/*
 * Starts programs with their standard streams on pipes, and can run one to its end while capturing
 * what it prints. start merges the environment, resolves the program, spawns it in a process group
 * of its own and hands the parent's pipe ends to the caller. run takes those ends over, feeds
 * input and drains both outputs in one poll loop, then waits for the program to end and reaps it.
 * One deadline covers both the loop and that wait, and passing it kills the whole group.
 */
#include "base/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/fs.hpp"

extern char** environ;

namespace korvane::proc {

namespace {

// Owns both ends of a pipe. -1 marks an end that is absent, closed or handed on, and the
// destructor skips it, so ownership is given away by setting an end to -1 without closing it.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // The -1 left behind makes a second call harmless and keeps the destructor from closing a
  // descriptor number that has since been reused.
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// Applies the extra pairs in order, each one first removing the entries of its name, so the last
// of several wins: A=1 then A=2 leaves only A=2.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : extra) {
    // The "=" belongs to the prefix, or setting PATH would also remove a variable such as PATHS.
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

// Whole milliseconds until the deadline, 0 once it has passed: a poll's time-out.
int ms_until(std::chrono::steady_clock::time_point deadline) {
  // The cast truncates, so less than one millisecond left already counts as 0.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Whether the child has ended (it is left for waitpid to reap) by the deadline. The pipes can
// close well before the program ends: it may close them itself or hand them to a program that
// ends first.
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // A process descriptor becomes readable when the process ends, so one poll sleeps until the end
  // or the deadline without reaping.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    // The time left is worked out anew after each interruption, so signals can't stretch the
    // deadline.
    while ((ready = ::poll(&p, 1, ms_until(deadline))) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    return ready > 0;
  }
  // Without process descriptors (kernels before 5.3): look every few milliseconds.
  for (;;) {
    // With WNOHANG, waitid also succeeds when nothing has ended. The zeroed si_pid tells that case
    // apart, and WNOWAIT keeps the exit status for the waitpid in run.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing to wait for: waitpid says so at once
    }
    if (info.si_pid == pid) return true;
    const int left = ms_until(deadline);
    // Tested after the look, so a child is checked once even when the deadline has already passed.
    if (left == 0) return false;
    ::usleep(static_cast<useconds_t>(std::min(left, 5)) * 1000);
  }
}

// The regular-file test matters because X_OK also succeeds on directories that may be searched.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> which(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty PATH element means the current directory: "/bin::/usr/bin" is searched as "/bin",
    // "." and "/usr/bin".
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<Child> start(const RunRequest& spec, Stdin input) {
  if (spec.argv.empty()) return fail("no program given");
  Pipe in, out, err;
  // Close-on-exec leaves the child only the copies made for descriptors 0 to 2. If it inherited
  // the write end of its own input, it would never see end of file there.
  if ((input == Stdin::Pipe && ::pipe2(in.fd, O_CLOEXEC) != 0) || ::pipe2(out.fd, O_CLOEXEC) != 0 ||
      ::pipe2(err.fd, O_CLOEXEC) != 0) {
    return fail(fs::os_error(errno));
  }

  std::vector<std::string> env = merged_environment(spec.env);
  // The lookup uses the PATH the child will see, so an added PATH pair takes effect.
  std::string program = spec.argv[0];
  if (program.find('/') == std::string::npos) {
    std::string found;
    for (const auto& e : env) {
      if (!e.starts_with("PATH=")) continue;
      std::string_view rest = std::string_view(e).substr(5);
      while (found.empty()) {
        const auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        if (is_executable_file(dir + "/" + program)) found = dir + "/" + program;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    // A name found nowhere, or an environment with no PATH entry, gives the error text the system
    // has for a missing file.
    if (found.empty()) return fail(fs::os_error(ENOENT));
    program = found;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input == Stdin::Pipe) posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // The directory changes before the program is executed, so a relative path in argv[0] is
  // resolved against cwd.
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that a time-out ends the program and whatever it started.
  posix_spawnattr_setpgroup(&attr, 0);
  // Ignored signals and the signal mask survive an exec, so both are reset here rather than passed
  // on from the parent.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Each attribute set above takes effect only if its flag is given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // These pointers borrow from env, which must not change until the spawn is done.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] stays as the caller wrote it; only the path passed to posix_spawn is the resolved one.
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return fail(fs::os_error(rc));
  Child child{pid, in.fd[1], out.fd[0], err.fd[0]};
  // The three ends now belong to the returned Child. The child's ends are closed on return,
  // without which the parent would never see end of file on the outputs.
  in.fd[1] = out.fd[0] = err.fd[0] = -1;
  return child;
}

Result<RunOutput> run(const RunRequest& spec) {
  auto child = start(spec);
  if (!child) return fail(child.error());
  const pid_t pid = child->pid;
  // The parent's ends, closed on every way out.
  Pipe in, out, err;
  in.fd[1] = child->in;
  out.fd[0] = child->out;
  err.fd[0] = child->err;

  RunOutput result;
  std::size_t in_done = 0;
  // Without data, closing at once gives the program end of file. With data, a blocking write could
  // hang on a full pipe while the program itself is stuck writing output that nobody reads.
  if (spec.stdin_data.empty()) in.close_end(1);
  else ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  const auto deadline =
      spec.timeout ? std::chrono::steady_clock::now() + *spec.timeout : std::chrono::steady_clock::time_point::max();
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out.fd[0] >= 0) {
      idx_out = n;
      fds[n++] = {out.fd[0], POLLIN, 0};
    }
    if (err.fd[0] >= 0) {
      idx_err = n;
      fds[n++] = {err.fd[0], POLLIN, 0};
    }
    if (in.fd[1] >= 0) {
      idx_in = n;
      fds[n++] = {in.fd[1], POLLOUT, 0};
    }
    const int wait_ms = spec.timeout ? ms_until(deadline) : -1;
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The program leads its own group, so the negated pid reaches its descendants in that group
    // too. Output gathered so far is kept.
    if (ready == 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    const auto drain = [&](int idx, Pipe& p, std::string& into) {
      // A hang-up is read as well: buffered bytes may remain, and only a read of 0 shows that the
      // end is reached.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = ::read(p.fd[0], buf, sizeof buf);
      if (got > 0) into.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) p.close_end(0);
    };
    drain(idx_out, out, result.out);
    drain(idx_err, err, result.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A pipe may take only part of the data: if 65536 of 100000 bytes go in, the next round
      // starts at 65536 with 34464 left.
      const ssize_t put = ::write(in.fd[1], spec.stdin_data.data() + in_done, spec.stdin_data.size() - in_done);
      if (put > 0) in_done += static_cast<std::size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || in_done == spec.stdin_data.size()) in.close_end(1);
    }
  }
  // A program that has closed its outputs may still be reading input, and would wait for more if
  // this end stayed open.
  in.close_end(1);
  if (spec.timeout && !result.timed_out && !ends_by(pid, deadline)) {
    result.timed_out = true;
    ::kill(-pid, SIGKILL);
  }

  int status = 0;
  // A killed child is reaped here too, so it does not stay behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::vector<std::string> notify_send_argv(const std::string& app_name, const std::string& title,
                                          const std::string& body) {
  // Each text is an argument of its own with no shell between, so quotes and spaces in it need no
  // escaping.
  return {"notify-send", "--app-name=" + app_name, "--", title, body};
}

}  // namespace korvane::proc
