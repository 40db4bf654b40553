// Rows of the audio commands. The ones that talk to the audio server (the device list, start,
// stop) and the recording's end (which waits and writes a file) run on the blocking pool, so a
// slow or hung server never holds the window; the rest only touch the engine's shared state.
#include "app/audio_rows.hpp"

#include "audio/engine.hpp"

namespace korvane::app {

void add_audio_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"audio_input_devices", RunMode::Pool,
                  [](const Args&) -> Reply { return audio::to_json(audio::input_devices()); }});
  rows.push_back({"audio_start", RunMode::Pool, [](const Args& a) -> Reply {
                    auto device = a.opt_text("device");
                    if (!device) return std::unexpected(device.error());
                    auto frames = a.u32("bufferFrames");
                    if (!frames) return std::unexpected(frames.error());
                    auto info = audio::start(std::move(*device), *frames);
                    if (!info) return std::unexpected(info.error());
                    return audio::to_json(*info);
                  }});
  rows.push_back({"audio_stop", RunMode::Pool, [](const Args&) -> Reply {
                    audio::stop();
                    return json_null();
                  }});
  rows.push_back({"audio_set_gain", RunMode::Main, [](const Args& a) -> Reply {
                    auto gain = a.f32("gain");
                    if (!gain) return std::unexpected(gain.error());
                    audio::set_gain(*gain);
                    return json_null();
                  }});
  rows.push_back({"audio_set_monitor", RunMode::Main, [](const Args& a) -> Reply {
                    auto on = a.boolean("on");
                    if (!on) return std::unexpected(on.error());
                    audio::set_monitor(*on);
                    return json_null();
                  }});
  rows.push_back(
      {"audio_level", RunMode::Main, [](const Args&) -> Reply { return audio::level_json(audio::level()); }});
  rows.push_back({"audio_rec_start", RunMode::Main, [](const Args&) -> Reply {
                    audio::rec_start();
                    return json_null();
                  }});
  rows.push_back({"audio_rec_stop", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    if (auto r = audio::rec_stop(*path); !r) return std::unexpected(r.error());
                    return json_null();
                  }});
}

}  // namespace korvane::app
