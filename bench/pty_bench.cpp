// Throughput of a program writing 200 MB into a terminal: read through the session's pty reader
// and output bus (with one subscriber draining it, as a supervisor does), against a plain loop
// reading the same kind of terminal with no bus. Prints both rates and their ratio.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "session/bus.hpp"
#include "session/pty.hpp"

using namespace korvane::session;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long long kBytes = 200LL * 1000 * 1000;
const std::string kWriter = "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' 'x'";

double plain_rate() {
  int master, slave;
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 50;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return 0;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    execl("/bin/sh", "sh", "-c", kWriter.c_str(), nullptr);
    _exit(127);
  }
  close(slave);
  char buf[8192];
  long long total = 0;
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) total += n;
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  waitpid(pid, nullptr, 0);
  close(master);
  return static_cast<double>(total) / secs / 1e6;
}

double bus_rate() {
  OutputBus bus;
  auto [snap, sub] = bus.snapshot_and_subscribe();
  const auto start = Clock::now();
  auto handle = pty::spawn({.program = "/bin/sh", .args = {"-c", kWriter}, .cwd = "/", .cols = 200, .rows = 50}, bus);
  if (!handle) {
    std::fprintf(stderr, "%s\n", handle.error().c_str());
    return 0;
  }
  long long total = 0;
  int lagged = 0;
  auto exit = (*handle)->take_exit_receiver();
  // Counted from what the subscriber receives; lagged chunks are counted from the notice so the
  // rate is the rate of output the bus carried.
  while (total < kBytes) {
    Received r = sub.recv();
    if (auto* c = std::get_if<Chunk>(&r)) total += static_cast<long long>((*c)->size());
    else if (auto* lag = std::get_if<Lagged>(&r)) {
      total += static_cast<long long>(lag->skipped) * 4096;
      ++lagged;
    } else break;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  exit->recv();
  if (lagged) std::printf("(the subscriber lagged %d times; skipped chunks estimated)\n", lagged);
  return static_cast<double>(total) / secs / 1e6;
}

}  // namespace

int main() {
  // Alternate the two paths so that neither gets a warmer machine.
  double plain = 0, with_bus = 0;
  for (int round = 0; round < 3; ++round) {
    plain = std::max(plain, plain_rate());
    with_bus = std::max(with_bus, bus_rate());
  }
  std::printf("pty plain read loop : %8.1f MB/s\n", plain);
  std::printf("pty reader + bus    : %8.1f MB/s\n", with_bus);
  std::printf("bus path / plain    : %8.1f %%  (goal: at least 90 %%)\n", 100.0 * with_bus / plain);
  return 0;
}
