/*
 * Turns the newest rate-limit snapshot in the codex session logs into a short summary and a longer
 * raw text, and repeats that on a timer or on request. build_event gathers log files with
 * collect_jsonl, orders them newest first and tries snapshot_in_file on a few until one gives a
 * snapshot. Monitor loops over reading, logging, emitting and waiting, with its reader, sinks and
 * clock handed in through MonitorDeps. A default MonitorDeps waits on the trigger that
 * refresh_trigger returns, so a caller elsewhere can cut the wait short.
 */
#include "agent_data/codex_usage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "agent_data/usage_screen.hpp"
#include "agent_data/waits.hpp"
#include "base/fs.hpp"
#include "base/json/decode.hpp"
#include "base/text.hpp"

namespace korvane::codex_usage {

namespace asio = boost::asio;
using usage::UsageEvent;

namespace {

constexpr std::chrono::milliseconds kBetweenReadings{60000};
constexpr std::string_view kNoUsage = "利用状況なし";
constexpr std::string_view kNoSnapshotRaw =
    "codex のセッションログに rate limit の記録がありません。\ncodex が一度 API を呼ぶと記録されます。";

// Members are optional so that a window lacking one still decodes; build_event then decides what
// it can show. resets_at counts Unix seconds.
struct LimitWindow {
  std::optional<double> used_percent;
  std::optional<std::int64_t> window_minutes;
  std::optional<std::int64_t> resets_at;
};
struct RateLimits {
  std::optional<LimitWindow> primary;
  std::optional<LimitWindow> secondary;
};
struct Payload {
  std::optional<RateLimits> rate_limits;
};
struct RolloutLine {
  std::optional<std::string> timestamp;
  std::optional<Payload> payload;
};

const json::Struct<LimitWindow>& window_struct() {
  static const auto s = json::Struct<LimitWindow>("LimitWindow")
                            .optional("used_percent", &LimitWindow::used_percent, json::as_f64)
                            .optional("window_minutes", &LimitWindow::window_minutes, json::as_i64)
                            .optional("resets_at", &LimitWindow::resets_at, json::as_i64);
  return s;
}

const json::Struct<RateLimits>& limits_struct() {
  static const auto s = json::Struct<RateLimits>("RateLimits")
                            .optional<LimitWindow>("primary", &RateLimits::primary,
                                                   [](json::Source& src) { return window_struct()(src); })
                            .optional<LimitWindow>("secondary", &RateLimits::secondary,
                                                   [](json::Source& src) { return window_struct()(src); });
  return s;
}

const json::Struct<RolloutLine>& line_struct() {
  static const auto payload = json::Struct<Payload>("Payload").optional<RateLimits>(
      "rate_limits", &Payload::rate_limits, [](json::Source& src) { return limits_struct()(src); });
  static const auto s =
      json::Struct<RolloutLine>("RolloutLine")
          .optional("timestamp", &RolloutLine::timestamp, json::as_string)
          .optional<Payload>("payload", &RolloutLine::payload, [](json::Source& src) { return payload(src); });
  return s;
}

// Reads the time of the link itself, not of its target. A failure gives 0, which sorts behind
// files changed after the epoch.
std::int64_t mtime_ns(const stdfs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string label_of(std::int64_t minutes) {
  // Must precede the day test, which would turn 10080 into 7日. The tests run from the largest unit
  // down: 1440 gives 1日, 300 gives 5時間, 90 gives 90分, and 0 gives 0日.
  if (minutes == 10080) return "週";
  if (minutes % 1440 == 0) return fmt::format("{}日", minutes / 1440);
  if (minutes % 60 == 0) return fmt::format("{}時間", minutes / 60);
  return fmt::format("{}分", minutes);
}

// The newest snapshot of one log file, or nothing when the file gives up, runs out, cannot be
// read or is not UTF-8 anywhere. Searching from the last line backwards stops at the last line
// that decides (a snapshot, or a record without rate limits); reading forward and keeping the
// latest deciding line gives the same answer while holding one line at a time, however large
// the log has grown.
std::optional<RolloutLine> snapshot_in_file(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<RolloutLine> decided;  // the latest deciding line: a snapshot, or a give-up (empty payload)
  // The last deciding line wins: a give-up clears decided and sets this flag, a later snapshot
  // fills decided and clears the flag.
  bool gave_up = false;
  // Never set back to true, so one line of broken UTF-8 discards the file even when a good
  // snapshot follows.
  bool valid = true;
  const auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) {
      valid = false;
      return;
    }
    if (line.find("rate_limits") == std::string_view::npos) return;
    auto rec = json::decode<RolloutLine>(line, line_struct());
    if (!rec) return;
    // A line that mentions the name but has no such member in its payload, or has it as null,
    // counts as a give-up.
    if (!rec->payload || !rec->payload->rate_limits) {
      gave_up = true;
      decided.reset();
      return;
    }
    // With both windows null the line decides nothing, and an earlier snapshot stays in force.
    if (rec->payload->rate_limits->primary || rec->payload->rate_limits->secondary) {
      gave_up = false;
      decided = std::move(*rec);
    }
  };
  std::string buf(64 * 1024, '\0'), line;
  bool failed = false;
  for (;;) {
    ssize_t n;
    do {
      n = ::read(fd, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (;;) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      // A line lying whole inside one chunk is handed on without a copy; line is filled just for
      // one that spans reads.
      if (line.empty()) {
        take(chunk.substr(0, nl));
      } else {
        line.append(chunk.substr(0, nl));
        take(line);
        line.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  ::close(fd);
  if (!line.empty()) take(line);
  if (failed || !valid || gave_up) return std::nullopt;
  return decided;
}

}  // namespace

// Depths 0 to 4 are listed and depth 5 returns at once. symlink_status keeps linked folders from
// being entered, while a link whose own name ends in .jsonl is collected.
void collect_jsonl(const stdfs::path& folder, std::vector<Candidate>& out, int depth) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const auto status = it->symlink_status(tec);
    if (tec) continue;
    const auto& p = it->path();
    if (status.type() == stdfs::file_type::directory) {
      collect_jsonl(p, out, depth + 1);
    } else if (p.extension() == ".jsonl") {
      out.push_back({mtime_ns(p), p});
    }
  }
}

UsageEvent build_event(const stdfs::path& home, std::int64_t now_ms) {
  std::optional<RolloutLine> snap;
  if (!home.empty()) {
    std::vector<Candidate> candidates;
    collect_jsonl(home / ".codex" / "sessions", candidates, 0);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime_ns > b.mtime_ns; });
    // Cut after the sort, so the newest files are the ones kept.
    if (candidates.size() > kFilesSearched) candidates.resize(kFilesSearched);
    for (const auto& c : candidates) {
      snap = snapshot_in_file(c.path);
      if (snap) break;
    }
  }
  if (!snap) return {std::string(kNoUsage), std::string(kNoSnapshotRaw), 0, false};

