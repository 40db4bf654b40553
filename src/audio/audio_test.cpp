// The engine against a user-mode audio server of the test's own: a null sink, a sine source and
// a pipe source fed with a different tone on each channel.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine.hpp"
#include "audio/ring.hpp"

// Exercises the audio engine through its public functions in two halves. The first needs no
// server: it checks sample conversion, metering, JSON text, the frame ring, and how commands fail
// when the server is absent or silent. The second shares one spawned PulseAudio process, one
// temporary directory and one feeder thread among its cases, held in static fixture members. The
// engine's gain, level, recording and size limit live as long as the process, so what one case
// leaves behind is what the next one finds; that is why cases reset the gain, restore the limit
// and call stop.
extern char** environ;

namespace korvane::audio {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Polls the cue about every 10 ms. The cue runs before the clock is looked at, so it is tried at
// least once even with a zero limit, and a slow cue can overrun the limit by its own duration.
bool wait_for(const std::function<bool()>& cue, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cue()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

stdfs::path make_temp() {
  const char* t = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp replaces the X's in place, which
  // is why the template is a mutable string and is returned afterwards as the real path.
  std::string tmpl = (stdfs::path(t && *t ? t : "/tmp") / "audio-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

std::string pulseaudio_binary() {
  for (const char* p : {"/usr/bin/pulseaudio", "/usr/local/bin/pulseaudio"})
    if (::access(p, X_OK) == 0) return p;
  // An empty result means no runnable program was found; the fixture turns that into skipped tests
  // instead of failures.
  return {};
}

// ---- without a server ----

TEST(AudioMath, SamplesBecomePcmAndLevelSmoothsTowardsTheClampedPeak) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The scale is 32767 on both sides, so -1 gives -32767 and not -32768. The fraction is cut off,
  // not rounded: 0.5 * 32767 = 16383.5 becomes 16383.
  for (const Case& c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.5f, 16383}, Case{1.5f, 32767},
                        Case{-2.0f, -32767}, Case{NAN, 0}, Case{0.0f, 0}})
    EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;

  // A constant amplitude a reaches min(a,1) * (1 - 0.6^n) after n calls; a mono input counts once.
  for (float a : {0.25f, 2.0f}) {
    // Each call mixes 0.4 of the new peak with 0.6 of the old level, so a = 0.25 gives 0.1, 0.16,
    // 0.196 and so on, while a = 2 follows the curve of a = 1.
    float level = 0.0f;
    const std::vector<float> stereo{a, -a, a, -a};
    for (int n = 1; n <= 5; ++n) {
      level = next_level(level, stereo, 2, 1.0f);
      EXPECT_NEAR(level, std::fmin(a, 1.0f) * (1 - std::pow(0.6f, n)), 1e-5) << a << " " << n;
    }
  }
  // Channels after the second do not count.
  EXPECT_FLOAT_EQ(next_level(0.0f, std::vector<float>{0.1f, 0.2f, 0.9f, 0.9f}, 4, 2.0f), 0.4f * 0.4f);
  // A block without samples has a peak of zero and only lets the level decay; from zero it stays
  // at zero.
  EXPECT_FLOAT_EQ(next_level(0.0f, std::vector<float>{}, 2, 1.0f), 0.0f);
  // fmax returns its other operand when one is NaN, so the broken left sample is passed over and
  // the peak is 0.25: 0.1 from it plus 0.3 from the old level.
  EXPECT_FLOAT_EQ(next_level(0.5f, std::vector<float>{NAN, 0.25f}, 2, 1.0f), 0.25f * 0.4f + 0.3f);

  // A whole number must still carry a decimal part in the JSON text.
  EXPECT_EQ(level_json(0.0f), "0.0");
  EXPECT_EQ(level_json(0.4f), "0.4");
  EXPECT_EQ(level_json(1.0f), "1.0");
  // Quotes in a device name are escaped, while Japanese text passes through as plain UTF-8.
  EXPECT_EQ(to_json(AudioInfo{48000, 2, 32, "マイク \"A\""}),
            R"({"sample_rate":48000,"channels":2,"buffer_frames":32,"device":"マイク \"A\""})");
  EXPECT_EQ(to_json(std::vector<AudioDevice>{{"a", "a"}, {"入力 2", "入力 2"}}),
            R"([{"id":"a","label":"a"},{"id":"入力 2","label":"入力 2"}])");
}

