#pragma once
// The audio input/output layer over PulseAudio's client library (also served by PipeWire's pulse
// server): one connection with its own threaded main loop, the list of sources, the default
// source and sink, and float32 capture and playback streams whose callbacks run on the loop's
// thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace korvane::audio {

struct Source {
  std::string name;         ///< the server's unique name
  std::string description;  ///< the name shown to people; empty when the server has none
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
};

struct Defaults {
  std::string source;  ///< empty when there is none
  std::string sink;
};

/// Called with interleaved samples (frames × channels).
using InputFn = std::function<void(std::span<const float>)>;
/// Called with an interleaved stereo buffer to fill.
using OutputFn = std::function<void(std::span<float>)>;
using ErrorFn = std::function<void(const std::string&)>;

class Pulse {
 public:
  /// Connects to the server named by the environment (PULSE_SERVER) or the user's default one,
  /// never spawning a server; fails with "audio server: ..." when none answers within `limit`.
  static Result<std::unique_ptr<Pulse>> connect(std::chrono::milliseconds limit);
  ~Pulse();
  Pulse(const Pulse&) = delete;
  Pulse& operator=(const Pulse&) = delete;

  Result<std::vector<Source>> sources();
  Result<Defaults> defaults();

  /// Opens a capture stream on `source` and waits until it runs.
  Result<void> open_input(const std::string& source, std::uint16_t channels, std::uint32_t rate,
                          std::uint32_t buffer_frames, InputFn on_data, ErrorFn on_error);
  /// Opens a stereo playback stream on `sink` and waits until it runs.
  Result<void> open_output(const std::string& sink, std::uint32_t rate, std::uint32_t buffer_frames, OutputFn on_data,
                           ErrorFn on_error);
  /// Stops and releases both streams; no callback runs after it returns.
  void close_streams();

  struct StreamCtx;

 private:
  Pulse() = default;
  Result<void> wait_ready(pa_stream* s);
  std::string last_error() const;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::chrono::milliseconds limit_{5000};
  pa_stream* input_ = nullptr;
  pa_stream* output_ = nullptr;
  std::unique_ptr<StreamCtx> input_ctx_;
  std::unique_ptr<StreamCtx> output_ctx_;
};

}  // namespace korvane::audio
