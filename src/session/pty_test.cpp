#include "session/pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace korvane::session {
namespace {

using namespace std::chrono_literals;

// Reads the bus until `want` appears in the output or the time runs out; returns all output.
std::string read_until(OutputBus& bus, Subscription& sub, std::string& seen, const std::string& want,
                       std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t searched = 0;  // only new text is searched, so long outputs stay linear
  while (std::chrono::steady_clock::now() < deadline) {
    if (seen.find(want, searched) != std::string::npos) break;
    searched = seen.size() >= want.size() ? seen.size() - want.size() + 1 : 0;
    Received r;
    if (!sub.recv_for(r, 50)) continue;
    if (auto* c = std::get_if<Chunk>(&r)) seen += **c;
    if (std::holds_alternative<Closed>(r)) break;
  }
  (void)bus;
  return seen;
}

struct Started {
  OutputBus bus;
  Subscription sub;
  std::shared_ptr<pty::PtyHandle> handle;
  std::string seen;
};

Started start(pty::SpawnOptions spec) {
  Started s;
  auto [snap, sub] = s.bus.snapshot_and_subscribe();
  s.sub = std::move(sub);
  auto h = pty::spawn(spec, s.bus);
  EXPECT_TRUE(h) << (h ? "" : h.error());
  if (h) s.handle = *h;
  return s;
}

std::optional<std::int32_t> exit_code(pty::PtyHandle& h) {
  auto rx = h.take_exit_receiver();
  EXPECT_TRUE(rx);
  std::optional<std::int32_t> code;
  EXPECT_TRUE(rx->recv_for(code, 10000));
  return code;
}

TEST(Pty, OutputArrivesWholeAndInOrderAndTheExitCodeOnce) {
  // 200000 numbered lines cross many reads.
  auto s = start({.program = "/bin/sh", .args = {"-c", "seq 1 200000; exit 7"}, .cwd = "/"});
  ASSERT_TRUE(s.handle);
  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\r\n";
  // The stream may lag on a loaded machine (the reader never waits for a subscriber); the
  // replay buffer holds every byte either way, and without a lag so does the stream.
  std::uint64_t lagged = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!s.seen.ends_with("\r\n200000\r\n") && std::chrono::steady_clock::now() < deadline) {
    Received r;
    if (!s.sub.recv_for(r, 50)) continue;
    if (auto* c = std::get_if<Chunk>(&r)) s.seen += **c;
    if (auto* lag = std::get_if<Lagged>(&r)) lagged += lag->skipped;
  }
  EXPECT_EQ(exit_code(*s.handle), 7);
  EXPECT_FALSE(s.handle->take_exit_receiver());  // taken once
  // Compared as flags: a failing comparison of two megabyte strings would print for minutes.
  EXPECT_TRUE(s.bus.snapshot() == expected);
  if (lagged == 0) {
    EXPECT_EQ(s.seen.size(), expected.size());
    EXPECT_TRUE(s.seen == expected);
  } else {
    EXPECT_TRUE(s.seen.ends_with("\r\n200000\r\n"));
  }
}

TEST(Pty, AFloodIsPushedInChunksOfManyReadsAndNoLargerThanTheLimit) {
  // A flood pushed in reads of 8 KiB (often only 4 KiB each) cost the bus, the detector and
  // every viewer one wake-up per read.
  constexpr std::size_t kBytes = 2'000'000;
  auto s = start({.program = "/bin/sh",
                  .args = {"-c", "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' x; printf END"},
                  .cwd = "/"});
  ASSERT_TRUE(s.handle);
  std::size_t largest = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!s.seen.ends_with("END") && std::chrono::steady_clock::now() < deadline) {
    Received r;
    if (!s.sub.recv_for(r, 50)) continue;
    if (auto* c = std::get_if<Chunk>(&r)) {
      largest = std::max(largest, (*c)->size());
      s.seen += **c;
    }
    if (std::holds_alternative<Closed>(r)) break;
  }
  EXPECT_EQ(exit_code(*s.handle), 0);
  ASSERT_EQ(s.seen.size(), kBytes + 3);
  EXPECT_EQ(s.seen.find_first_not_of('x'), kBytes);
  EXPECT_GT(largest, 8192u);
  EXPECT_LE(largest, pty::kMaxChunk);
}

TEST(Pty, FixedEnvironmentAndCallerPairsWinInOrder) {
  auto s = start({.program = "sh",
                  .args = {"-c", "printf '[%s|%s|%s|%s]' \"$TERM\" \"$COLORTERM\" \"$A\" \"$(pwd)\""},
                  .cwd = "/tmp",
                  .env = {{"A", "first"}, {"A", "second"}}});
  read_until(s.bus, s.sub, s.seen, "]");
  EXPECT_NE(s.seen.find("[xterm-256color|truecolor|second|/tmp]"), std::string::npos) << s.seen;
  auto t = start({.program = "sh", .args = {"-c", "printf '[%s]' \"$TERM\""}, .cwd = "/", .env = {{"TERM", "dumb"}}});
  read_until(t.bus, t.sub, t.seen, "]");
  EXPECT_NE(t.seen.find("[dumb]"), std::string::npos) << t.seen;
}

