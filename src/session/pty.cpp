#include "session/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "agents/contract.hpp"
#include "base/fd.hpp"
#include "base/fs.hpp"

extern char** environ;

namespace korvane::session::pty {

namespace {

std::string err_text(int err) { return fs::os_error(err); }

// A later entry of the same name replaces an earlier one.
void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  env.push_back(prefix + value);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves a bare name on the PATH the program will see.
std::optional<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  for (const auto& e : env)
    if (e.starts_with("PATH=")) path = e.substr(5);
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    if (is_executable_file(dir + "/" + program)) return dir + "/" + program;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

void start_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    // A terminal without its reader or waiter would hang its session for ever.
    std::abort();
  }
}

}  // namespace

struct ExitReceiver::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool sent = false;                 // guarded by mutex
  std::optional<std::int32_t> code;  // guarded by mutex
  std::function<void()> notify;      // guarded by mutex
};

std::optional<std::int32_t> ExitReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->sent; });
  return state_->code;
}

bool ExitReceiver::recv_for(std::optional<std::int32_t>& out, std::int64_t timeout_ms) {
  std::unique_lock lock(state_->mutex);
  if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->sent; })) return false;
  out = state_->code;
  return true;
}

void ExitReceiver::set_notify(std::function<void()> fn) {
  bool already;
  {
    std::lock_guard lock(state_->mutex);
    state_->notify = fn;
    already = state_->sent;
  }
  if (already && fn) fn();
}

struct PtyHandle::Impl {
  std::mutex master_mutex;
  UniqueFd master;  // guarded by master_mutex
  std::mutex writer_mutex;
  UniqueFd writer;  // guarded by writer_mutex
  std::mutex exit_mutex;
  std::optional<ExitReceiver> exit_receiver;  // guarded by exit_mutex
  pid_t pid = -1;
};

PtyHandle::PtyHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PtyHandle::~PtyHandle() = default;

Result<void> PtyHandle::write(std::string_view bytes) {
  auto written = write_for(bytes, std::chrono::milliseconds(-1));
  if (!written) return fail(written.error());
  // A terminal's master side has no user-space buffer: every byte is with the kernel already.
  return ok();
}

Result<std::size_t> PtyHandle::write_for(std::string_view bytes, std::chrono::milliseconds wait) {
  std::lock_guard lock(impl_->writer_mutex);
  const auto end = std::chrono::steady_clock::now() + wait;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(impl_->writer.fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail("write: " + err_text(errno));
    // The terminal is full: the program has not read what it was given yet.
    int timeout = -1;
    if (wait.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    pollfd p{impl_->writer.fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout) < 0 && errno != EINTR) return fail("write: " + err_text(errno));
  }
  return done;
}

Result<void> PtyHandle::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(impl_->master_mutex);
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (::ioctl(impl_->master.fd, TIOCSWINSZ, &ws) != 0) return fail("resize: " + err_text(errno));
  return ok();
}

std::optional<ExitReceiver> PtyHandle::take_exit_receiver() {
  std::lock_guard lock(impl_->exit_mutex);
  return std::exchange(impl_->exit_receiver, std::nullopt);
}

int PtyHandle::pid() const { return impl_->pid; }

void PtyHandle::signal_group(int sig) const {
  if (impl_->pid > 0) ::kill(-impl_->pid, sig);
}

void PtyHandle::hang_up() {
  // What the kernel does when a terminal goes away: SIGHUP (and SIGCONT, so stopped jobs see it)
  // to the foreground job and to the session leader's group.
  pid_t fg = -1;
  {
    std::lock_guard lock(impl_->master_mutex);
    if (impl_->master.fd >= 0) fg = ::tcgetpgrp(impl_->master.fd);
  }
  for (pid_t group : {fg, static_cast<pid_t>(impl_->pid)}) {
    if (group <= 0) continue;
    ::kill(-group, SIGHUP);
    ::kill(-group, SIGCONT);
  }
}

namespace {

// The kernel takes C strings: a NUL byte would silently cut the text short and start the
// program somewhere else or with other arguments than asked, so such a request is refused.
Result<void> check_no_nul(const SpawnOptions& spec) {
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(spec.program)) return fail("spawn: the program name contains a NUL byte");
  for (std::size_t i = 0; i < spec.args.size(); ++i)
    if (has_nul(spec.args[i])) return fail(fmt::format("spawn: argument {} contains a NUL byte", i + 1));
  if (has_nul(spec.cwd)) return fail("spawn: the working folder contains a NUL byte");
  for (const auto& [name, value] : spec.env) {
    if (has_nul(name)) return fail("spawn: an environment variable name contains a NUL byte");
    if (has_nul(value))
      return fail(fmt::format("spawn: the value of environment variable {} contains a NUL byte", name));
  }
  return ok();
}

}  // namespace

