/*
 * Captures an input through PulseAudio, meters it, plays it back as a monitor and records it to a
 * WAV file. start and stop queue commands for one engine thread, which alone owns the open
 * capture, and wait a limited time for its reply. The input callback applies the gain and feeds
 * two rings: the output callback drains one, and a recorder thread drains the other into a spool
 * file. Callers and callbacks share their settings through atomics, while the spool is guarded by
 * a mutex. rec_stop turns the spool into the WAV file and must come before stop, which discards
 * it.
 */
#include "audio/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/pulse.hpp"
#include "audio/ring.hpp"
#include "base/fs.hpp"

namespace korvane::audio {
namespace {

namespace stdfs = std::filesystem;

// The limit given to each connection attempt. A caller of start with a shorter limit gives up
// while the engine is still busy with it.
constexpr auto kServerLimit = std::chrono::milliseconds(5000);

// Keeps a float as its bits in an atomic integer. Relaxed order is enough because each value
// stands alone and announces no other data.
struct AtomicFloat {
  explicit AtomicFloat(float v) : bits(std::bit_cast<std::uint32_t>(v)) {}
  float load() const { return std::bit_cast<float>(bits.load(std::memory_order_relaxed)); }
  void store(float v) { bits.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
  std::atomic<std::uint32_t> bits;
};

// The recording lives in an unlinked spool file as 16-bit PCM, so a long take costs no memory.
struct Spool {
  // -1 means there is no file, and frames that arrive then are dropped.
  int fd = -1;
  // Counts only chunks written in full, so it stays a multiple of 4 even when a write fails
  // halfway.
  std::uint64_t bytes = 0;
  /// Set when the take stopped by itself (the size limit, a failed write): nothing more goes in.
  bool ended = false;
};

// State that outlives a single capture, so a restart keeps the gain, the level and a recording in
// progress. The spool may be touched only with recording_mutex held; the rest is atomic, so the
// audio callbacks take no lock for it.
struct EngineShared {
  AtomicFloat gain{1.0f};
  AtomicFloat level{0.0f};
  // 0 until a capture has picked its source; rec_stop uses it for the WAV header.
  std::atomic<std::uint32_t> sample_rate{0};
  std::atomic<bool> monitor{false};
  std::atomic<bool> recording{false};
  std::atomic<std::uint64_t> max_bytes{kMaxWavData};
  std::mutex recording_mutex;
  Spool spool;
};

// Reads errno, so it has to be called directly after the failing call.
std::string errno_text(const char* prefix) { return fmt::format("{}{}", prefix, std::strerror(errno)); }

// Goes on after short writes and interruptions. On false, part of the data may already be in the
// file.
bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    auto w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Called by the recorder with the recording lock held.
void append_frames(EngineShared& shared, std::span<const Frame> frames) {
  Spool& s = shared.spool;
  if (s.fd < 0 || s.ended) return;
  // Rounded down to whole frames, so a limit of 19206 bytes acts as 19204.
  const auto max = shared.max_bytes.load(std::memory_order_relaxed) / 4 * 4;
  // The room in frames. It is 0 when the limit was lowered below what is already written, where
  // the subtraction would wrap.
  std::uint64_t room = max > s.bytes ? (max - s.bytes) / 4 : 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, frames.size()));
  thread_local std::vector<std::uint8_t> out;  // the recorder's, reused chunk after chunk
  out.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    // The cast to unsigned keeps the bit pattern for the byte split: -32767 is 0x8001 and goes out
    // as 01 80.
    const auto l = static_cast<std::uint16_t>(to_pcm16(frames[i].left));
    const auto r = static_cast<std::uint16_t>(to_pcm16(frames[i].right));
    out[4 * i] = l & 0xff;
    out[4 * i + 1] = l >> 8;
    out[4 * i + 2] = r & 0xff;
    out[4 * i + 3] = r >> 8;
  }
  if (n > 0) {
    if (!write_all(s.fd, out.data(), out.size())) {
      // The byte count is left alone, so a later rec_stop still delivers everything up to the last
      // complete chunk.
      s.ended = true;
      shared.recording.store(false);
      std::fputs(errno_text("[audio] recording stopped: write: ").append("\n").c_str(), stderr);
      return;
    }
    s.bytes += out.size();
  }
  // A take that fills the limit exactly goes on; it ends with the first frame that does not fit.
  if (n < frames.size()) {
    s.ended = true;
    shared.recording.store(false);
    std::fputs("[audio] recording stopped: the WAV size limit was reached\n", stderr);
  }
}