TEST(Pty, ACallerPathReplacesTheCopiedPathAndFindsTheProgram) {
  auto s = start({.program = "sh", .args = {"-c", "printf '[%s]' \"$PATH\""}, .cwd = "/", .env = {{"PATH", "/bin"}}});
  read_until(s.bus, s.sub, s.seen, "]");
  EXPECT_NE(s.seen.find("[/bin]"), std::string::npos) << s.seen;
}

TEST(Pty, AProgramThatCannotStartFailsSpawn) {
  OutputBus bus;
  auto missing = pty::spawn({.program = "korvane-no-such-program", .cwd = "/"}, bus);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("spawn: ")) << missing.error();
  std::string dir = (std::filesystem::temp_directory_path() / "korvane-pty-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string plain = std::string(dir) + "/plain";
  std::fclose(std::fopen(plain.c_str(), "w"));
  chmod(plain.c_str(), 0644);
  auto not_exec = pty::spawn({.program = plain, .cwd = "/"}, bus);
  ASSERT_FALSE(not_exec);
  EXPECT_EQ(not_exec.error(), "spawn: Permission denied (os error 13)");
  std::filesystem::remove_all(dir);
  auto bad_cwd = pty::spawn({.program = "/bin/sh", .cwd = "/no/such/folder"}, bus);
  ASSERT_FALSE(bad_cwd);
  EXPECT_EQ(bad_cwd.error(), "spawn: No such file or directory (os error 2)");
}

// A NUL byte once cut the text short: "folder\0more" started the program in "folder" and an
// argument "A\0B" arrived as "A". Nothing may start then.
TEST(Pty, NulBytesAreRefusedNamingTheField) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    pty::SpawnOptions spec;
    std::string error;
  } rows[] = {
      {"cwd", {.program = "/bin/sh", .cwd = "/\0more"s}, "spawn: the working folder contains a NUL byte"},
      {"argument",
       {.program = "/bin/sh", .args = {"-c", "A\0B"s}, .cwd = "/"},
       "spawn: argument 2 contains a NUL byte"},
      {"program", {.program = "/bin/sh\0x"s, .cwd = "/"}, "spawn: the program name contains a NUL byte"},
      {"variable value",
       {.program = "/bin/sh", .cwd = "/", .env = {{"K", "v\0w"s}}},
       "spawn: the value of environment variable K contains a NUL byte"},
      {"variable name",
       {.program = "/bin/sh", .cwd = "/", .env = {{"K\0J"s, "v"}}},
       "spawn: an environment variable name contains a NUL byte"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OutputBus bus;
    auto r = pty::spawn(row.spec, bus);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.error);
  }
}

TEST(Pty, TypedInputReachesTheProgramAndResizeReachesItsTerminal) {
  auto s = start({.program = "/bin/sh",
                  .args = {"-c", "stty size; read line; echo \"got:$line\"; read x; stty size"},
                  .cwd = "/",
                  .cols = 100,
                  .rows = 30});
  read_until(s.bus, s.sub, s.seen, "30 100");
  EXPECT_NE(s.seen.find("30 100"), std::string::npos) << s.seen;
  ASSERT_TRUE(s.handle->write("hello\r"));
  read_until(s.bus, s.sub, s.seen, "got:hello");
  EXPECT_NE(s.seen.find("got:hello"), std::string::npos) << s.seen;
  ASSERT_TRUE(s.handle->resize(132, 43));
  ASSERT_TRUE(s.handle->write(""));  // only flushes
  ASSERT_TRUE(s.handle->write("\r"));
  read_until(s.bus, s.sub, s.seen, "43 132");
  EXPECT_NE(s.seen.find("43 132"), std::string::npos) << s.seen;
  EXPECT_EQ(exit_code(*s.handle), 0);
}

TEST(Pty, InterruptByteAndSignalledExit) {
  // The program that says "ready" is the one that receives the interrupt: a shell that printed
  // it could catch the interrupt before it had started its child and only act on it later.
  auto s = start(
      {.program = "python3", .args = {"-c", "import time; print('ready', flush=True); time.sleep(30)"}, .cwd = "/"});
  read_until(s.bus, s.sub, s.seen, "ready");
  ASSERT_TRUE(s.handle->write("\x03"));
  const auto code = exit_code(*s.handle);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);  // ended by SIGINT
}

TEST(Pty, HangUpEndsAProgramThatIgnoresInterrupts) {
  auto s =
      start({.program = "/bin/sh", .args = {"-c", "trap '' INT; echo ready; while :; do sleep 1; done"}, .cwd = "/"});
  read_until(s.bus, s.sub, s.seen, "ready");
  auto rx = s.handle->take_exit_receiver();
  ASSERT_TRUE(s.handle->write("\x03"));
  std::optional<std::int32_t> code;
  EXPECT_FALSE(rx->recv_for(code, 300));
  s.handle->hang_up();
  ASSERT_TRUE(rx->recv_for(code, 10000));
  EXPECT_EQ(code, 128 + SIGHUP);
}

TEST(Pty, SplitMultibyteCharactersAreKeptByteForByte) {
  auto s =
      start({.program = "/bin/sh", .args = {"-c", "printf '\\343\\202'; sleep 0.2; printf '\\263end'"}, .cwd = "/"});
  read_until(s.bus, s.sub, s.seen, "end");
  EXPECT_EQ(s.seen,
            "\xe3\x82\xb3"
            "end");
}

}  // namespace
}  // namespace korvane::session
