// Rows of the audio commands. The ones that talk to the audio server (the device list, start,
// stop) and the recording's end (which waits and writes a file) run on the blocking pool, so a
// slow or hung server never holds the window; the rest only touch the engine's shared state.
#include "app/audio_rows.hpp"

#include "audio/engine.hpp"

namespace korvane::app {

namespace {

struct AudioStart {
  std::optional<std::string> device;
  std::uint32_t buffer_frames = 0;
};

}  // namespace

void add_audio_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"audio_input_devices", RunMode::Pool,
                  [](const Args&) -> Reply { return audio::to_json(audio::input_devices()); }});
  rows.push_back(with_args("audio_start", RunMode::Pool,
                           Params<AudioStart>()
                               .optional("device", &AudioStart::device, decode::text)
                               .required("bufferFrames", &AudioStart::buffer_frames, decode::u32),
                           [](const Args&, AudioStart& p) -> Reply {
                             auto info = audio::start(std::move(p.device), p.buffer_frames);
                             if (!info) return std::unexpected(info.error());
                             return audio::to_json(*info);
                           }));
  rows.push_back({"audio_stop", RunMode::Pool, [](const Args&) -> Reply {
                    audio::stop();
                    return json_null();
                  }});
  rows.push_back(with_args("audio_set_gain", RunMode::Main, arg<float>("gain", decode::f32),
                           [](const Args&, Arg<float>& gain) -> Reply {
                             audio::set_gain(gain.value);
                             return json_null();
                           }));
  rows.push_back(with_args("audio_set_monitor", RunMode::Main, arg<bool>("on", decode::boolean),
                           [](const Args&, Arg<bool>& on) -> Reply {
                             audio::set_monitor(on.value);
                             return json_null();
                           }));
  rows.push_back(
      {"audio_level", RunMode::Main, [](const Args&) -> Reply { return audio::level_json(audio::level()); }});
  rows.push_back({"audio_rec_start", RunMode::Main, [](const Args&) -> Reply {
                    audio::rec_start();
                    return json_null();
                  }});
  rows.push_back(with_args("audio_rec_stop", RunMode::Pool, text_arg("path"), [](const Args&, TextArg& path) -> Reply {
    if (auto r = audio::rec_stop(path.value); !r) return std::unexpected(r.error());
    return json_null();
  }));
}

}  // namespace korvane::app
