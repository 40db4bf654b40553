/*
 * Loads the PulseAudio client library on demand and turns its asynchronous calls into blocking
 * ones with a time limit. Pulse::connect has to come first: it fills the table of function
 * pointers the rest goes through, starts the loop thread and waits for the context. Later calls
 * hold the loop's lock while they start an operation or open a stream, and give it up between
 * polls so the answer can arrive. Samples flow separately: on_read and on_write pass buffers to
 * the functions kept in a StreamCtx, which must outlive its stream's callbacks.
 */
#include "audio/pulse.hpp"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace korvane::audio {

namespace {

// The audio server's client library is opened at the first connection, not linked: with the
// dozen codec libraries it pulls in it cost every start of the program about 9 ms of the dynamic
// loader's time, and most runs never touch the audio.
#define KORVANE_PULSE_CALLS(X)       \
  X(pa_context_connect)              \
  X(pa_context_disconnect)           \
  X(pa_context_errno)                \
  X(pa_context_get_server_info)      \
  X(pa_context_get_source_info_list) \
  X(pa_context_get_state)            \
  X(pa_context_new)                  \
  X(pa_context_unref)                \
  X(pa_operation_cancel)             \
  X(pa_operation_get_state)          \
  X(pa_operation_unref)              \
  X(pa_sample_spec_valid)            \
  X(pa_stream_begin_write)           \
  X(pa_stream_cancel_write)          \
  X(pa_stream_connect_playback)      \
  X(pa_stream_connect_record)        \
  X(pa_stream_disconnect)            \
  X(pa_stream_drop)                  \
  X(pa_stream_get_context)           \
  X(pa_stream_get_state)             \
  X(pa_stream_new)                   \
  X(pa_stream_peek)                  \
  X(pa_stream_readable_size)         \
  X(pa_stream_set_read_callback)     \
  X(pa_stream_set_state_callback)    \
  X(pa_stream_set_write_callback)    \
  X(pa_stream_unref)                 \
  X(pa_stream_write)                 \
  X(pa_strerror)                     \
  X(pa_threaded_mainloop_free)       \
  X(pa_threaded_mainloop_get_api)    \
  X(pa_threaded_mainloop_lock)       \
  X(pa_threaded_mainloop_new)        \
  X(pa_threaded_mainloop_start)      \
  X(pa_threaded_mainloop_stop)       \
  X(pa_threaded_mainloop_unlock)

struct PulseLib {
// decltype takes each pointer's type from the library's header without referring to the symbol
// itself, so nothing here needs linking.
#define KORVANE_PULSE_FIELD(name) decltype(&::name) name = nullptr;
  KORVANE_PULSE_CALLS(KORVANE_PULSE_FIELD)
#undef KORVANE_PULSE_FIELD
};

PulseLib pulse_calls;

// Whether the library and every call this needs were found; once a process.
bool load_pulse_lib() {
  // A static local runs its initialiser once even with several threads connecting, and a failure
  // is remembered too: later calls return false without another dlopen. The handle is never
  // closed, which keeps the pointers valid.
  static const bool ok = [] {
    void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
#define KORVANE_PULSE_LOAD(name)                                                \
  pulse_calls.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!pulse_calls.name) return false;
    KORVANE_PULSE_CALLS(KORVANE_PULSE_LOAD)
#undef KORVANE_PULSE_LOAD
    return true;
  }();
  return ok;
}

// Only reached once a connection has loaded the library.
const PulseLib& pulse_lib() { return pulse_calls; }

}  // namespace

// Lives outside the unnamed namespace because the header declares it as a nested type; the
// callbacks below get it back from their userdata pointer.
struct Pulse::StreamCtx {
  InputFn input;
  OutputFn output;
  ErrorFn error;
  std::uint32_t channels = 2;
  // Keeps on_stream_state from reporting more than one end of the same stream.
  bool failed_reported = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// Runs with the loop locked; polls `done` until it holds or the time limit passes, releasing the
// lock between looks so the loop thread can progress.
bool wait_until(pa_threaded_mainloop* loop, std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + limit;
  // The condition is looked at before the clock, so an answer that is already there counts even
  // with a limit of zero.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    pulse_lib().pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pulse_lib().pa_threaded_mainloop_lock(loop);
  }
  return true;
}

