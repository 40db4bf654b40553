/*
 * Picks out Chrome's windows among the desktop's, turns a window's picture into a small JPEG data
 * URL, and restarts the browser with its DevTools port open. A capture goes from the window list
 * through window_to_capture to the window system and ends in shot_of; a listing takes the same
 * list through chrome_windows. The choosing and scaling work on plain records, while contact with
 * the machine goes through WindowSystem and Relauncher, so both can be replaced. Failures travel
 * back as text, and no state is kept between calls.
 */
#include "chrome/control.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/base64.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"

namespace korvane::chrome {

namespace {

std::string lower(std::string s) {
  // Changes ASCII letters only, whatever the locale; other bytes pass unchanged.
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A window whose minimised state could not be read counts as visible.
bool visible_chrome(const WindowRecord& w) { return is_chrome(w) && !w.minimised.value_or(false); }

std::uint64_t area(const WindowRecord& w) {
  // Widened before multiplying, so two 32-bit sides cannot overflow. An unread side gives area 0,
  // which is below the minimum.
  return static_cast<std::uint64_t>(w.width.value_or(0)) * static_cast<std::uint64_t>(w.height.value_or(0));
}

}  // namespace

bool is_chrome(const WindowRecord& w) {
  return std::any_of(w.wm_class.begin(), w.wm_class.end(), [](const std::string& name) {
    const auto n = lower(name);
    return n.starts_with("google-chrome") || n.starts_with("chromium");
  });
}

std::vector<ChromeWindowInfo> chrome_windows(const std::vector<WindowRecord>& windows,
                                             const std::vector<ChromeTabInfo>& tabs) {
  std::vector<ChromeWindowInfo> out;
  for (const auto& w : windows) {
    // The limit is inclusive: 300 × 200 is exactly 60000 and stays, 299 × 200 is 59800 and goes.
    if (!visible_chrome(w) || area(w) < kMinWindowArea) continue;
    out.push_back({w.id, w.title.value_or(""), w.width.value_or(0), w.height.value_or(0), tabs});
  }
  std::stable_sort(out.begin(), out.end(), [](const ChromeWindowInfo& a, const ChromeWindowInfo& b) {
    const auto aa = std::uint64_t{a.width} * a.height;
    const auto ba = std::uint64_t{b.width} * b.height;
    if (aa != ba) return aa > ba;
    return a.id < b.id;
  });
  return out;
}

Result<std::uint32_t> window_to_capture(const std::vector<WindowRecord>& windows,
                                        std::optional<std::uint32_t> requested) {
  const WindowRecord* best = nullptr;
  for (const auto& w : windows) {
    if (!visible_chrome(w)) continue;
    // Tested before the area, so a small window can be captured on request. A requested id that is
    // not a visible Chrome window falls back to the largest one.
    if (requested && *requested == w.id) return w.id;
    if (area(w) >= kMinWindowArea && (!best || area(w) > area(*best))) best = &w;
  }
  if (!best) return fail("Chrome window not found");
  return best->id;
}

Result<ChromeShot> shot_of(const desktop::Image& image) {
  // Declared outside the branch because use may point to it until the encoding is done.
  desktop::Image scaled;
  const desktop::Image* use = &image;
  const std::uint32_t longest = std::max(image.width, image.height);
  if (longest > kMaxShotSide) {
    // For 3200 × 1001 the factor is 0.25 and the bounds truncate to 800 × 250. The height gives
    // the smaller ratio, 250/1001, so the result is 799 × 250.
    const float factor = static_cast<float>(kMaxShotSide) / static_cast<float>(longest);
    const auto tw = static_cast<std::uint32_t>(static_cast<float>(image.width) * factor);
    const auto th = static_cast<std::uint32_t>(static_cast<float>(image.height) * factor);
    // The largest size within tw × th that keeps the aspect ratio.
    const double ratio = std::min(static_cast<double>(tw) / image.width, static_cast<double>(th) / image.height);
    // Truncation can bring a bound to 0, as for 1600 × 1; the floor of 1 keeps the size valid.
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(image.width * ratio)));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(image.height * ratio)));
    scaled = desktop::resize_triangle(image, w, h);
    use = &scaled;
  }
  auto jpeg = desktop::encode_jpeg(*use, 70);
  if (!jpeg) return fail("encode: " + jpeg.error());
  return ChromeShot{"data:image/jpeg;base64," + base64::encode(*jpeg), use->width, use->height};
}