// ---- the engine thread ----

template <class T>
struct ReplySlot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  void put(T v) {
    std::lock_guard lock(m);
    value = std::move(v);
    cv.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    // The predicate also covers a reply that was put before the wait began, as well as spurious
    // wakeups.
    cv.wait_for(lock, limit, [&] { return value.has_value(); });
    // Empty after a timeout. The value is moved out, so a slot serves one reply and one wait.
    return std::move(value);
  }
};

struct StartCmd {
  std::optional<std::string> device;
  std::uint32_t buffer_frames;
  // Shared by both sides, so a reply that comes after the caller gave up still lands in a live
  // slot.
  std::shared_ptr<ReplySlot<Result<AudioInfo>>> reply;
};
struct StopCmd {
  std::shared_ptr<ReplySlot<bool>> reply;
};
using Cmd = std::variant<StartCmd, StopCmd>;

// An unbounded first-in, first-out queue: the engine carries out commands in the order in which
// they were sent.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Cmd> queue;
  void send(Cmd c) {
    std::lock_guard lock(m);
    queue.push_back(std::move(c));
    cv.notify_one();
  }
  Cmd receive() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !queue.empty(); });
    Cmd c = std::move(queue.front());
    queue.pop_front();
    return c;
  }
};

// One open capture with all it needs. The callbacks and the recorder hold bare pointers to the
// rings, so both must be finished before the rings are freed.
struct Running {
  std::unique_ptr<Pulse> pulse;
  std::unique_ptr<FrameRing> monitor_ring;
  std::unique_ptr<FrameRing> recording_ring;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::thread recorder;
  std::string device;

  Running() = default;
  Running(const Running&) = delete;
  // The order matters. The recorder is joined first, then the streams are closed while the rings
  // still exist. Left to the members' own destruction, the rings would go before pulse, because
  // members are destroyed in reverse order of declaration.
  ~Running() {
    alive->store(false);
    if (recorder.joinable()) recorder.join();
    if (pulse) pulse->close_streams();
    pulse.reset();
  }
};

// The mutex guards the channel and the creation of the engine thread. A null channel means that no
// start has created an engine yet.
struct Manager {
  std::mutex m;
  std::shared_ptr<EngineShared> shared = std::make_shared<EngineShared>();
  std::shared_ptr<Channel> channel;
  std::thread engine;
};

Manager& mgr() {
  // Not being destroyed also avoids the destructor of a joinable std::thread, which would end the
  // program with terminate.
  static Manager* m = new Manager();  // kept for the whole run
  return *m;
}

std::atomic<std::uint64_t> stream_error_count{0};

void log_stream_error(const std::string& text) {
  stream_error_count.fetch_add(1);
  std::fputs(fmt::format("[audio] stream error: {}\n", text).c_str(), stderr);
}

