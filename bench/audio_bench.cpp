// The audio engine's own CPU while it captures and meters 48 kHz stereo, against a user-mode
// audio server of its own (a null sink, whose monitor is the input). Prints figures only.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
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
  std::vector<std::string> args{binary, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                "--log-level=error", "-L",
                                "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
                                "module-null-sink sink_name=nulls rate=48000 channels=2"};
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
    std::printf("[bench] audio capture+meter+monitor+record %u Hz stereo, %u frames: CPU %.2f %% of one core "
                "(goal <= 3 %%)\n",
                info->sample_rate, info->buffer_frames, 100.0 * cpu / wall);
    audio::stop();
    (void)audio::rec_stop((dir / "korvane" / "plugins" / "bench" / "take.wav").string());
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  stdfs::remove_all(dir);
  return 0;
}
