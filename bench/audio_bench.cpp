// The audio engine against a user-mode audio server of its own: its CPU while it captures and
// meters 48 kHz stereo, and the capture-to-monitor latency: clicks played into one null sink
// ("src", whose monitor is the engine's input) are timed as they appear on that monitor and,
// after the engine monitored them, on the monitor of the output sink ("out"). Both are read by
// identical recording streams, so what the server adds to each reading cancels out. Prints
// figures only.
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.hpp"

extern char** environ;

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

using Clock = std::chrono::steady_clock;

pa_simple* open_simple(pa_stream_direction_t dir, const char* device, std::uint32_t fragment_frames) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = dir == PA_STREAM_PLAYBACK ? fragment_frames * 8 * 2 : static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = fragment_frames * 8;
  int err = 0;
  return pa_simple_new(nullptr, "korvane-bench", dir, device, "bench", &spec, nullptr, &attr, &err);
}

// The moments at which clicks (a sample above 0.5 after at least 50 ms below) arrive on `device`.
void time_clicks(const char* device, std::atomic<bool>& running, std::vector<Clock::time_point>& out) {
  constexpr std::uint32_t kFrames = 48;  // 1 ms per read
  pa_simple* s = open_simple(PA_STREAM_RECORD, device, kFrames);
  if (!s) return;
  float buf[kFrames * 2];
  std::uint64_t quiet = 48000;
  int err = 0;
  while (running.load()) {
    if (pa_simple_read(s, buf, sizeof buf, &err) < 0) break;
    const auto now = Clock::now();
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      const float v = std::fabs(buf[2 * i]);
      if (v > 0.5f && quiet >= 2400) {
        // The read returned at the end of its block: the click came (kFrames - i) frames earlier.
        out.push_back(now - std::chrono::microseconds((kFrames - i) * 1000000ull / 48000));
        quiet = 0;
      } else if (v <= 0.5f) {
        ++quiet;
      } else {
        quiet = 0;
      }
    }
  }
  pa_simple_free(s);
}

// Plays a click every 200 ms into `device` for `seconds`.
void play_clicks(const char* device, int seconds) {
  pa_simple* s = open_simple(PA_STREAM_PLAYBACK, device, 240);
  if (!s) return;
  std::vector<float> period(48000 / 5 * 2, 0.0f);
  for (int i = 0; i < 8; ++i) period[2 * i] = period[2 * i + 1] = 0.9f;
  int err = 0;
  for (int n = 0; n < seconds * 5; ++n)
    if (pa_simple_write(s, period.data(), period.size() * sizeof(float), &err) < 0) break;
  pa_simple_drain(s, &err);
  pa_simple_free(s);
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure_latency(std::uint32_t buffer_frames) {
  namespace audio = korvane::audio;
  auto info = audio::start("Monitor of src", buffer_frames);
  if (!info) {
    std::printf("[bench] audio latency: start failed: %s\n", info.error().c_str());
    return;
  }
  audio::set_gain(1.0f);
  audio::set_monitor(true);
  std::atomic<bool> running{true};
  std::vector<Clock::time_point> at_input, at_output;
  std::thread in_timer(time_clicks, "src.monitor", std::ref(running), std::ref(at_input));
  std::thread out_timer(time_clicks, "out.monitor", std::ref(running), std::ref(at_output));
  // The recording streams and the engine's output settle before the first click.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  play_clicks("src", 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  running = false;
  in_timer.join();
  out_timer.join();
  audio::stop();
  // Pair each input click with the first output click after it, within 200 ms.
  std::vector<double> gaps;
  std::size_t j = 0;
  for (const auto& t : at_input) {
    while (j < at_output.size() && at_output[j] < t) ++j;
    if (j < at_output.size() && at_output[j] - t < std::chrono::milliseconds(200))
      gaps.push_back(std::chrono::duration<double, std::milli>(at_output[j] - t).count());
  }
  std::printf(
      "[bench] audio capture to monitor latency, %u frames at %u Hz: median %.1f ms over %zu clicks "
      "(%zu sent; goal <= 30 ms)\n",
      info->buffer_frames, info->sample_rate, median(gaps), gaps.size(), at_input.size());
}

}  // namespace

int main() {
  namespace audio = korvane::audio;
  namespace stdfs = std::filesystem;
  const std::string binary = "/usr/bin/pulseaudio";
  if (::access(binary.c_str(), X_OK) != 0) {
    std::puts("[bench] audio: skipped, no pulseaudio program");
    return 0;
  }
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = (stdfs::path(t && *t ? t : "/tmp") / "audio-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const stdfs::path dir = tmpl;
  stdfs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  const std::string socket = (dir / "run" / "native").string();
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (dir / "run" / "pulse").c_str(), 1);
  ::setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  std::vector<std::string> args{
      binary, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error", "-L",
      "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
      // The first sink loaded is the default output.
      "module-null-sink sink_name=out rate=48000 channels=2 sink_properties=device.description=out", "-L",
      "module-null-sink sink_name=src rate=48000 channels=2 sink_properties=device.description=src"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (audio::input_devices().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto info = audio::start(std::nullopt, 256);
  if (!info) {
    std::printf("[bench] audio: start failed: %s\n", info.error().c_str());
  } else {
    audio::set_monitor(true);
    audio::rec_start();
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf(
        "[bench] audio capture+meter+monitor+record %u Hz stereo, %u frames: CPU %.2f %% of one core "
        "(goal <= 3 %%)\n",
        info->sample_rate, info->buffer_frames, 100.0 * cpu / wall);
    audio::stop();
    (void)audio::rec_stop((dir / "korvane" / "plugins" / "bench" / "take.wav").string());
  }
  for (std::uint32_t frames : {256u, 128u}) measure_latency(frames);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  stdfs::remove_all(dir);
  return 0;
}