// Moves frames from the ring to the spool until alive is cleared. An empty ring costs one sleep,
// so the join in ~Running waits up to about 50 ms plus any write in progress. Frames still in the
// ring at that point are lost.
void recorder_loop(std::shared_ptr<std::atomic<bool>> alive, FrameRing* ring, std::shared_ptr<EngineShared> shared) {
  std::vector<Frame> chunk;
  chunk.reserve(4096);
  while (alive->load()) {
    Frame f;
    if (!ring->pop(f)) {
      // The ring holds a second of frames: waking twenty times a second keeps it far from full.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    chunk.push_back(f);
    while (chunk.size() < 4096 && ring->pop(f)) chunk.push_back(f);
    // Only frames captured while recording reach this ring, so those still in it when the take
    // is stopped belong to it: the stop waits for them.
    {
      // Held for the whole write, so rec_stop cannot take the spool away in the middle of a chunk.
      std::lock_guard lock(shared->recording_mutex);
      append_frames(*shared, chunk);
    }
    chunk.clear();
  }
}

// Opens a capture on its own server connection: pick the source, build the rings, open input and
// output, then start the recorder. An early return after the Running is made lets its destructor
// undo what was opened so far.
Result<std::unique_ptr<Running>> start_capture(const std::shared_ptr<EngineShared>& shared,
                                               const std::optional<std::string>& device, std::uint32_t frames) {
  auto pulse = Pulse::connect(kServerLimit);
  if (!pulse) return fail(pulse.error());
  auto sources = (*pulse)->sources();
  if (!sources) return fail(sources.error());
  // The same text that input_devices shows for a source with a name, so a listed label can be
  // passed back to start.
  auto display = [](const Source& s) { return s.description.empty() ? s.name : s.description; };
  const Source* chosen = nullptr;
  if (device) {
    for (const auto& s : *sources)
      if (display(s) == *device) {
        // With equal labels the first source wins. The pointer leads into the source list, which
        // lives until the function ends.
        chosen = &s;
        break;
      }
    if (!chosen) return fail("入力デバイスが見つかりません");
  }
  auto defaults = (*pulse)->defaults();
  if (!defaults) return fail(defaults.error());
  if (!device) {
    for (const auto& s : *sources)
      if (!defaults->source.empty() && s.name == defaults->source) chosen = &s;
    if (!chosen) return fail("入力デバイスがありません");
  }
  const std::string name = display(*chosen).empty() ? "入力" : display(*chosen);
  // The output stream is opened for each capture, even with the monitor off, so a missing sink
  // stops the start.
  if (defaults->sink.empty()) return fail("出力デバイスがありません");
  const std::uint32_t rate = chosen->rate;
  shared->sample_rate.store(rate);
  if (rate == 0) return fail("入力のサンプルレートが不明です");
  const std::uint32_t channels = chosen->channels;

  auto run = std::make_unique<Running>();
  // Sized in frames: 256 gives (2048 + 4096) / 2 = 3072.
  run->monitor_ring = std::make_unique<FrameRing>((8 * std::size_t{frames} + 4096) / 2);
  // One second of sound at the source's rate.
  run->recording_ring = std::make_unique<FrameRing>(rate);
  FrameRing* mon = run->monitor_ring.get();
  FrameRing* rec = run->recording_ring.get();
  EngineShared* sh = shared.get();
  auto on_input = [sh, mon, rec, channels](std::span<const float> samples) {
    const float g = sh->gain.load();
    // Read once per callback, so a block goes into the recording as a whole or not at all.
    const bool recording = sh->recording.load();
    // At least 1, since a step of 0 would keep the loop below from ending.
    const std::size_t width = channels == 0 ? 1 : channels;
    float peak = 0.0f;
    for (std::size_t i = 0; i + width <= samples.size(); i += width) {
      Frame f;
      f.left = samples[i] * g;
      // Mono goes to both sides; from wider inputs only the first two channels are used.
      f.right = width >= 2 ? samples[i + 1] * g : f.left;
      mon->push(f);
      if (recording) rec->push(f);
      peak = std::fmax(peak, std::fmax(std::fabs(f.left), std::fabs(f.right)));
    }
    // The level is written only here, so a separate load and store lose no update. It is the same
    // smoothing as in next_level.
    sh->level.store(std::fmin(peak, 1.0f) * 0.4f + 0.6f * sh->level.load());
  };
  // What the monitor ring holds beyond one input block and the block being filled is delay that
  // would stay for the whole capture (the input runs before the output starts, and the two
  // clocks drift): it is dropped, oldest first, so the monitor stays within a few blocks.
  const std::size_t backlog = 2 * std::size_t{frames};
  auto on_output = [sh, mon, backlog](std::span<float> out) {
    const bool on = sh->monitor.load();
    Frame skipped;
    // With 256 frames per block and an output request of 256, up to 768 frames may wait: of 1000
    // available, 232 are dropped. The count is taken once, so frames arriving meanwhile do not
    // prolong the loop.
    for (std::size_t extra = mon->available(); extra > backlog + out.size() / 2; --extra) mon->pop(skipped);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      Frame f;
      // Frames are taken even while the monitor is off, so switching it on does not play old
      // sound. An empty ring gives silence.
      const bool got = mon->pop(f);
      out[i] = on && got ? f.left : 0.0f;
      out[i + 1] = on && got ? f.right : 0.0f;
    }
  };
  // Handed over before the streams open, so that a failure below closes them through ~Running.
  run->pulse = std::move(*pulse);
  if (auto r = run->pulse->open_input(chosen->name, static_cast<std::uint16_t>(channels), rate, frames, on_input,
                                      log_stream_error);
      !r)
    return fail(fmt::format("入力ストリーム生成失敗: {}", r.error()));
  if (auto r = run->pulse->open_output(defaults->sink, rate, frames, on_output, log_stream_error); !r)
    return fail(fmt::format("出力ストリーム生成失敗: {}", r.error()));
  // Started last, so the failures above leave no thread behind.
  run->recorder = std::thread(recorder_loop, run->alive, rec, shared);
  run->device = name;
  return run;
}