  // A missing or unreadable timestamp gives 0, and the reading still counts.
  const std::int64_t at = snap->timestamp ? agent_data::rfc3339_ms(*snap->timestamp).value_or(0) : 0;
  std::string summary, raw;
  // Both dereferences hold because snapshot_in_file returns a line only with payload and
  // rate_limits set.
  const RateLimits& limits = *snap->payload->rate_limits;
  for (const auto* w : {&limits.primary, &limits.secondary}) {
    if (!*w || !(*w)->used_percent || !(*w)->window_minutes) continue;
    const LimitWindow& win = **w;
    const std::int64_t minutes = *win.window_minutes;
    const std::string label = label_of(minutes);
    // Rounded half away from zero, then clamped: 35.5 shows 36 and 150 shows 100. The raw text
    // below keeps the unclamped value.
    const double pct = std::clamp(std::round(*win.used_percent), 0.0, 100.0);
    std::string remaining;
    // Reset instants that no calendar date of four-digit years names are left out.
    if (win.resets_at && *win.resets_at > -62'135'596'800 && *win.resets_at < 253'402'300'800) {
      remaining = " あと " + usage::format_remaining(*win.resets_at * 1000 - now_ms, minutes >= 1440);
    }
    if (!summary.empty()) summary += " · ";
    summary += fmt::format("{} {}%{}", label, static_cast<long long>(pct), remaining);
    if (!raw.empty()) raw += '\n';
    raw += fmt::format("{} ({}分ウィンドウ): {:.1f}% 使用", label, minutes, *win.used_percent);
  }
  // A snapshot whose windows all lack a percentage or a length is still a reading, so ok is true
  // and the raw text empty.
  if (summary.empty()) return {std::string(kNoUsage), "", at, true};
  return {summary, raw, at, true};
}

UsageEvent build_event() {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return build_event(fs::home_dir(), now);
}

usage::Wakeup& refresh_trigger() {
  static usage::Wakeup trigger;
  return trigger;
}

namespace {

class Monitor : public usage::detail::Waits {
 public:
  // The base is built before deps_, so pacer and trigger are read before deps is moved from.
  Monitor(session::Runtime& runtime, MonitorDeps deps)
      : Waits(runtime, deps.pacer, deps.trigger), deps_(std::move(deps)) {}

  // The first reading comes before any wait. A refresh fired during a reading is picked up by the
  // next wait, which then returns at once.
  asio::awaitable<void> run() {
    for (;;) {
      const UsageEvent event = deps_.read();
      deps_.log("[codex-usage] " + event.summary);
      // emit may be empty; read and log are called unchecked and must be set.
      if (deps_.emit) deps_.emit(event);
      if (co_await wait_or_refresh(kBetweenReadings)) deps_.log("[codex-usage] manual refresh requested");
    }
  }

 private:
  MonitorDeps deps_;
};

}  // namespace

void spawn(session::Runtime& runtime, MonitorDeps deps) {
  usage::detail::start_monitor(std::make_shared<Monitor>(runtime, std::move(deps)));
}

}  // namespace korvane::codex_usage