TEST(FrameRing, FullRingDropsWholeFramesAndChannelsNeverTradePlaces) {
  FrameRing small(3);
  // Five frames go into room for three: 0, 1 and 2 stay, 3 and 4 are lost. A full ring turns away
  // the newest frame and does not overwrite the oldest.
  for (int i = 0; i < 5; ++i) small.push({float(i), float(-i)});
  Frame f;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(small.pop(f));
    EXPECT_EQ(f.left, float(i));
    EXPECT_EQ(f.right, float(-i));
  }
  EXPECT_FALSE(small.pop(f));

  // A producer that often finds the ring full beside a consumer on another thread.
  FrameRing ring(64);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // Counting from 1 keeps each value above the consumer's starting 0, and a float holds whole
    // numbers of this size exactly, so the comparisons below need no tolerance.
    for (int i = 1; i <= 200000; ++i) ring.push({float(i), float(-i)});
    done = true;
  });
  float last = 0;
  bool swapped = false, reordered = false;
  while (!done || ring.pop(f)) {
    if (!ring.pop(f)) continue;
    // Both halves of a frame are pushed with opposite signs, so a mismatch would mean that they
    // came from two different frames.
    if (f.right != -f.left) swapped = true;
    // Dropped frames leave gaps in the numbers, which is fine; a number that repeats or goes back
    // is not.
    if (f.left <= last) reordered = true;
    last = f.left;
  }
  producer.join();
  EXPECT_FALSE(swapped);
  EXPECT_FALSE(reordered);
}

TEST(AudioCommands, GainIsClampedAndEmptyRecordingIsRefused) {
  struct Case {
    float in, stored;
  };
  // The accepted range is 0 to 4: values outside land on the nearer end, values inside are stored
  // unchanged.
  for (const Case& c : {Case{-1, 0}, Case{10, 4}, Case{2.5f, 2.5f}, Case{1, 1}}) {
    set_gain(c.in);
    EXPECT_FLOAT_EQ(gain(), c.stored) << c.in;
  }
  // The gain outlives this test, so it goes back to 1 for the later ones.
  set_gain(1.0f);
  rec_start();
  // No input is running, so the take has no bytes. The emptiness check comes before the path
  // check, which is why a path outside the plugin folder still gives this message.
  auto r = rec_stop("/tmp/never.wav");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "録音データが空です");
  // The first call already took the spool away; a second one without a new take gives the same
  // answer.
  r = rec_stop("/tmp/never.wav");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "録音データが空です");
}

TEST(AudioCommands, ReleasingTheInputAbandonsTheRecording) {
  rec_start();
  ASSERT_TRUE(recording());
  // This works without a running engine too: stop clears the recording state first and only then
  // looks for an engine to talk to.
  stop();
  EXPECT_FALSE(recording());
  EXPECT_EQ(recording_bytes(), 0u);
}

// Sets an environment variable for the length of a scope. A variable that was absent before is
// removed again, which is different from restoring it as empty. The key is kept as a pointer and
// must outlive the object; the callers pass string literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* key, const std::string& value) : key_(key) {
    // The old value is copied before setenv runs, since the pointer from getenv need not stay
    // valid after the variable changes.
    if (const char* old = std::getenv(key)) old_ = old;
    ::setenv(key, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(key_, old_->c_str(), 1);
    else ::unsetenv(key_);
  }

 private:
  const char* key_;
  std::optional<std::string> old_;
};

TEST(AudioNoServer, ClearErrorsAndAStopWithoutStartReturns) {
  const auto dir = make_temp();
  // The directory is new and nothing listens in it, so a connection attempt has no one to reach.
  ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "nobody-here").string());
  const auto t0 = std::chrono::steady_clock::now();
  stop();  // nothing ever started
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(input_devices().empty());
  // This start does create the engine thread; the failure comes back from there as a reply, not
  // from the calling thread.
  auto r = start(std::nullopt, 256);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("audio server: ")) << r.error();
  // Now an engine exists but holds no capture, and it still answers the stop request.
  stop();
  stdfs::remove_all(dir);
}

