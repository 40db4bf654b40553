#pragma once
// The audio engine: one capture of an input device with gain, a level meter, playback on the
// default output while monitoring is on, and a recording spooled to a file while recording is
// on. All stream opening and closing happens on one long-lived engine thread; the commands below
// are what the interface calls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::audio {

struct AudioInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 2;
  std::uint32_t buffer_frames = 0;
  std::string device;
};

struct AudioDevice {
  std::string id;
  std::string label;
};

/// {"sample_rate":..,"channels":2,"buffer_frames":..,"device":".."}, compact, in this order.
std::string to_json(const AudioInfo& info);
/// [{"id":..,"label":..},...]
std::string to_json(const std::vector<AudioDevice>& devices);
/// The shortest decimal form that reads back as the same float; 0 is written 0.0.
std::string level_json(float level);

/// The input devices; empty when the audio server cannot be reached.
std::vector<AudioDevice> input_devices();

/// Stops any running capture, then opens `device` (the default input when absent) with
/// `buffer_frames` clamped to 32..8192. Waits for the engine at most `limit`.
Result<AudioInfo> start(std::optional<std::string> device, std::uint32_t buffer_frames,
                        std::chrono::milliseconds limit = std::chrono::seconds(15));
/// Stops the running capture, if any, and abandons a recording under way (a restart through
/// `start` keeps it); waits for the engine at most `limit`.
void stop(std::chrono::milliseconds limit = std::chrono::seconds(15));

void set_gain(float gain);
float gain();
void set_monitor(bool on);
float level();
void rec_start();
/// Ends the recording and writes it as a 16-bit stereo WAV file at `path`, which must lie below
/// the plugin root (HOME/korvane/plugins) after every symbolic link is resolved.
Result<void> rec_stop(const std::string& path);

/// The largest data length a WAV header can describe, in bytes (whole frames). Recording stops
/// with a logged message once the data reaches it. Tests lower it.
inline constexpr std::uint64_t kMaxWavData = (0xFFFFFFFFull - 36) / 4 * 4;
void set_max_recording_bytes(std::uint64_t bytes);
/// Bytes of PCM recorded so far.
std::uint64_t recording_bytes();
bool recording();
/// How many stream errors the engine has logged since the process began.
std::uint64_t stream_errors();

/// Where the level meter smoothing starts: level = min(peak,1)*0.4 + 0.6*level. Exposed for tests.
float next_level(float level, std::span<const float> interleaved, std::uint32_t channels, float gain);

/// 16-bit PCM of one sample: clamped to -1..1, times 32767, truncated; NaN gives 0.
std::int16_t to_pcm16(float sample);

}  // namespace korvane::audio