Result<std::shared_ptr<PtyHandle>> spawn(const SpawnOptions& spec, OutputBus bus) {
  if (auto r = check_no_nul(spec); !r) return fail(r.error());
  winsize ws{};
  ws.ws_col = spec.cols;
  ws.ws_row = spec.rows;
  int master_fd = -1, slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &ws) != 0) return fail("openpty: " + err_text(errno));
  UniqueFd master(master_fd), slave(slave_fd);
  ::fcntl(master.fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.fd, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  set_env(env, "TERM", std::string(agents::contract::kTerm));
  set_env(env, "COLORTERM", std::string(agents::contract::kColorTerm));
  if (const char* path = std::getenv("PATH")) set_env(env, "PATH", path);
  for (const auto& [name, value] : spec.env) set_env(env, name, value);

  const auto program = resolve_program(spec.program, env);
  if (!program)
    return fail("spawn: Unable to spawn " + spec.program +
                " because it doesn't exist on the filesystem and was not found in PATH");

  // Everything the child needs is built before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> args;
  args.push_back(spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = spec.cwd;

  // The child reports a failed chdir or exec through this close-on-exec pipe.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("spawn: " + err_text(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return fail("spawn: " + err_text(errno));
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave.fd, TIOCSCTTY, 0);
    ::dup2(slave.fd, 0);
    ::dup2(slave.fd, 1);
    ::dup2(slave.fd, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
      ::signal(sig, SIG_DFL);
    // Descriptors the application holds (sockets, other terminals) must not leak into agents.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    int err = 0;
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      err = errno;
    } else {
      ::execve(program->c_str(), argv.data(), envp.data());
      err = errno;
    }
    [[maybe_unused]] auto n = ::write(report_write.fd, &err, sizeof err);
    ::_exit(127);
  }
  report_write.reset();
  slave.reset();  // the master reports end of output once every holder of the slave is gone

  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(report_read.fd, &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("spawn: " + err_text(child_err));
  }

  UniqueFd reader(::fcntl(master.fd, F_DUPFD_CLOEXEC, 0));
  if (reader.fd < 0) return fail("clone_reader: " + err_text(errno));
  UniqueFd writer(::fcntl(master.fd, F_DUPFD_CLOEXEC, 0));
  if (writer.fd < 0) return fail("take_writer: " + err_text(errno));
  // Non-blocking, so that a write into a program that does not read can give up after a while
  // (write_for). The flag belongs to the open terminal, which the reader shares.
  if (const int flags = ::fcntl(writer.fd, F_GETFL); flags < 0 || ::fcntl(writer.fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return fail("take_writer: " + err_text(errno));

  auto exit_state = std::make_shared<ExitReceiver::State>();
  auto impl = std::make_unique<PtyHandle::Impl>();
  impl->master = std::move(master);
  impl->writer = std::move(writer);
  impl->exit_receiver.emplace(exit_state);
  impl->pid = pid;

  start_thread([fd = reader.release(), bus = std::move(bus)]() mutable {
    UniqueFd owned(fd);
    // Reads of 8 KiB gave a flood in 4-8 KiB pieces. What is ready at once is read on, into
    // one buffer, and pushed as one chunk, so that a flood costs the bus, the status detector
    // (which evaluates the screen once per chunk) and every viewer one wake-up per 64 KiB;
    // output that trickles in still goes out at once, at the first read that finds nothing.
    std::unique_ptr<char[]> buf(new char[kMaxChunk]);
    std::size_t filled = 0;
    const auto flush = [&] {
      if (filled == 0) return;
      bus.push(std::make_shared<const std::string>(buf.get(), filled));
      filled = 0;
    };
    for (;;) {
      const ssize_t n = ::read(owned.fd, buf.get() + filled, kMaxChunk - filled);
      if (n > 0) {
        filled += static_cast<std::size_t>(n);
        if (filled == kMaxChunk) flush();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        flush();
        // The master is non-blocking for the sake of bounded writes; here we simply wait.
        pollfd p{owned.fd, POLLIN, 0};
        (void)::poll(&p, 1, -1);
        continue;
      } else {
        // 0, or EIO once the program and everything it started have closed the terminal: end
        // of output, not an error.
        flush();
        break;
      }
    }
  });

  start_thread([pid, exit_state] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);  // this child only: never reap another's
    } while (r < 0 && errno == EINTR);
    std::optional<std::int32_t> code;
    if (r == pid) {
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);  // the shells' convention
    }
    std::function<void()> notify;
    {
      std::lock_guard lock(exit_state->mutex);
      exit_state->sent = true;
      exit_state->code = code;
      notify = exit_state->notify;
    }
    exit_state->cv.notify_all();
    if (notify) notify();
  });

  return std::make_shared<PtyHandle>(std::move(impl));
}

}  // namespace korvane::session::pty