TEST(AudioNoServer, AHungServerDoesNotHoldTheCallerPastItsLimit) {
  // A socket that accepts and never answers.
  const auto dir = make_temp();
  const auto sock = (dir / "hung").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays terminated even if it has
  // to be cut.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nobody calls accept: connections complete in the listen queue, so the client gets through and
  // then waits for an answer that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);
  ScopedEnv server("PULSE_SERVER", "unix:" + sock);
  const auto t0 = std::chrono::steady_clock::now();
  // One second is shorter than the 5 s the engine grants the server, so the caller's own wait ends
  // first and gives the "no reply" error.
  auto r = start(std::nullopt, 256, 1s);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("engine no reply")) << r.error();
  EXPECT_LT(took, 4s);
  // The engine gives up on the server by itself and serves the next request.
  auto again = start(std::nullopt, 256, 30s);
  // The second request queues behind the first, and each may use up the engine's 5 s for
  // connecting; the 30 s limit leaves room for both.
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("audio server: ")) << again.error();
  ::close(fd);
  stdfs::remove_all(dir);
}

// ---- with a server of our own ----

class AudioServer : public ::testing::Test {
 protected:
  // Starts the server once for the whole suite. The environment must be complete before the spawn,
  // which hands it to the child, and before the first connection made from this process.
  static void SetUpTestSuite() {
    binary_ = pulseaudio_binary();
    // The members stay empty in this case, and SetUp and TearDownTestSuite both test for that.
    if (binary_.empty()) return;
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = make_temp();
    home_ = dir_ / "home";
    // rec_stop accepts only paths below korvane/plugins in the home directory, so that root is
    // prepared inside the temporary home.
    stdfs::create_directories(home_ / "korvane" / "plugins");
    stdfs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    socket_ = (dir_ / "run" / "native").string();
    fifo_ = (dir_ / "tones").string();
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir_ / "run" / "pulse").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (dir_ / "state").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    std::vector<std::string> args{binary_,
                                  "-n",
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--use-pid-file=no",
                                  "--log-level=error",
                                  "-L",
                                  "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                  "-L",
                                  "module-null-sink sink_name=nulls",
                                  "-L",
                                  "module-sine-source source_name=sine frequency=440 rate=48000",
                                  "-L",
                                  "module-pipe-source source_name=tones format=float32le rate=48000 channels=2 "
                                  "source_properties=device.description=Tones file=" +
                                      fifo_};
    // posix_spawn wants an array of mutable pointers ended by a null one. The pointers lead into
    // args, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, binary_.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Each poll opens a new connection, and input_devices returns an empty list when it fails, so
    // the first non-empty list shows that the server is answering.
    ASSERT_TRUE(wait_for([] { return !input_devices().empty(); }, 30s)) << "the audio server did not come up";
    feeder_ = std::thread(feed);
  }

  static void TearDownTestSuite() {
    if (binary_.empty()) return;
    // The engine lets go of its streams while the server is still alive, so the shutdown is not
    // seen as a stream fault.
    stop();
    stop_feed_ = true;
    // The pid is -1 until a spawn succeeds, and kill with -1 would signal every process this user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The join comes after the server is gone: a feeder blocked on a full pipe is released only
    // when the reading end closes, and SIGPIPE is ignored so the write merely fails. The thread is
    // not joinable if the setup stopped early.
    if (feeder_.joinable()) feeder_.join();
    stdfs::remove_all(dir_);
  }

  void SetUp() override {
    if (binary_.empty()) GTEST_SKIP() << "no pulseaudio program";
  }

  // Left 440 Hz, right 880 Hz, paced at 48 kHz with a little lead.
  static void feed() {
    int fd = -1;
    // Opening a FIFO for writing without blocking fails until someone has it open for reading, so
    // it is retried. The stop flag also ends the wait, possibly with no descriptor, hence the
    // check that follows.
    wait_for([&] { return (fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0 || stop_feed_; }, 30s);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    std::vector<float> block;
    while (!stop_feed_) {
      // The number of frames that should have been sent by now, counted from t0, plus 4800 frames
      // or 0.1 s of lead: after one second it is 52800. Counting from the start keeps sleep errors
      // from adding up.
      const auto due = static_cast<std::uint64_t>(
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 48000) +
                       4800;
      block.clear();
      for (; sent < due; ++sent) {
        // Time comes from the running frame count and not from the block, so both tones continue
        // without a jump from one block to the next.
        const double t = double(sent) / 48000;
        block.push_back(float(0.5 * std::sin(2 * M_PI * 440 * t)));
        block.push_back(float(0.5 * std::sin(2 * M_PI * 880 * t)));
      }
      // A write fails once the server has closed its end, which ends the feeder.
      if (!block.empty() && ::write(fd, block.data(), block.size() * sizeof(float)) < 0) break;
      std::this_thread::sleep_for(5ms);
    }
    ::close(fd);
  }

  static stdfs::path plugins() { return home_ / "korvane" / "plugins"; }

  // Starts the tone source and waits for its sound to reach the meter.
  static AudioInfo start_tones() {
    // "Tones" is the description given to the pipe source, which is what the engine matches, not
    // the source name.
    auto r = start("Tones", 256);
    EXPECT_TRUE(r) << r.error();
    // A block that peaks at 0.5 lifts the level from 0 to 0.2 and a second one to 0.32, so two
    // full blocks pass this mark.
    EXPECT_TRUE(wait_for([] { return level() > 0.2f; }, 20s)) << "no input reached the meter";
    return r ? *r : AudioInfo{};
  }

  static void record_something() {
    rec_start();
    // The byte count rises only after the recorder thread has written to the spool, so some sound
    // is really in the take when this returns. An input must be running.
    ASSERT_TRUE(wait_for([] { return recording_bytes() > 0; }, 20s));
  }

  static std::string binary_;
  static stdfs::path dir_, home_;
  static std::string socket_, fifo_;
  static pid_t pid_;
  static std::thread feeder_;
  // Written by the teardown and read by the feeder thread, hence atomic.
  static std::atomic<bool> stop_feed_;
};
std::string AudioServer::binary_;
stdfs::path AudioServer::dir_, AudioServer::home_;
std::string AudioServer::socket_, AudioServer::fifo_;
pid_t AudioServer::pid_ = -1;
std::thread AudioServer::feeder_;
std::atomic<bool> AudioServer::stop_feed_{false};

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Little-endian. The top byte is widened before the shift, since as an int it could reach the
  // sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// Upward zero crossings per second of one channel of 16-bit stereo data.
