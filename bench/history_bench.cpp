// The history commands on a large generated history: 400 transcripts of both agents, 2 GB in all
// by default (KORVANE_BENCH_HISTORY_BYTES sets another total), most lines long tool outputs.
// Prints, beside their goals: cold and warm answer times of history_sessions and
// history_previews, the bytes each reads, the peak memory growth, and the ratio against reading
// every transcript whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent_data/history.hpp"
#include "bench_support.hpp"

namespace stdfs = std::filesystem;
using namespace korvane::history_preview;
using Clock = std::chrono::steady_clock;

using korvane::bench::proc_io;
using korvane::bench::reset_peak;
using korvane::bench::vm_kib;

namespace {

// 10 folders of 30 files and 100 more make 400 transcripts. With the default total of 2 GiB that
// is about 5.4 million bytes for each.
constexpr int kFolders = 10;
constexpr int kClaudePerFolder = 30;
constexpr int kCodex = 100;
// Length of the filler alone. The line number and the JSON around it come on top.
constexpr std::size_t kToolLine = 64 * 1024;

// The one source of folder names: transcripts, listed folders and preview requests must agree on
// this string. The folder itself is not created, it exists only as text.
std::string cwd_of(int folder) { return "/bench/project-" + std::to_string(folder); }

// The filler is cut by a space at index 80, 161 and so on, giving words of 80 letters. The number
// makes the lines of a file differ. Letters, spaces and digits need no JSON escaping, so the line
// can be put together by hand.
std::string tool_line(bool codex, int n) {
  std::string out(kToolLine, 'o');
  for (std::size_t i = 80; i < out.size(); i += 81) out[i] = ' ';
  const std::string body = out + std::to_string(n);
  if (codex)
    return "{\"timestamp\":\"2025-01-01T00:00:00Z\",\"type\":\"response_item\",\"payload\":{\"type\":\"function_call_"
           "output\",\"output\":\"" +
           body + "\"}}";
  return "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":"
         "\"t\",\"content\":\"" +
         body + "\"}]}}";
}

// A short assistant message in the shape of the chosen agent, the counterpart to the long tool
// output.
std::string text_line(bool codex, int n) {
  const std::string text = "Step " + std::to_string(n) + " is done; the tests pass and the next change is the reader.";
  if (codex)
    return "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{"
           "\"type\":\"output_text\",\"text\":\"" +
           text + "\"}]}}";
  return "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"" + text + "\"}]}}";
}

// The head goes first because it carries the folder and the start time. Whole lines follow until
// the target is reached, so a file ends at most one line above its size and no line is cut.
void write_transcript(const stdfs::path& p, const std::string& head, bool codex, std::size_t bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << head << '\n';
  std::size_t written = head.size() + 1;
  for (int n = 0; written < bytes; ++n) {
    const std::string line = n % 3 == 1 ? text_line(codex, n) : tool_line(codex, n);
    f << line << '\n';
    written += line.size() + 1;
  }
}

void drop_cache(const std::vector<stdfs::path>& files) {
  for (const auto& p : files) {
    // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so freshly written files must be synced
    // first or the cold runs would still read from memory. A file that cannot be opened is passed
    // over.
    const int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

struct Run {
  double ms;
  std::uint64_t bytes;
};

// Times one call and takes the growth of the process's rchar counter around it. That counter
// covers bytes returned by read calls, including those served from the page cache, so a warm run
// can still show bytes read. The counter is read outside the timed stretch.
template <class F>
Run measure(F&& f) {
  const auto rchar = proc_io("rchar:");
  const auto t0 = Clock::now();
  f();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return {ms, proc_io("rchar:") - rchar};
}

void print(const char* what, const Run& r, double goal_ms) {
  std::printf("%-28s %9.1f ms (goal <= %5.0f ms)  read %8.1f MiB\n", what, r.ms, goal_ms, r.bytes / 1048576.0);
}

}  // namespace

int main() {
  const char* env_bytes = std::getenv("KORVANE_BENCH_HISTORY_BYTES");
  const std::uint64_t total = env_bytes ? std::strtoull(env_bytes, nullptr, 10) : (2ull << 30);
  const std::size_t per_file = total / (kFolders * kClaudePerFolder + kCodex);
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // string. An empty TMPDIR is treated like a missing one.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/history-bench-XXXXXX";
  const stdfs::path home = ::mkdtemp(pattern.data());
  std::printf("generating %d transcripts of %.1f MiB each in %s\n", kFolders * kClaudePerFolder + kCodex,
              per_file / 1048576.0, home.c_str());

  std::vector<stdfs::path> files;
  const std::int64_t t0 = 1735689600000;  // 2025-01-01T00:00:00Z
  std::vector<std::string> cwds;
  std::vector<PreviewReq> reqs;
  for (int f = 0; f < kFolders; ++f) {
    cwds.push_back(cwd_of(f));
    for (int i = 0; i < kClaudePerFolder; ++i) {
      // A running number over the folders gives these 300 transcripts distinct start times. Folder
      // 3, file 5 is minute 95, written as 01:35.
      const int minute = f * kClaudePerFolder + i;
      char ts[64];
      std::snprintf(ts, sizeof ts, "2025-01-01T%02d:%02d:00Z", minute / 60, minute % 60);
      const auto p = home / ".claude/projects" / project_dir_name(cwd_of(f)) / ("s" + std::to_string(i) + ".jsonl");
      write_transcript(p,
                       "{\"cwd\":\"" + cwd_of(f) + "\",\"timestamp\":\"" + ts +
                           "\",\"type\":\"user\",\"message\":{\"content\":\"go\"}}",
                       false, per_file);
      files.push_back(p);
      // The first four files of each folder are asked for, 40 requests in all. The time must be
      // the one in the file's head: minute 95 becomes t0 + 5,700,000 ms.
      if (i < 4) reqs.push_back({cwd_of(f), "claude", t0 + minute * 60000});
    }
  }
  for (int i = 0; i < kCodex; ++i) {
    // Twenty files a day over five days, ten minutes apart. File 47 falls on day 3 at minute 70,
    // which is 01:10.
    const int day = 1 + i / 20, minute = i % 20 * 10;
    char rel[128], ts[64];
    // The index appears in the rollout number and in the last three digits of the id, so both are
    // distinct for each file.
    std::snprintf(rel, sizeof rel,
                  ".codex/sessions/2025/01/%02d/rollout-%03d-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4%03d.jsonl", day, i, i);
    std::snprintf(ts, sizeof ts, "2025-01-%02dT%02d:%02d:00Z", day, minute / 60, minute % 60);
    const auto p = home / rel;
    write_transcript(p,
                     "{\"timestamp\":\"" + std::string(ts) + "\",\"type\":\"session_meta\",\"payload\":{\"cwd\":\"" +
                         cwd_of(i % kFolders) + "\"}}",
                     true, per_file);
    files.push_back(p);
    // Ten more requests, one for each working folder because i % kFolders runs through them once.
    // That brings the list to 50.
    if (i < 10) reqs.push_back({cwd_of(i % kFolders), "codex", t0 + (day - 1) * 86400000LL + minute * 60000LL});
  }
  // Summed from the disk, since the files run a little over their target size.
  std::uint64_t on_disk = 0;
  for (const auto& p : files) on_disk += stdfs::file_size(p);
  std::printf("history: %.2f GiB in %zu files; %zu preview requests, %zu working folders\n\n", on_disk / 1073741824.0,
              files.size(), reqs.size(), cwds.size());

  drop_cache(files);
  // The peak is reset after the files are generated, so the growth reported below leaves out what
  // writing them needed.
  reset_peak();
  const auto rss0 = vm_kib("VmRSS:");
  History history;  // empty cache: the first calls read the files
  std::size_t listed = 0, found = 0;
  const Run sessions_cold = measure([&] { listed = history.sessions(home, cwds, 20).size(); });
  const Run sessions_warm = measure([&] { history.sessions(home, cwds, 20); });
  // A second object, so the preview runs cannot gain from anything the first one remembered. The
  // page cache is dropped again for the same reason.
  History fresh;
  drop_cache(files);
  const Run previews_cold = measure([&] {
    // A request without a match has no message, so found shows whether the speed was reached with
    // real answers.
    for (const auto& p : fresh.previews(home, reqs)) found += p.message.has_value();
  });
  const Run previews_warm = measure([&] { fresh.previews(home, reqs); });
  // Read before the whole-file baseline runs, whose buffer would otherwise count towards the peak.
  // The cast to double comes first so that a smaller peak gives a negative number instead of
  // wrapping.
  const auto peak_growth_mib = (static_cast<double>(vm_kib("VmHWM:")) - rss0) / 1024.0;

  drop_cache(files);
  // The baseline starts from a dropped cache like the cold runs. One buffer is reused for the
  // files, and nothing is parsed.
  const Run whole = measure([&] {
    std::string buf;
    for (const auto& p : files) {
      std::ifstream f(p, std::ios::binary);
      buf.assign(std::istreambuf_iterator<char>(f), {});
    }
  });

  std::printf("history_sessions: %zu sessions listed; history_previews: %zu of %zu found\n", listed, found,
              reqs.size());
  print("history_sessions cold", sessions_cold, 1000);
  print("history_sessions warm", sessions_warm, 50);
  print("history_previews cold", previews_cold, 1000);
  print("history_previews warm", previews_warm, 50);
  std::printf("%-28s %9.1f MiB (goal < 64 MiB)\n", "peak memory growth", peak_growth_mib);
  std::printf("%-28s %9.1f ms (baseline)       read %8.1f MiB\n", "reading every file whole", whole.ms,
              whole.bytes / 1048576.0);
  // A baseline of 2048 MiB against 8 MiB read prints as 256x. The divisor is held at 1 or more in
  // case no bytes were counted.
  std::printf("%-28s %9.1fx faster, %.0fx fewer bytes than reading every file whole\n", "history_sessions cold",
              whole.ms / sessions_cold.ms,
              static_cast<double>(whole.bytes) / std::max<std::uint64_t>(sessions_cold.bytes, 1));
  std::printf("%-28s %9.1fx faster, %.0fx fewer bytes than reading every file whole\n", "history_previews cold",
              whole.ms / previews_cold.ms,
              static_cast<double>(whole.bytes) / std::max<std::uint64_t>(previews_cold.bytes, 1));

  // Three transcripts whose first line is a 60 MB prompt (a pasted log), listed on their own
  // against `cat` of the same files, warm in the page cache as a listing right after writing them.
  {
    // A home of its own keeps these three apart from the 400 others, while lying inside the main
    // one lets the final removal take it too.
    const stdfs::path big_home = home / "big";
    const std::string cwd = "/bench/pasted";
    std::vector<stdfs::path> big;
    for (int i = 0; i < 3; ++i) {
      const auto p = big_home / ".claude/projects" / project_dir_name(cwd) / ("big" + std::to_string(i) + ".jsonl");
      stdfs::create_directories(p.parent_path());
      std::ofstream f(p, std::ios::binary);
      // The folder and the timestamp stand after the prompt on the same line, so a reader that
      // wants them from this line has to get past 60 MB first. The stream closes at the end of
      // each round, so the files are complete before cat reads them.
      f << "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" << std::string(60'000'000, 'l')
        << "\"},\"cwd\":\"" << cwd << "\",\"timestamp\":\"2025-01-01T00:0" << i << ":00Z\"}\n";
      f << "{\"type\":\"assistant\",\"cwd\":\"" << cwd << "\",\"timestamp\":\"2025-01-01T00:0" << i
        << ":01Z\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Read it.\"}]}}\n";
      big.push_back(p);
    }
    std::string cat = "cat";
    for (const auto& p : big) cat += " '" + p.string() + "'";
    cat += " >/dev/null";
    (void)std::system(cat.c_str());  // into the page cache
    // Only this second run is timed. It includes starting the shell and cat.
    const auto c0 = Clock::now();
    (void)std::system(cat.c_str());
    const double cat_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
    // The 60 MB strings and the earlier runs have raised the peak, so it is reset before this
    // listing is judged by its own growth.
    reset_peak();
    const auto before = vm_kib("VmRSS:");
    History pasted;
    std::size_t n = 0;
    const Run run = measure([&] { n = pasted.sessions(big_home, {cwd}, 20).size(); });
    const double grown = (static_cast<double>(vm_kib("VmHWM:")) - before) / 1024.0;
    std::printf("\nthree 60 MB first lines: %zu sessions listed\n", n);
    std::printf("%-28s %9.1f ms (goal: near cat's %.1f ms)  read %8.1f MiB\n", "history_sessions", run.ms, cat_ms,
                run.bytes / 1048576.0);
    std::printf("%-28s %9.1f MiB (goal < 8 MiB)\n", "peak memory growth", grown);
  }

  // With an error code the removal does not throw, so a failed cleanup leaves the exit code at 0.
  std::error_code ec;
  stdfs::remove_all(home, ec);
  return 0;
}