// Runs on the engine thread and does not return. The open capture is a local here, so opening and
// closing need no lock.
void engine_loop(std::shared_ptr<Channel> channel, std::shared_ptr<EngineShared> shared) {
  std::unique_ptr<Running> running;
  for (;;) {
    Cmd cmd = channel->receive();
    if (auto* stop = std::get_if<StopCmd>(&cmd)) {
      // Torn down before the reply, so a stop that got its answer knows the input is released.
      running.reset();
      stop->reply->put(true);
      continue;
    }
    auto& start = std::get<StartCmd>(cmd);
    // The old capture goes before the new one is tried, so a failed start leaves nothing running.
    running.reset();
    auto r = start_capture(shared, start.device, start.buffer_frames);
    if (!r) {
      start.reply->put(std::unexpected(r.error()));
      continue;
    }
    running = std::move(*r);
    AudioInfo info;
    info.sample_rate = shared->sample_rate.load();
    info.buffer_frames = start.buffer_frames;
    info.device = running->device;
    start.reply->put(std::move(info));
  }
}

std::shared_ptr<EngineShared> shared_state() {
  std::lock_guard lock(mgr().m);
  return mgr().shared;
}

}  // namespace

// ---- commands ----

std::string to_json(const AudioInfo& info) {
  // Doubled braces are literal ones in a fmt format string. dump adds the quotes and escapes the
  // name.
  return fmt::format(R"({{"sample_rate":{},"channels":{},"buffer_frames":{},"device":{}}})", info.sample_rate,
                     info.channels, info.buffer_frames, nlohmann::json(info.device).dump());
}

std::string to_json(const std::vector<AudioDevice>& devices) {
  std::string out = "[";
  for (const auto& d : devices) {
    // Longer than the opening bracket means that an object is already there.
    if (out.size() > 1) out += ',';
    out += fmt::format(R"({{"id":{},"label":{}}})", nlohmann::json(d.id).dump(), nlohmann::json(d.label).dump());
  }
  return out + "]";
}

std::string level_json(float level) {
  std::string s = fmt::format("{}", level);
  // fmt writes 1.0f as "1", which becomes "1.0"; text with a point or an exponent is left as it
  // is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::vector<AudioDevice> input_devices() {
  std::vector<AudioDevice> out;
  auto pulse = Pulse::connect(kServerLimit);
  // A failed connection and a server without inputs look the same to the caller: an empty list.
  if (!pulse) return out;
  auto sources = (*pulse)->sources();
  if (!sources) return out;
  std::size_t n = 0;
  for (const auto& s : *sources) {
    // Counts named sources too, so a nameless third source is called 入力 3.
    ++n;
    std::string name = s.description.empty() ? s.name : s.description;
    if (name.empty()) name = fmt::format("入力 {}", n);
    out.push_back({name, name});
  }
  return out;
}

Result<AudioInfo> start(std::optional<std::string> device, std::uint32_t buffer_frames,
                        std::chrono::milliseconds limit) {
  // Done before the command is sent, so the engine sees only 32 to 8192, and the returned info
  // shows the value in use.
  buffer_frames = std::clamp<std::uint32_t>(buffer_frames, 32, 8192);
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(mgr().m);
    // The first start creates the engine thread. The lock is held throughout, so two callers at
    // once cannot create two.
    if (!mgr().channel) {
      auto ch = std::make_shared<Channel>();
      try {
        mgr().engine = std::thread(engine_loop, ch, mgr().shared);
      } catch (const std::exception& e) {
        return fail(fmt::format("engine not started: {}", e.what()));
      }
      // Set only once the thread exists; after a failed creation the next start tries again.
      mgr().channel = ch;
    }
    channel = mgr().channel;
  }
  auto reply = std::make_shared<ReplySlot<Result<AudioInfo>>>();
  channel->send(StartCmd{std::move(device), buffer_frames, reply});
  auto r = reply->wait(limit);
  // The command is not withdrawn by the timeout: the engine still carries it out when it gets
  // there.
  if (!r) return fail("engine no reply: the audio server did not answer in time");
  return std::move(*r);
}