bool wait_op(pa_threaded_mainloop* loop, std::chrono::milliseconds limit, pa_operation* op) {
  if (!op) return false;
  bool ok = wait_until(loop, limit, [&] { return pulse_lib().pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // The operation's callback writes to a local variable of the caller; cancelling keeps a late
  // answer from reaching it after the caller has returned.
  if (!ok) pulse_lib().pa_operation_cancel(op);
  pulse_lib().pa_operation_unref(op);
  return ok;
}

// Holds the loop's lock for a scope. wait_until undoes one level of locking, so a thread that
// waits must hold just one Lock, and never from a callback: the loop thread would be waiting for
// itself.
struct Lock {
  explicit Lock(pa_threaded_mainloop* l) : loop(l) { pulse_lib().pa_threaded_mainloop_lock(loop); }
  ~Lock() { pulse_lib().pa_threaded_mainloop_unlock(loop); }
  pa_threaded_mainloop* loop;
};

void on_stream_state(pa_stream* s, void* userdata) {
  auto* c = static_cast<Pulse::StreamCtx*>(userdata);
  // Our own close clears this callback first, so an end seen here came from the server (the
  // device went away, or the server ended the stream).
  const auto st = pulse_lib().pa_stream_get_state(s);
  if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !c->failed_reported) {
    c->failed_reported = true;
    const int err = pulse_lib().pa_context_errno(pulse_lib().pa_stream_get_context(s));
    c->error(err != 0 ? pulse_lib().pa_strerror(err) : "the device is no longer available");
  }
}

void on_read(pa_stream* s, std::size_t, void* userdata) {
  auto* c = static_cast<Pulse::StreamCtx*>(userdata);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pulse_lib().pa_stream_readable_size(s) > 0) {
    // Zero bytes means the buffer is empty, and then there is no fragment to drop.
    if (pulse_lib().pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    // Null data with a nonzero length is a hole in the recording: it is not passed on, but must
    // still be dropped to move past it.
    if (data) c->input({static_cast<const float*>(data), bytes / sizeof(float)});
    pulse_lib().pa_stream_drop(s);
  }
}

void on_write(pa_stream* s, std::size_t bytes, void* userdata) {
  auto* c = static_cast<Pulse::StreamCtx*>(userdata);
  // One stereo frame is 2 * 4 = 8 bytes. The server may grant less than was asked, so the loop
  // goes on until less than a frame is left.
  while (bytes >= 2 * sizeof(float)) {
    void* data = nullptr;
    std::size_t n = bytes;
    if (pulse_lib().pa_stream_begin_write(s, &data, &n) < 0 || !data || n == 0) return;
    // Rounds down to whole frames: a grant of 1030 bytes becomes 1024, which is 256 floats or 128
    // frames.
    n -= n % (2 * sizeof(float));
    if (n == 0) {
      // A block obtained from begin_write has to be written or given back.
      pulse_lib().pa_stream_cancel_write(s);
      return;
    }
    c->output({static_cast<float*>(data), n / sizeof(float)});
    if (pulse_lib().pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= n;
  }
}

}  // namespace

std::string Pulse::last_error() const {
  return fmt::format("audio server: {}", pulse_lib().pa_strerror(pulse_lib().pa_context_errno(ctx_)));
}

Result<std::unique_ptr<Pulse>> Pulse::connect(std::chrono::milliseconds limit) {
  if (!load_pulse_lib()) return fail("audio server: libpulse.so.0 is not installed");
  // The constructor is private, so make_unique cannot be used. From here each early return runs
  // the destructor, which copes with a half-built object.
  std::unique_ptr<Pulse> p(new Pulse());
  p->limit_ = limit;
  p->loop_ = pulse_lib().pa_threaded_mainloop_new();
  if (!p->loop_) return fail("audio server: main loop unavailable");
  p->ctx_ = pulse_lib().pa_context_new(pulse_lib().pa_threaded_mainloop_get_api(p->loop_), "korvane");
  if (!p->ctx_) return fail("audio server: context unavailable");
  // Only begins connecting. No lock is needed yet, since the loop thread starts afterwards.
  if (pulse_lib().pa_context_connect(p->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(p->last_error());
  if (pulse_lib().pa_threaded_mainloop_start(p->loop_) < 0) return fail("audio server: main loop did not start");
  // Declared after p, so on a failed return the lock is released before ~Pulse stops the loop.
  Lock lock(p->loop_);
  bool answered = wait_until(p->loop_, limit, [&] {
    auto st = pulse_lib().pa_context_get_state(p->ctx_);
    // A failed or terminated context ends the wait too, instead of using up the whole limit.
    return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
  });
  if (!answered) return fail("audio server: no answer");
  if (pulse_lib().pa_context_get_state(p->ctx_) != PA_CONTEXT_READY) return fail(p->last_error());
  return p;
}

Pulse::~Pulse() {
  close_streams();
  // Stopping joins the loop thread, so the lock must not be held here. With the thread gone the
  // context can be released without it, and the loop goes last because the context uses its API.
  if (loop_) pulse_lib().pa_threaded_mainloop_stop(loop_);
  if (ctx_) {
    pulse_lib().pa_context_disconnect(ctx_);
    pulse_lib().pa_context_unref(ctx_);
  }
  if (loop_) pulse_lib().pa_threaded_mainloop_free(loop_);
}

Result<std::vector<Source>> Pulse::sources() {
  std::vector<Source> out;
  Lock lock(loop_);
  auto* op = pulse_lib().pa_context_get_source_info_list(
      ctx_,
      [](pa_context*, const pa_source_info* i, int eol, void* ud) {
        // Called once per source, then once more with eol set and no source.
        if (eol || !i) return;
        auto* v = static_cast<std::vector<Source>*>(ud);
        // The strings belong to the library and last only for this call, so they are copied.
        v->push_back({i->name ? i->name : "", i->description ? i->description : "", i->sample_spec.channels,
                      i->sample_spec.rate});
      },
      &out);
  if (!wait_op(loop_, limit_, op)) return fail(last_error());
  return out;
}

Result<Defaults> Pulse::defaults() {
  Defaults d;
  Lock lock(loop_);
  auto* op = pulse_lib().pa_context_get_server_info(
      ctx_,
      [](pa_context*, const pa_server_info* i, void* ud) {
        if (!i) return;
        auto* d = static_cast<Defaults*>(ud);
        d->source = i->default_source_name ? i->default_source_name : "";
        d->sink = i->default_sink_name ? i->default_sink_name : "";
      },
      &d);
  if (!wait_op(loop_, limit_, op)) return fail(last_error());
  return d;
}

// Call it after the stream's connect call: a stream not yet connected does not count as good and
// would end the wait at once as a failure.
Result<void> Pulse::wait_ready(pa_stream* s) {
  bool answered = wait_until(loop_, limit_, [&] {
    auto st = pulse_lib().pa_stream_get_state(s);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
  });
  if (!answered) return fail("audio server: the stream did not start in time");
  if (pulse_lib().pa_stream_get_state(s) != PA_STREAM_READY) return fail(last_error());
  return ok();
}

// Expects no capture stream to be open, since input_ and its context are overwritten. After a
// failure the stream may remain in input_ until close_streams or the destructor releases it.
Result<void> Pulse::open_input(const std::string& source, std::uint16_t channels, std::uint32_t rate,
                               std::uint32_t buffer_frames, InputFn on_data, ErrorFn on_error) {
  Lock lock(loop_);
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(channels)};
  if (!pulse_lib().pa_sample_spec_valid(&spec)) return fail("audio server: invalid sample format");
  input_ctx_ = std::make_unique<StreamCtx>(StreamCtx{std::move(on_data), nullptr, std::move(on_error), channels});
  input_ = pulse_lib().pa_stream_new(ctx_, "capture", &spec, nullptr);
  if (!input_) return fail(last_error());
  // Set before connecting, so a stream that fails while opening reaches on_error as well as the
  // returned result.
  pulse_lib().pa_stream_set_state_callback(input_, on_stream_state, input_ctx_.get());
  pulse_lib().pa_stream_set_read_callback(input_, on_read, input_ctx_.get());
  pa_buffer_attr attr;
  // All bits set in a field asks the server for its default; only the fields assigned below
  // differ.
  std::memset(&attr, 0xff, sizeof attr);
  // In bytes: 512 frames of 2 channels give 512 * 2 * 4 = 4096 per fragment.
  attr.fragsize = buffer_frames * channels * sizeof(float);
  // DONT_MOVE ties the capture to its source, so the server does not carry it over to another
  // device.
  if (pulse_lib().pa_stream_connect_record(
          input_, source.c_str(), &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0)
    return fail(last_error());
  return wait_ready(input_);
}

Result<void> Pulse::open_output(const std::string& sink, std::uint32_t rate, std::uint32_t buffer_frames,
                                OutputFn on_data, ErrorFn on_error) {
  Lock lock(loop_);
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
  if (!pulse_lib().pa_sample_spec_valid(&spec)) return fail("audio server: invalid sample format");
  output_ctx_ = std::make_unique<StreamCtx>(StreamCtx{nullptr, std::move(on_data), std::move(on_error), 2});
  output_ = pulse_lib().pa_stream_new(ctx_, "monitor", &spec, nullptr);
  if (!output_) return fail(last_error());
  pulse_lib().pa_stream_set_state_callback(output_, on_stream_state, output_ctx_.get());
  pulse_lib().pa_stream_set_write_callback(output_, on_write, output_ctx_.get());
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  // Two buffers are kept queued and requests come in steps of one: with 512 frames, tlength is
  // 8192 bytes and minreq 4096.
  attr.tlength = 2 * buffer_frames * 2 * sizeof(float);
  attr.minreq = buffer_frames * 2 * sizeof(float);
  if (pulse_lib().pa_stream_connect_playback(output_, sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) <
      0)
    return fail(last_error());
  return wait_ready(output_);
}

void Pulse::close_streams() {
  if (!loop_) return;
  // Callbacks run with this lock held, so once it is taken none is under way, and none can start
  // after they are cleared below.
  Lock lock(loop_);
  for (pa_stream** s : {&input_, &output_}) {
    if (!*s) continue;
    pulse_lib().pa_stream_set_read_callback(*s, nullptr, nullptr);
    pulse_lib().pa_stream_set_write_callback(*s, nullptr, nullptr);
    pulse_lib().pa_stream_set_state_callback(*s, nullptr, nullptr);
    // A stream that has already failed or ended cannot be disconnected, but its reference must
    // still be given up.
    if (PA_STREAM_IS_GOOD(pulse_lib().pa_stream_get_state(*s))) pulse_lib().pa_stream_disconnect(*s);
    pulse_lib().pa_stream_unref(*s);
    *s = nullptr;
  }
}

}  // namespace korvane::audio
