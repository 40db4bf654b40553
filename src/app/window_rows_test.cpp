// The window, notification and web-address rows served through the real table, with a window
// host that records where the window was put.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <sstream>

#include "app/call_test_support.hpp"
#include "app/startup.hpp"
#include "base/proc.hpp"
#include "commands/test_env.hpp"

namespace korvane::app {
namespace {

using commands::Frame;
using namespace korvane::commands::testing;

class FakeWindow final : public ShellHost {
 public:
  void post_to_main(std::function<void()> fn) override { fn(); }
  void post_to_main_after(std::chrono::milliseconds, std::function<void()> fn) override { fn(); }
  void deliver_events(std::span<const Event>) override {}
  bool deliver_channel(WebviewId, std::uint64_t, std::span<const ChannelItem>) override { return true; }
  Result<commands::WindowPlacement> window_placement() override {
    if (!screen) return fail("no screen");
    return commands::WindowPlacement{frame, work_area};
  }
  Result<void> set_window_frame(const Frame& f) override {
    frame = f;
    ++moves;
    return ok();
  }
  Frame frame{40, 60, 700, 500};
  Frame work_area{0, 25, 900, 600};
  bool screen = true;
  int moves = 0;
};

class WindowRows : public TempHome {
 public:
  void SetUp() override {
    TempHome::SetUp();
    app_.attach_host(&window_);
  }
  void TearDown() override {
    app_.detach_host();
    TempHome::TearDown();
  }
  Reply call(const std::string& name, const std::string& args, Caller caller = {}) {
    return testing::call_row(table_, app_, Call{name, nlohmann::json::parse(args), std::move(caller)});
  }
  const CommandTable table_{command_rows()};
  AppHandle app_{std::make_shared<Runtime>(1, 2)};
  FakeWindow window_;
};

TEST_F(WindowRows, SnapPlacesTheWindowOnItsPartOfTheWorkArea) {
  struct Case {
    const char* mode;
    double x, width;
  };
  const Case cases[] = {{"leftHalf", 0, 450},  {"rightHalf", 450, 450}, {"left23", 0, 600},
                        {"right23", 300, 600}, {"max", 0, 900},         {"", 0, 900},
                        {"LeftHalf", 0, 900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(call("snap_window", nlohmann::json{{"mode", c.mode}}.dump()), Reply("null"));
    EXPECT_EQ(window_.frame, (Frame{c.x, 25, c.width, 600}));
  }
  // Values are kept as computed, not rounded to whole pixels.
  window_.work_area = Frame{10, 0, 1001, 700};
  ASSERT_EQ(call("snap_window", R"({"mode":"right23"})"), Reply("null"));
  EXPECT_DOUBLE_EQ(window_.frame.x, 10 + 1001.0 / 3);
  EXPECT_DOUBLE_EQ(window_.frame.width, 2002.0 / 3);
}

TEST_F(WindowRows, ToggleFillsTheWorkAreaAndGoesBackExactly) {
  // One process-wide memory: this test owns the sequence from an empty one.
  const Frame earlier{40, 60, 700, 500};
  window_.frame = earlier;
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), Reply("null"));
  EXPECT_EQ(window_.frame, window_.work_area);
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), Reply("null"));
  EXPECT_EQ(window_.frame, earlier);

  // Filling the area already (1 less each way counts; the memory is empty again): the default
  // frame, 100 right of and 100 above the area's lower-left corner, 1280 by 800, not fitted.
  window_.frame = Frame{5, 30, 899, 599};
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), Reply("null"));
  EXPECT_EQ(window_.frame, (Frame{100, 25 + 600 - 100 - 800, 1280, 800}));

  // 2 narrower does not count as filled: it is remembered and the window fills the area.
  window_.frame = Frame{0, 25, 898, 600};
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), Reply("null"));
  EXPECT_EQ(window_.frame, window_.work_area);
  // A snap in between leaves the memory alone.
  ASSERT_EQ(call("snap_window", R"({"mode":"max"})"), Reply("null"));
  ASSERT_EQ(call("toggle_maximize_no_anim", "{}"), Reply("null"));
  EXPECT_EQ(window_.frame, (Frame{0, 25, 898, 600}));
}

TEST_F(WindowRows, WindowRowsFailWithoutTouchingTheWindow) {
  window_.screen = false;
  EXPECT_EQ(call("snap_window", R"({"mode":"max"})"), Reply(std::unexpected(std::string("no screen"))));
  EXPECT_EQ(call("toggle_maximize_no_anim", "{}"), Reply(std::unexpected(std::string("no screen"))));
  window_.screen = true;
  Caller child{7, std::string(kBrowserLabel), false};
  EXPECT_EQ(call("toggle_maximize_no_anim", "{}", child),
            Reply(std::unexpected(std::string("invalid args `window` for command `toggle_maximize_no_anim`: the "
                                              "calling webview is not a webview window"))));
  EXPECT_EQ(call("snap_window", "{}"),
            Reply(std::unexpected(std::string(
                "invalid args `mode` for command `snap_window`: command snap_window missing required key mode"))));
  EXPECT_EQ(window_.moves, 0);
  app_.detach_host();
  EXPECT_EQ(call("snap_window", R"({"mode":"max"})"), Reply(std::unexpected(std::string("no ns_window"))));
}