double frequency(const std::vector<std::uint8_t>& wav, int channel, std::uint32_t rate) {
  // Skips the 44 header bytes and counts 4 bytes per stereo frame. The data must be longer than
  // the header, as the subtraction is unsigned.
  const std::size_t frames = (wav.size() - 44) / 4;
  int crossings = 0;
  std::int16_t prev = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    auto s = static_cast<std::int16_t>(u16_at(wav, 44 + 4 * i + 2 * channel));
    // A sine passes from negative to non-negative once per period, so the count is the number of
    // periods. The first sample has no predecessor and is left out.
    if (i > 0 && prev < 0 && s >= 0) ++crossings;
    prev = s;
  }
  // Periods divided by seconds: 440 crossings in 24000 frames at 48000 Hz give 880.
  return crossings / (double(frames) / rate);
}

TEST_F(AudioServer, ListsDevicesAndStartsWithClampedBuffersAndNamedErrors) {
  auto devices = input_devices();
  bool tones = false;
  for (const auto& d : devices) {
    EXPECT_EQ(d.id, d.label);
    tones = tones || d.id == "Tones";
  }
  EXPECT_TRUE(tones) << to_json(devices);
  EXPECT_GE(devices.size(), 2u) << to_json(devices);

  struct Case {
    std::uint32_t asked, opened;
  };
  // Requests are pulled into 32 to 8192 frames. Each start also replaces the capture of the round
  // before, so this goes through several restarts.
  for (const Case& c : {Case{0, 32}, Case{31, 32}, Case{8193, 8192}, Case{4294967295u, 8192}, Case{512, 512}}) {
    auto r = start(std::nullopt, c.asked);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->buffer_frames, c.opened);
    EXPECT_EQ(r->channels, 2);
    EXPECT_GT(r->sample_rate, 0u);
    EXPECT_FALSE(r->device.empty());
  }
  // An empty name is still a name and matches no source; only a missing one selects the server's
  // default.
  for (const char* name : {"no such device", ""}) {
    auto r = start(std::string(name), 256);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "入力デバイスが見つかりません");
  }
  stop();
  stop();
}

