// The audio commands through the real command table, with no audio server to be reached.
#include "app/audio_rows.hpp"

#include <gtest/gtest.h>

#include "app/call_test_support.hpp"
#include "app/startup.hpp"
#include "commands/test_env.hpp"

namespace korvane::app {
namespace {

using namespace korvane::commands::testing;

// Runs the full command table with PULSE_SERVER naming a socket that does not exist. Members are
// built in order, so the variable is set after the table and the runtime but before a test body
// makes its first call.
class AudioRows : public TempHome {
 public:
  // Waits for the answer whatever the row's run mode, so tests can treat main and pool rows alike.
  Reply call(const std::string& name, const std::string& args = "{}") {
    return testing::call_row(table_, app_, Call{name, nlohmann::json::parse(args), Caller{}});
  }
  const CommandTable table_{command_rows()};
  AppHandle app_{std::make_shared<Runtime>(1, 2)};
  ScopedEnv server_{"PULSE_SERVER", "unix:/nonexistent/korvane-audio-test"};
};

TEST_F(AudioRows, ServerCallsRunOffTheMainThread) {
  for (const std::string name : {"audio_input_devices", "audio_start", "audio_stop", "audio_rec_stop"})
    EXPECT_EQ(table_.find(name)->mode, RunMode::Pool) << name;
  for (const std::string name : {"audio_set_gain", "audio_set_monitor", "audio_level", "audio_rec_start"})
    EXPECT_EQ(table_.find(name)->mode, RunMode::Main) << name;
}

TEST_F(AudioRows, AnswersWithoutAServerAndRefusesBadArguments) {
  struct Case {
    std::string name, args;
    Reply want;
  };
  // The wanted error "?" stands for any argument error. The row with a null device is one of these
  // because bufferFrames is absent.
  const std::vector<Case> cases{
      {"audio_stop", "{}", "null"},
      {"audio_level", "{}", "0.0"},
      {"audio_input_devices", "{}", "[]"},
      {"audio_set_gain", R"({"gain":10})", "null"},
      {"audio_set_monitor", R"({"on":true})", "null"},
      {"audio_set_monitor", R"({"on":false})", "null"},
      {"audio_rec_start", "{}", "null"},
      {"audio_rec_stop", R"({"path":"/tmp/a.wav"})", std::unexpected("録音データが空です")},
      {"audio_start", R"({"device":null})", std::unexpected(std::string("?"))},
      {"audio_start", R"({"device":3,"bufferFrames":256})", std::unexpected(std::string("?"))},
      {"audio_set_gain", R"({"gain":"loud"})", std::unexpected(std::string("?"))},
      {"audio_set_monitor", "{}", std::unexpected(std::string("?"))},
      {"audio_rec_stop", "{}", std::unexpected(std::string("?"))},
  };
  // Cases run in the listed order, so audio_rec_stop follows audio_rec_start and, with no stream
  // running, finds an empty recording.
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    if (c.want || c.want.error() != "?") {
      EXPECT_EQ(r ? *r : r.error(), c.want ? *c.want : c.want.error()) << c.name << " " << c.args;
    } else {
      ASSERT_FALSE(r) << c.name << " " << c.args;
      EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
    }
  }
  // These arguments are valid, as device may be left out, so the call gets past decoding and must
  // fail at the server instead.
  auto started = call("audio_start", R"({"bufferFrames":256})");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("audio server: ")) << started.error();
}

}  // namespace
}  // namespace korvane::app
