/*
 * Runs a hidden `claude` in a pseudo-terminal, asks it for its usage panel in a loop and emits
 * what the screen shows. The starting folder is picked before each spawn, from an override, the
 * newest transcripts or a fallback. A session ends only by returning an error text, which the
 * outer loop logs, emits as a failed event and follows with a pause before spawning again.
 * Terminal output and the program's exit notify through the same ringer, and the drains recheck
 * both after every wait.
 */
#include "agent_data/usage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "agent_data/usage_screen.hpp"
#include "agent_data/waits.hpp"
#include "base/text.hpp"
#include "session/bus.hpp"
#include "session/detector.hpp"
#include "session/pty.hpp"

namespace korvane::usage {

namespace asio = boost::asio;
using std::chrono::milliseconds;

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  // Copied because the buffer getenv returns belongs to the environment and a later setenv may
  // change it.
  return std::string(v);
}

Wakeup& refresh_trigger() {
  // Built on the first call and shared from then on, so its address can serve as the default
  // trigger in MonitorDeps.
  static Wakeup trigger;
  return trigger;
}

namespace {

// A failed stat or a time before 1970 gives 0, which sorts as oldest. With `follow` a symlink
// reports its target's time, otherwise its own. 5 s and 20 ns give 5000000020.
std::int64_t mtime_ns_of(const stdfs::path& p, bool follow) {
  struct stat st {};
  const int r = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (r != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return stdfs::is_directory(path, ec);
}

}  // namespace

// Only the newest transcript is opened; if it yields nothing, older ones are not tried.
std::optional<std::string> cwd_from_project_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::int64_t, stdfs::path>> files;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".jsonl") files.emplace_back(mtime_ns_of(it->path(), true), it->path());
  }
  if (files.empty()) return std::nullopt;
  // Ascending order puts the newest at the back; among equal times the one listed last wins.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const int fd = ::open(files.back().second.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Line by line: the first line holding the marker decides, and nothing after it is read. A
  // file that is not UTF-8 up to that point gives nothing.
  constexpr std::string_view kMarker = "\"cwd\":\"";
  std::optional<std::string> result;
  // `line` carries an unfinished line over from one read to the next, so a marker split between
  // two buffers is still found.
  std::string line, buf(64 * 1024, '\0');
  bool done = false;
  const auto decide = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    const auto at = l.find(kMarker);
    // A valid line without the marker leaves `done` false, so reading goes on; an invalid one
    // stops the search with no result.
    if (at == std::string_view::npos) {
      if (!text::is_valid_utf8(l)) done = true;
      return;
    }
    done = true;
    if (!text::is_valid_utf8(l)) return;
    const auto start = at + kMarker.size();
    // In `{"cwd":"/a/b"}` the marker is at 1 and 7 long, so the value starts at 8, the closing
    // quote is at 12 and the result is `/a/b`.
    const auto end = l.find('"', start);
    if (end != std::string_view::npos) result = std::string(l.substr(start, end - start));
  };
  while (!done) {
    ssize_t n;
    do {
      n = ::read(fd, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) break;
    // A last line without a line feed is still examined.
    if (n == 0) {
      if (!line.empty()) decide(line);
      break;
    }
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!done) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      // For the chunk "ab\ncd", "ab" completes the current line and is decided, then "cd" is kept
      // for the next read.
      line.append(chunk.substr(0, nl));
      decide(line);
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  ::close(fd);
  return result;
}

std::optional<std::string> detect_recent_claude_cwd(const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  std::error_code ec;
  stdfs::directory_iterator it(stdfs::path(*home) / ".claude" / "projects", ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::int64_t, stdfs::path>> dirs;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    // is_directory follows symlinks, so links to folders need the second test to be left out.
    if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
    dirs.emplace_back(mtime_ns_of(it->path(), false), it->path());
  }
  std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Newest first, with ties in reverse listing order.
  std::reverse(dirs.begin(), dirs.end());
  for (const auto& [t, dir] : dirs) {
    // A project whose recorded folder no longer exists is passed over for the next most recent
    // one.
    if (auto cwd = cwd_from_project_dir(dir); cwd && is_folder(*cwd)) return cwd;
  }
  return std::nullopt;
}

std::string pick_cwd(const EnvFn& env) {
  if (auto v = env("KORVANE_USAGE_CWD"); v && is_folder(*v)) return *v;
  const auto home = env("HOME");
  if (auto cwd = detect_recent_claude_cwd(home)) return *cwd;
  if (home) return *home;
  return "/tmp";
}

namespace {

class Monitor : public detail::Waits {
 public:
  // The base class is initialised before `deps_`, so the pacer and trigger are read before `deps`
  // is moved from.
  Monitor(session::Runtime& runtime, MonitorDeps deps)
      : Waits(runtime, deps.pacer, deps.trigger), deps_(std::move(deps)) {}

  asio::awaitable<void> run() {
    for (;;) {
      const std::string error = co_await run_session();
      deps_.log("[usage] poller stopped: " + error);
      emit(failure_report(error, pacer().unix_ms()));
      // Both outcomes of the wait restart the session; a refresh only adds the log line.
      if (co_await wait_or_refresh(kBackoff)) deps_.log("[usage] manual refresh during backoff → restart");
    }
  }