TEST_F(WindowRows, OpenUrlTakesOnlyWebAddresses) {
  for (const char* url :
       {"HTTPS://example.com", "file:///tmp/a", "javascript:alert(1)", "", " https://x", "mailto:a@b"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(call("open_url", nlohmann::json{{"url", url}}.dump()),
              Reply(std::unexpected("invalid url: " + std::string(url))));
  }
}

// Polls for a file a child program writes; the child runs on its own, so there is no other cue.
std::string wait_for_file(const stdfs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

void write_script(const stdfs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  stdfs::permissions(path, stdfs::perms::owner_all);
}

TEST_F(WindowRows, OpenUrlHandsTheAddressToTheDesktopsDefaultHandler) {
  // The desktop's choice comes from mimeapps.list and the application's desktop file; the
  // system's own handlers are kept out of sight.
  const auto data = root_ / "data", config = root_ / "config", log = root_ / "opened.txt";
  stdfs::create_directories(data / "applications");
  stdfs::create_directories(config);
  write_script(root_ / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + log.string() + "\n");
  std::ofstream(data / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (root_ / "record.sh").string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n";
  ScopedEnv d("XDG_DATA_HOME", data.string()), c("XDG_CONFIG_HOME", config.string()),
      dirs("XDG_DATA_DIRS", (root_ / "none").string()), cdirs("XDG_CONFIG_DIRS", (root_ / "none").string());
  ASSERT_EQ(call("open_url", R"({"url":"https://example.com/a?b=c"})"), Reply("null"));
  EXPECT_EQ(wait_for_file(log), "https://example.com/a?b=c\n");
}

TEST_F(WindowRows, NotificationFallsBackToNotifySendWithTextAfterTheOptionsEnd) {
  // No session bus: the notification goes through the notify-send program found on PATH.
  const auto bin = root_ / "bin", log = root_ / "argv.txt";
  stdfs::create_directories(bin);
  write_script(bin / "notify-send", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> " + log.string() +
                                        "\necho >> " + log.string() + "\nexit 3\n");
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  // A refused notification (exit status 3) is not reported.
  ASSERT_EQ(call("notify_native", R"({"title":"-t \"q\\","body":"line1\nline2","sound":"Glass"})"), Reply("null"));
  EXPECT_EQ(wait_for_file(log),
            "[--app-name=Korvane][--hint=string:sound-name:message-new-instant][--][-t \"q\\][line1\nline2]\n");
  stdfs::remove(log);
  ASSERT_EQ(call("notify_native", R"({"title":"t","body":"b","sound":""})"), Reply("null"));
  EXPECT_EQ(wait_for_file(log), "[--app-name=Korvane][--][t][b]\n");

  ScopedEnv nothing("PATH", (root_ / "empty").string());
  const auto r = call("notify_native", R"({"title":"t","body":"b","sound":null})");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("notify-send: ")) << r.error();
}

TEST_F(WindowRows, NotificationGoesToTheSessionsNotificationService) {
  // A session bus of the test's own with a service that records what it is asked to show.
  const std::string recorder = std::string(KORVANE_BINARY_DIR) + "/tests/harness/korvane_notify_recorder";
  if (!proc::which("dbus-daemon") || !stdfs::exists(recorder)) GTEST_SKIP() << "needs dbus-daemon and " << recorder;
  const auto bus = root_ / "bus", log = root_ / "shown.jsonl";
  const std::string address = "unix:path=" + bus.string();
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", ("--address=" + address).c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && !stdfs::exists(bus); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address);
  // No notify-send to fall back on: what is recorded came over the bus.
  ScopedEnv path("PATH", (root_ / "empty").string());
  FILE* service = ::popen((recorder + " " + log.string()).c_str(), "r");
  ASSERT_NE(service, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, service), nullptr);
  EXPECT_STREQ(line, "ready\n");

  EXPECT_EQ(call("notify_native", R"({"title":"-proj \"x\"","body":"a\nb","sound":"Glass"})"), Reply("null"));
  EXPECT_EQ(call("notify_native", R"({"title":"t","body":"b"})"), Reply("null"));
  const std::string shown = wait_for_file(log);
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  ::pclose(service);
  std::vector<nlohmann::json> lines;
  std::istringstream in(shown + slurp(log).substr(shown.size()));
  for (std::string l; std::getline(in, l);) lines.push_back(nlohmann::json::parse(l));
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            nlohmann::json(
                {{"app", "Korvane"}, {"summary", "-proj \"x\""}, {"body", "a\nb"}, {"sound", "message-new-instant"}}));
}

}  // namespace
}  // namespace korvane::app