std::vector<ChromeTabInfo> tab_rows(const std::vector<cdp::TabInfo>& pages) {
  std::vector<ChromeTabInfo> rows;
  for (std::size_t i = 0; i < pages.size(); ++i)
    rows.push_back({static_cast<std::uint32_t>(i + 1), pages[i].title, pages[i].url, i == 0});
  return rows;
}

Result<std::vector<ChromeWindowInfo>> list_chrome_windows(WindowSystem& ws, const std::vector<ChromeTabInfo>& tabs) {
  auto windows = ws.list();
  if (!windows) return fail(windows.error());
  return chrome_windows(*windows, tabs);
}

Result<ChromeShot> capture_chrome_window(WindowSystem& ws, std::optional<std::uint32_t> window_id) {
  auto windows = ws.list();
  if (!windows) return fail(windows.error());
  auto id = window_to_capture(*windows, window_id);
  if (!id) return fail(id.error());
  auto image = ws.capture(*id);
  if (!image) return fail(image.error());
  return shot_of(*image);
}

// ---- Relaunch --------------------------------------------------------------------------------

namespace {

/// The name the browser's main process runs under.
std::string process_name(const std::string& program) {
  // Only the file name counts: /usr/bin/google-chrome gives chrome, and names without that prefix
  // give chromium.
  const auto base = std::filesystem::path(program).filename().string();
  return base.starts_with("google-chrome") ? "chrome" : "chromium";
}

Result<void> start_detached(const std::vector<std::string>& argv) {
  // execvp wants writable pointers, so they point into this copy, which must not change
  // afterwards. It is built before the fork, which spares the child any allocation.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int pipefd[2];
  // Close-on-exec makes the pipe report the exec: success closes the write end and the parent
  // reads end of file, failure sends errno through it.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail(fs::os_error(errno));
  const pid_t first = ::fork();
  if (first < 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return fail(fs::os_error(e));
  }
  if (first == 0) {
    // The browser runs in a session of its own, a grandchild that nobody needs to reap.
    ::setsid();
    // The middle process exits at once, so the parent's waitpid returns promptly and the browser
    // is not left as its child.
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(cargv[0], cargv.data());
    const int e = errno;
    (void)!::write(pipefd[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int status = 0;
  ::waitpid(first, &status, 0);
  int err = 0;
  // Blocks until the exec has succeeded or failed; this works only because the parent closed its
  // own write end first.
  const auto n = ::read(pipefd[0], &err, sizeof err);
  ::close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail(fs::os_error(err));
  return {};
}

}  // namespace

Relauncher system_relauncher() {
  Relauncher r;
  r.find = []() -> std::optional<std::string> {
    for (const char* name : {"google-chrome", "chromium"}) {
      if (auto p = proc::which(name)) return p;
    }
    return std::nullopt;
  };
  r.quit = [](const std::string& program) {
    (void)proc::run({.argv = {"pkill", "-TERM", "-x", process_name(program)}});
  };
  r.running = [](const std::string& program) {
    auto out = proc::run({.argv = {"pgrep", "-x", process_name(program)}});
    // pgrep prints the matching process ids, so empty output means none; a pgrep that could not be
    // run also counts as not running.
    return out && !out->out.empty();
  };
  r.start = start_detached;
  r.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  return r;
}

Result<void> relaunch_with_cdp(const Relauncher& r) {
  auto program = r.find();
  if (!program) return fail("open Chrome: no google-chrome or chromium on PATH");
  r.quit(*program);
  // Chrome hands a new start over to an instance already running on the same profile, and the port
  // option would then have no effect. After 30 pauses, about 6 seconds, the start goes ahead
  // regardless.
  for (int i = 0; i < 30; ++i) {
    r.pause();
    if (!r.running(*program)) break;
  }
  auto started = r.start({*program, "--remote-debugging-port=" + std::to_string(cdp::kPort), "--restore-last-session"});
  if (!started) return fail("open Chrome: " + started.error());
  return {};
}

}  // namespace korvane::chrome