 private:
  struct Attempt {
    std::shared_ptr<session::pty::PtyHandle> pty;
    session::Subscription sub;
    session::Detector detector;
    // Shared with the exit callback, which runs on another thread and keeps its own reference to
    // the flag.
    std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
    std::optional<session::pty::ExitReceiver> exit;
  };

  void emit(const UsageEvent& e) {
    if (deps_.emit) deps_.emit(e);
  }

  void feed(Attempt& a, std::string_view bytes) {
    // The screen is updated before the tap runs, so whoever is tapped finds these bytes already
    // applied.
    a.detector.feed(bytes);
    if (deps_.tap) deps_.tap(bytes);
  }

  // Reads the terminal into the screen for `d`. Fails once the output has ended or the program
  // has exited: a terminal whose program is gone would otherwise be read as its last screen.
  asio::awaitable<Result<void>> drain_for(Attempt& a, milliseconds d) {
    const auto deadline = pacer().now() + d;
    for (;;) {
      session::Received r;
      // The queue is emptied before the exit flag and the deadline are tested, so output already
      // waiting reaches the screen even when the time is up.
      while (a.sub.try_recv(r)) {
        if (const auto* chunk = std::get_if<session::Chunk>(&r)) {
          feed(a, **chunk);
        } else if (std::holds_alternative<session::Closed>(r)) {
          co_return fail(std::string(kPtyClosed));
        }
        // Lagged: the lost pieces never reach the screen.
      }
      if (a.exited->load()) co_return fail(std::string(kPtyClosed));
      if (pacer().now() >= deadline) co_return ok();
      co_await wait_once(deadline);
    }
  }

  asio::awaitable<std::string> run_session() {
    // Held in an optional so that it can be destroyed before the coroutine ends.
    std::optional<session::OutputBus> bus(std::in_place);
    session::pty::SpawnOptions spec;
    spec.cwd = pick_cwd(deps_.env);
    spec.program = deps_.env("KORVANE_CLAUDE_BIN").value_or("claude");
    spec.cols = kCols;
    spec.rows = kRows;
    auto pty = session::pty::spawn(spec, *bus);
    if (!pty) co_return pty.error();

    Attempt a;
    a.pty = *pty;
    auto [snapshot, sub] = bus->snapshot_and_subscribe();
    a.sub = std::move(sub);
    // The reader thread holds the only other handle: once the output ends the bus closes.
    bus.reset();
    const auto ring = ringer();
    a.sub.set_notify(ring);
    a.exit = a.pty->take_exit_receiver();
    if (a.exit) {
      // Captures copies instead of the attempt itself, so it stays valid after the session has
      // returned. The flag is set before the ring, so a drain that wakes sees it.
      a.exit->set_notify([exited = a.exited, ring, tap = deps_.exit_tap] {
        exited->store(true);
        ring();
        if (tap) tap();
      });
    }
    // Output from before the subscription must go in first, or the screen would be rebuilt out of
    // order.
    if (!snapshot.empty()) feed(a, snapshot);
    deps_.log("[usage] spawned hidden claude, waiting for startup…");

    if (auto r = co_await drain_for(a, kStartupDrain); !r) co_return r.error();
    deps_.log("[usage] startup drain complete");
    if (offline(a)) co_return std::string(kOffline);

    // Without a retry the waits add up to 250 + 200 + 7000 + 60000 ms, so commands go out about
    // 67.5 s apart unless a refresh cuts the last wait short. A retry adds 2000 + 7000 ms.
    for (;;) {
      deps_.log("[usage] sending /usage");
      if (auto w = a.pty->write("\x1b"); !w) co_return w.error();
      co_await sleep(kEscPause);
      (void)co_await drain_for(a, kEscDrain);
      if (auto w = a.pty->write("/usage\r"); !w) co_return w.error();
      // Nothing looks at the screen meanwhile, so a successful drain lasts the full time even if
      // the panel appears early.
      if (auto r = co_await drain_for(a, kPanelDrain); !r) co_return r.error();
      const std::string screen = a.detector.grid().flatten();
      if (offline(a)) co_return std::string(kOffline);
      auto [summary, raw] = extract_usage(screen, pacer().unix_ms(), deps_.zone);
      // There is one retry only; its result replaces the first, whatever it holds.
      if (summary == kNoUsage) {
        deps_.log("[usage] empty result, retrying once");
        co_await sleep(kRetryPause);
        if (auto w = a.pty->write("/usage\r"); !w) co_return w.error();
        if (auto r = co_await drain_for(a, kPanelDrain); !r) co_return r.error();
        std::tie(summary, raw) = extract_usage(a.detector.grid().flatten(), pacer().unix_ms(), deps_.zone);
      }
      deps_.log("[usage] summary: " + summary);
      if (deps_.env("KORVANE_USAGE_DEBUG")) deps_.log("---- raw frame ----\n" + screen + "\n----");
      emit({summary, raw, pacer().unix_ms(), true});
      if (co_await wait_or_refresh(kBetweenCycles)) deps_.log("[usage] manual refresh requested");
    }
  }

  bool offline(const Attempt& a) const { return a.detector.grid().flatten().find(kOffline) != std::string::npos; }

  MonitorDeps deps_;
};

}  // namespace

void spawn(session::Runtime& runtime, MonitorDeps deps) {
  // The shared pointer is handed over whole; the caller keeps no handle to the monitor.
  detail::start_monitor(std::make_shared<Monitor>(runtime, std::move(deps)));
}

}  // namespace korvane::usage
