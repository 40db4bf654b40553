// The memory hub's scan over a large store: 5,000 memory files of about 4 KB (20 MB) in the
// shared folders and 49 projects, each project with transcripts of 1 GB in all
// (KORVANE_BENCH_TRANSCRIPT_BYTES sets another total). A transcript holds real lines for its
// first megabyte, the working folder on its third line, and a hole up to its size, so that disk
// use stays small while a reader that went past the label's lines would pay for every byte.
// Prints, beside their goals: the warm scan time, the bytes it reads and the peak memory growth.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent_data/memory_hub.hpp"
#include "bench_support.hpp"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

using korvane::bench::proc_io;
using korvane::bench::reset_peak;
using korvane::bench::vm_kib;

namespace {

constexpr int kProjects = 49;
constexpr int kFiles = 5000;
constexpr int kTranscriptsPerProject = 4;

std::string memory_text(int n) {
  std::string body = "---\nname: memory-" + std::to_string(n) + "\ndescription: [bench] fact number " +
                     std::to_string(n) + "\ntype: " + (n % 7 == 0 ? "person" : "project") + "\n---\n";
  body += "Links: [[memory-" + std::to_string((n + 1) % kFiles) + "]] [[memory-" + std::to_string((n + 7) % kFiles) +
          "]]\n";
  while (body.size() < 4000) body += "A line of the memory's body that explains the fact in some detail.\n";
  return body;
}

void write_transcript(const stdfs::path& p, int project, std::uint64_t bytes) {
  std::ofstream f(p, std::ios::binary);
  const std::string tool(64 * 1024, 'o');
  f << "{\"type\":\"summary\",\"summary\":\"" << tool << "\"}\n";
  f << "{\"type\":\"user\",\"message\":{\"content\":\"" << tool << "\"}}\n";
  f << "{\"cwd\":\"/bench/src/project-" << project << "\",\"type\":\"user\"}\n";
  std::uint64_t written = 3 * tool.size();
  while (written < (1u << 20)) {
    f << "{\"type\":\"assistant\",\"message\":{\"content\":\"" << tool << "\"}}\n";
    written += tool.size();
  }
  f.close();
  if (bytes > written) {
    if (::truncate(p.c_str(), static_cast<off_t>(bytes)) != 0) std::perror("truncate");
  }
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/memory-hub-bench-XXXXXX";
  const stdfs::path root = ::mkdtemp(pattern.data());
  const stdfs::path home = root / "home";
  const std::uint64_t transcript_total = std::getenv("KORVANE_BENCH_TRANSCRIPT_BYTES")
                                             ? std::strtoull(std::getenv("KORVANE_BENCH_TRANSCRIPT_BYTES"), nullptr, 10)
                                             : (1ull << 30);
  const std::uint64_t per_transcript = transcript_total / kProjects / kTranscriptsPerProject;

  std::uint64_t memory_bytes = 0;
  for (int n = 0; n < kFiles; ++n) {
    const int group = n % (kProjects + 1);
    const stdfs::path dir =
        group == 0 ? home / ".claude/dev-memory"
                   : home / ".claude/projects" / ("-bench-src-project-" + std::to_string(group)) / "memory";
    stdfs::create_directories(dir);
    const std::string text = memory_text(n);
    std::ofstream(dir / ("memory-" + std::to_string(n) + ".md"), std::ios::binary) << text;
    memory_bytes += text.size();
  }
  for (int p = 1; p <= kProjects; ++p) {
    const stdfs::path dir = home / ".claude/projects" / ("-bench-src-project-" + std::to_string(p));
    for (int t = 0; t < kTranscriptsPerProject; ++t)
      write_transcript(dir / ("t" + std::to_string(t) + ".jsonl"), p, per_transcript);
  }

  // One scan to warm the page cache, then the measured ones.
  auto first = korvane::memory_hub::scan(home);
  if (!first) {
    std::fprintf(stderr, "scan failed: %s\n", first.error().c_str());
    return 1;
  }
  reset_peak();
  const std::uint64_t rss_before = vm_kib("VmRSS:");
  const std::uint64_t read_before = proc_io("rchar:");
  constexpr int kRuns = 5;
  double best_ms = 1e18;
  std::uint64_t total = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    auto tree = korvane::memory_hub::scan(home);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    best_ms = std::min(best_ms, ms);
    total = tree->total;
  }
  const std::uint64_t read_per_scan = (proc_io("rchar:") - read_before) / kRuns;
  const std::uint64_t peak_growth_kib = vm_kib("VmHWM:") - rss_before;

  std::printf("memory_hub_scan: %d memory files (%.1f MB), %d projects, transcripts %.2f GB\n", kFiles,
              memory_bytes / 1e6, kProjects, transcript_total / 1e9);
  std::printf("  entries listed        %llu\n", static_cast<unsigned long long>(total));
  std::printf("  warm scan             %.1f ms   (goal <= 300 ms)\n", best_ms);
  std::printf("  bytes read per scan   %.1f MB   (memory files %.1f MB; transcripts read only to their label)\n",
              read_per_scan / 1e6, memory_bytes / 1e6);
  std::printf("  peak memory growth    %.1f MiB  (goal < 64 MiB)\n", peak_growth_kib / 1024.0);

  std::error_code ec;
  stdfs::remove_all(root, ec);
  return 0;
}