TEST_F(AudioServer, GainScalesTheMeter) {
  set_gain(1.0f);
  start_tones();
  set_gain(0.0f);
  // With silence the level shrinks to 0.6 of itself per block, so from 0.5 it takes eight blocks
  // to fall below 0.01.
  EXPECT_TRUE(wait_for([] { return level() < 0.01f; }, 20s)) << level();
  set_gain(1.0f);
  EXPECT_TRUE(wait_for([] { return level() > 0.4f; }, 20s)) << level();
  set_monitor(true);
  set_monitor(false);
  stop();
  // The level keeps its last value after a stop.
  EXPECT_GT(level(), 0.4f);
}

TEST_F(AudioServer, RecordsOneSecondWithEachChannelInItsPlace) {
  const auto info = start_tones();
  // The expected sizes and frequencies below are written for this rate.
  ASSERT_EQ(info.sample_rate, 48000u);
  rec_start();
  std::this_thread::sleep_for(1s);  // the length of the take
  // The folders do not exist yet; rec_stop has to make them.
  const auto path = plugins() / "demo" / "takes" / "one.wav";
  auto r = rec_stop(path.string());
  ASSERT_TRUE(r) << r.error();
  // Only after rec_stop: stop throws away whatever is in the spool.
  stop();
  const auto wav = read_all(path);
  ASSERT_GE(wav.size(), 44u + 4 * 24000) << "less than half a second arrived";
  const std::uint32_t data = u32_at(wav, 40);
  EXPECT_EQ(data, wav.size() - 44);
  EXPECT_EQ(data % 4, 0u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), data + 36);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1);
  EXPECT_EQ(u16_at(wav, 22), 2);
  EXPECT_EQ(u32_at(wav, 24), 48000u);
  // Bytes per second: 48000 frames of 4 bytes.
  EXPECT_EQ(u32_at(wav, 28), 192000u);
  EXPECT_EQ(u16_at(wav, 32), 4);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  // Swapped channels would show 880 here and 440 below, far outside both tolerances.
  EXPECT_NEAR(frequency(wav, 0, 48000), 440, 30);
  EXPECT_NEAR(frequency(wav, 1, 48000), 880, 50);
}

TEST_F(AudioServer, AMonoInputFeedsBothSidesAndARecordingSpansRestarts) {
  std::string sine;
  for (const auto& d : input_devices())
    if (d.id.find("ine") != std::string::npos) sine = d.id;
  ASSERT_FALSE(sine.empty()) << to_json(input_devices());
  ASSERT_TRUE(start(sine, 256));
  ASSERT_TRUE(wait_for([] { return level() > 0.05f; }, 20s));
  record_something();
  const auto first = recording_bytes();
  ASSERT_TRUE(start(sine, 512));  // a restart keeps the recording going
  // 4 * 4800 bytes are a tenth of a second at 48 kHz, so the take clearly holds sound from after
  // the restart.
  ASSERT_TRUE(wait_for([&] { return recording_bytes() > first + 4 * 4800; }, 20s));
  const auto path = plugins() / "demo" / "mono.wav";
  ASSERT_TRUE(rec_stop(path.string()));
  stop();
  const auto wav = read_all(path);
  ASSERT_GT(wav.size(), 44u + 4 * 4800);
  std::size_t differing = 0;
  for (std::size_t at = 44; at + 4 <= wav.size(); at += 4)
    if (u16_at(wav, at) != u16_at(wav, at + 2)) ++differing;
  EXPECT_EQ(differing, 0u);
  EXPECT_NEAR(frequency(wav, 0, 48000), 440, 40);
}