void stop(std::chrono::milliseconds limit) {
  // With the input released nothing is recording any more: the spool is emptied, so the next
  // capture does not grow a take nobody asked for.
  {
    auto sh = shared_state();
    // Cleared before the lock is taken, so the input callback stops feeding the ring while the
    // spool goes away.
    sh->recording.store(false);
    std::lock_guard lock(sh->recording_mutex);
    if (sh->spool.fd >= 0) ::close(sh->spool.fd);
    // The descriptor is -1 again, so frames still in the ring find no file and are dropped.
    sh->spool = Spool{};
  }
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(mgr().m);
    channel = mgr().channel;
  }
  // Without an engine there is nothing to release, and no reply would come.
  if (!channel) return;
  auto reply = std::make_shared<ReplySlot<bool>>();
  channel->send(StopCmd{reply});
  reply->wait(limit);
}

// fmax ignores a NaN operand, so a NaN gain is stored as 0.
void set_gain(float g) { shared_state()->gain.store(std::fmin(4.0f, std::fmax(0.0f, g))); }
float gain() { return shared_state()->gain.load(); }
void set_monitor(bool on) { shared_state()->monitor.store(on); }
float level() { return shared_state()->level.load(); }
void set_max_recording_bytes(std::uint64_t bytes) { shared_state()->max_bytes.store(bytes); }

std::uint64_t recording_bytes() {
  auto sh = shared_state();
  std::lock_guard lock(sh->recording_mutex);
  return sh->spool.bytes;
}
bool recording() { return shared_state()->recording.load(); }
std::uint64_t stream_errors() { return stream_error_count.load(); }

void rec_start() {
  // Here the manager lock is held while the recording lock is taken. Code that holds the recording
  // lock must not ask for the manager lock, or the two could block each other.
  std::lock_guard lock(mgr().m);
  auto& sh = *mgr().shared;
  {
    std::lock_guard rec(sh.recording_mutex);
    if (sh.spool.fd >= 0) {
      // A file left from an earlier start is emptied and rewound, so a second rec_start drops the
      // take before it. If that fails, a new file replaces it.
      if (::ftruncate(sh.spool.fd, 0) != 0 || ::lseek(sh.spool.fd, 0, SEEK_SET) < 0) {
        ::close(sh.spool.fd);
        sh.spool.fd = -1;
      }
    }
    if (sh.spool.fd < 0) {
      std::string tmpl = (fs::temp_dir() / "korvane-rec-XXXXXX").string();
      int fd = ::mkstemp(tmpl.data());
      // Without a file the recording flag still goes up, but append_frames drops the frames and
      // rec_stop reports an empty take.
      if (fd < 0) {
        std::fputs(errno_text("[audio] recording unavailable: ").append("\n").c_str(), stderr);
      } else {
        ::unlink(tmpl.c_str());
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      sh.spool.fd = fd;
    }
    sh.spool.bytes = 0;
    sh.spool.ended = false;
  }
  // Raised only after the spool is reset, so the new take starts with frames pushed from here on.
  sh.recording.store(true);
}

// The meter step as a pure function: the block's peak over the first two channels after gain,
// capped at 1, weighs 0.4 and the old level 0.6. An incomplete frame at the end is ignored.
float next_level(float level, std::span<const float> samples, std::uint32_t channels, float g) {
  const std::size_t width = channels == 0 ? 1 : channels;
  float peak = 0.0f;
  for (std::size_t i = 0; i + width <= samples.size(); i += width) {
    const float l = samples[i] * g;
    const float r = width >= 2 ? samples[i + 1] * g : l;
    peak = std::fmax(peak, std::fmax(std::fabs(l), std::fabs(r)));
  }
  return std::fmin(peak, 1.0f) * 0.4f + 0.6f * level;
}

std::int16_t to_pcm16(float s) {
  // Comes first because clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(s)) return 0;
  s = std::clamp(s, -1.0f, 1.0f);
  return static_cast<std::int16_t>(s * 32767.0f);
}

namespace {

// Compares whole path components, so /a/plugins2 does not count as lying below /a/plugins. It
// works on the text alone and follows no links.
bool begins_with(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Writes the lowest byte first whatever the host's byte order, as WAV requires.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// Ends the take and writes it as a WAV file below the plugin root. The spool leaves the shared
// state before the checks, so the recording is used up even when the path is refused or a write
// fails.
Result<void> rec_stop(const std::string& path_text) {
  auto shared = shared_state();
  shared->recording.store(false);
  // The recorder wakes every 50 ms and writes what the ring still holds of the take.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // The floor covers a rate that is still 0, which would make the header useless.
  const std::uint32_t rate = std::max<std::uint32_t>(shared->sample_rate.load(), 8000);
  Spool spool;
  {
    std::lock_guard lock(shared->recording_mutex);
    spool = shared->spool;
    shared->spool = Spool{};
  }
  // Closes its descriptor on each way out. For the unlinked spool that also frees the disk space.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{spool.fd};
  if (spool.fd < 0 || spool.bytes == 0) return fail("録音データが空です");
  const auto home = fs::home_dir();
  if (home.empty()) return fail("no home dir");
  const stdfs::path root = home / "korvane" / "plugins";
  const stdfs::path path(path_text);
  const auto escapes = [] { return fail("path escapes plugins dir"); };
  // The two dots are looked for in the raw text, so a file name such as a..b.wav is refused as
  // well.
  if (path_text.find("..") != std::string::npos || !path.is_absolute() || !begins_with(path, root)) return escapes();
  // Symbolic links along the way must not lead out of the root, neither before the folders are
  // made (so nothing is created outside) nor after.
  std::error_code ec;
  auto root_now = stdfs::weakly_canonical(root, ec);
  if (ec) return fail(fmt::format("stat: {}", ec.message()));
  auto resolved = stdfs::weakly_canonical(path, ec);
  if (ec) return fail(fmt::format("stat: {}", ec.message()));
  // The root itself is a folder and no valid target.
  if (!begins_with(resolved, root_now) || resolved == root_now) return escapes();
  if (path.has_parent_path()) {
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("mkdir: {}", ec.message()));
  }
  // The root exists by now, so it can be resolved strictly; the path is resolved again because the
  // folders have just been made.
  root_now = stdfs::canonical(root, ec);
  if (ec) return fail(fmt::format("stat: {}", ec.message()));
  resolved = stdfs::weakly_canonical(path, ec);
  // A link whose target does not exist yet is left unresolved by the above: follow it by hand.
  std::error_code link_ec;  // a missing file is no error here
  // Follows a chain of links one by one. The cap of 40 ends a loop of links, and what is left then
  // meets O_NOFOLLOW at the open.
  for (int hops = 0; !ec && hops < 40 && stdfs::is_symlink(stdfs::symlink_status(resolved, link_ec)); ++hops) {
    auto target = stdfs::read_symlink(resolved, ec);
    // A relative target counts from the link's own folder; an absolute one replaces the whole path
    // in the join.
    if (!ec) resolved = stdfs::weakly_canonical(resolved.parent_path() / target, ec);
  }
  if (ec || !begins_with(resolved, root_now) || resolved == root_now) return escapes();

  // Opens the resolved path, not the given one, and O_NOFOLLOW makes the open fail if its last
  // part is a link after all.
  int out = ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return fail(errno_text("open: "));
  Closer out_closer{out};
  // The size fields are 32 bits wide; the default limit kMaxWavData leaves room for the 36 added
  // below.
  const auto data = static_cast<std::uint32_t>(spool.bytes);
  std::uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, data + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, rate);
  // Bytes per second: 48000 frames of two 16-bit samples give 192000.
  put32(h + 28, rate * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data);
  if (!write_all(out, h, sizeof h)) return fail(errno_text("write: "));
  std::vector<char> buf(1 << 20);
  std::uint64_t at = 0;
  while (at < spool.bytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), spool.bytes - at));
    // Reads at an explicit offset, because the recorder's writes left the file position at the
    // end.
    auto n = ::pread(spool.fd, buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // 0 means that the spool is shorter than its byte count, which is a failure too, since the
    // header already names the full size.
    if (n <= 0) return fail(errno_text("read: "));
    if (!write_all(out, buf.data(), static_cast<std::size_t>(n))) return fail(errno_text("write: "));
    at += static_cast<std::uint64_t>(n);
  }
  return ok();
}

}  // namespace korvane::audio