TEST_F(AudioServer, ADeviceThatVanishesIsLoggedAndTheTakeBeforeItIsKept) {
  // pactl prints the new module's number, by which it is unloaded again.
  std::string index;
  if (FILE* p = ::popen("pactl load-module module-sine-source source_name=brief frequency=220 rate=48000 "
                        "source_properties=device.description=Brief 2>/dev/null",
                        "r")) {
    char line[64] = {};
    // When pactl is missing or fails it prints nothing here, and the index stays empty for the
    // assertion below.
    if (std::fgets(line, sizeof line, p)) index = std::to_string(std::atoi(line));
    ::pclose(p);
  }
  ASSERT_FALSE(index.empty()) << "pactl could not load a source";
  const auto count = [] { return input_devices().size(); };
  ASSERT_TRUE(wait_for(
      [] {
        for (const auto& d : input_devices())
          if (d.id == "Brief") return true;
        return false;
      },
      20s));
  const auto with_brief = count();
  // The counter runs for the whole process, so only its growth says something about this device.
  const auto errors_before = stream_errors();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start("Brief", 256));
  ASSERT_TRUE(wait_for([] { return level() > 0.05f; }, 20s));
  record_something();
  ASSERT_EQ(std::system(("pactl unload-module " + index + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(wait_for([&] { return count() == with_brief - 1; }, 20s));
  ASSERT_TRUE(wait_for([&] { return stream_errors() > errors_before; }, 20s));
  const auto path = plugins() / "demo" / "before-fault.wav";
  // The spool belongs to the shared state and not to the stream, so it survives the loss of the
  // device.
  ASSERT_TRUE(rec_stop(path.string()));
  EXPECT_GT(read_all(path).size(), 44u);
  stop();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[audio] stream error: "), std::string::npos) << log;
  // The engine goes on serving.
  start_tones();
  stop();
}

TEST_F(AudioServer, RecordingStopsAtTheSizeLimitWithAWholeHeader) {
  start_tones();
  // 4 * 4801 + 2 = 19206 bytes become 19204, which is 4801 frames.
  set_max_recording_bytes(4 * 4801 + 2);  // rounded down to whole frames
  rec_start();
  // The recorder clears the flag itself when a frame no longer fits. The bytes stay in the spool
  // for rec_stop.
  ASSERT_TRUE(wait_for([] { return !recording(); }, 20s));
  set_max_recording_bytes(kMaxWavData);
  const auto path = plugins() / "demo" / "capped.wav";
  ASSERT_TRUE(rec_stop(path.string()));
  stop();
  const auto wav = read_all(path);
  EXPECT_EQ(u32_at(wav, 40), 4u * 4801);
  EXPECT_EQ(u32_at(wav, 4), 4u * 4801 + 36);
  EXPECT_EQ(wav.size(), 44u + 4 * 4801);
  EXPECT_EQ(kMaxWavData % 4, 0u);
  // The RIFF size field holds the data size plus 36 and has only 32 bits.
  EXPECT_LE(kMaxWavData + 36, 0xFFFFFFFFull);
}

TEST_F(AudioServer, PathsOutsideThePluginRootAreRefusedEvenThroughLinks) {
  start_tones();
  const auto outside = dir_ / "outside";
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, plugins() / "escape");
  stdfs::create_directories(plugins() / "demo");
  // The target does not exist, so this link has to be followed without the help of a real file at
  // its end.
  stdfs::create_symlink(outside / "target.wav", plugins() / "demo" / "link.wav");
  // In order: an absolute path elsewhere, a relative path, a parent step, two dots inside a plain
  // file name, a linked folder, a missing folder behind that link, and a linked file.
  const std::vector<std::string> refused{"/tmp/a.wav",
                                         "korvane/plugins/a.wav",
                                         (plugins() / "demo" / ".." / "a.wav").string(),
                                         (plugins() / "demo" / "a..b.wav").string(),
                                         (plugins() / "escape" / "a.wav").string(),
                                         (plugins() / "escape" / "new" / "a.wav").string(),
                                         (plugins() / "demo" / "link.wav").string()};
  for (const auto& p : refused) {
    // rec_stop takes the recording before it looks at the path, so each refusal needs a new one.
    record_something();
    auto r = rec_stop(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "path escapes plugins dir") << p;
    // The recording is gone with the refusal.
    EXPECT_EQ(rec_stop((plugins() / "demo" / "after.wav").string()).error(), "録音データが空です");
  }
  stop();
  // Neither a file nor a folder was made behind the links.
  EXPECT_TRUE(stdfs::is_empty(outside));
}

}  // namespace
}  // namespace korvane::audio
