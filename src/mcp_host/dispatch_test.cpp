/*
 * Posts request bodies to a listener running inside the test process and compares the reply text,
 * the emitted events and the files left behind. The fixture gives each test a folder, a recording
 * app and a listener, and call() makes one round trip through them. Because the handlers run in
 * this process, the tests steer them with environment variables and with the app's fail_emit
 * switch. One test decodes and dispatches on its own thread instead, to walk the whole method
 * table, and the picture test needs an X server of its own.
 */
#include "mcp_host/dispatch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/fs.hpp"
#include "desktop/capture.hpp"
#include "desktop/test_support.hpp"
#include "mcp_host/request_cases.hpp"
#include "mcp_host/server.hpp"
#include "mcp_host/test_http.hpp"
#include "test_support/env.hpp"

namespace korvane::mcp_host {
namespace {

using testing::body_of;
using testing::post;
using testing::roundtrip;

// Records every event; fails them all when told to, as a shell whose window went away would.
class RecordingApp : public HostApp {
 public:
  // Joins the event's name and its payload into one string, so a single comparison checks both. A
  // refused event is not recorded.
  Result<void> emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mu_);
    if (fail_emit) return fail("window gone");
    events.push_back(std::string(event) + " " + json::to_string(payload));
    return ok();
  }
  // Ignores the caller and lists no sessions, in line with the methods below, which refuse the ids
  // they are given.
  json::Value list_sessions(const std::optional<std::string>&) override { return {{"sessions", json::Value::array()}}; }
  Result<json::Value> read_session(const std::string& id) override { return fail("そのセッションは居ません: " + id); }
  Result<json::Value> send_to_session(const std::string& id, const std::string&, bool,
                                      const std::optional<std::string>&) override {
    return fail("そのセッションは居ません: " + id);
  }
  // Answers at once instead of waiting, which keeps the walk over all methods from blocking.
  Result<json::Value> wait_for_session(const std::string& id, std::uint64_t) override {
    return fail("そのセッションは居ません: " + id);
  }
  // "caller" is the one id with a folder; another id gives nullopt, which a spawn event must show
  // as a null cwd.
  std::optional<std::string> session_cwd(const std::string& id) override {
    if (id == "caller") return "/work/caller";
    return std::nullopt;
  }

  // Held by emit(), which the listener's side calls. The tests touch the fields directly, before a
  // call or after its reply has arrived.
  std::mutex mu_;
  // Set by a test before its call; while true, emit() returns "window gone".
  bool fail_emit = false;
  // In order of arrival, as "name payload"; tests that make several calls clear it in between.
  std::vector<std::string> events;
};

// gtest builds a new fixture object for each test, so events and fail_emit do not carry over from
// one test to the next.
class HostDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the name, so TearDown removes the folder.
    dir_ = std::filesystem::temp_directory_path() / ("korvane-dispatch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    app_ = std::make_shared<RecordingApp>();
    // The folder is made first because the listener is given a path inside it. If the start fails,
    // the fatal assertion in SetUp makes gtest skip the test body, so an unset endpoint is not
    // used.
    auto started = start_listener(request_handler(app_), dir_ / "socket-info.json");
    ASSERT_TRUE(started);
    endpoint_ = *started;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns just the body of the HTTP answer; a test that also checks the status line uses
  // roundtrip() itself.
  std::string call(const std::string& body) { return body_of(roundtrip(endpoint_.port, post(endpoint_.token, body))); }

  std::filesystem::path dir_;
  std::shared_ptr<RecordingApp> app_;
  Endpoint endpoint_;
};

// Replies and events are compared as text, so the order of keys counts: "ok" comes before "data",
// and the keys of an event's payload are in alphabetical order.
TEST_F(HostDispatch, InterfaceMethodsEmitOneEventAndAnswer) {
  struct Case {
    const char* name;
    const char* body;
    const char* reply;
    const char* event;  // "" when none is emitted
  } cases[] = {
      {"ping with any accepted form", R"(["ping",null])", R"({"ok":true,"data":{"pong":true}})", ""},
      {"open_markdown without caller", R"({"method":"open_markdown","params":{"path":"/a b.md"}})", R"({"ok":true})",
       R"(mcp://open-markdown {"path":"/a b.md","sessionId":null})"},
      {"open_markdown from a session", R"({"method":"open_markdown","params":{"path":"r.md","session_id":"s"}})",
       R"({"ok":true})", R"(mcp://open-markdown {"path":"r.md","sessionId":"s"})"},
      {"open_dev_preview without layout", R"({"method":"open_dev_preview","params":{"url":"u","session_id":"s"}})",
       R"({"ok":true})", R"(mcp://open-dev-preview {"layout":null,"sessionId":"s","url":"u"})"},
      {"session_spawn with nothing", R"({"method":"session_spawn","params":{}})",
       R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})",
       R"(mcp://spawn-session {"agent":null,"codexFullAccess":null,"cwd":null,"label":null,"spawnedBy":null})"},
      {"session_spawn inherits the caller's folder",
       R"({"method":"session_spawn","params":{"session_id":"caller","agent":"codex","codex_full_access":false}})",
       R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})",
       R"(mcp://spawn-session {"agent":"codex","codexFullAccess":false,"cwd":"/work/caller","label":null,"spawnedBy":"caller"})"},
      {"session_spawn with an unknown caller", R"({"method":"session_spawn","params":{"session_id":"zzz"}})",
       R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})",
       R"(mcp://spawn-session {"agent":null,"codexFullAccess":null,"cwd":null,"label":null,"spawnedBy":"zzz"})"},
      {"session_spawn with cwd given, even empty",
       R"({"method":"session_spawn","params":{"cwd":"","session_id":"caller","label":"L"}})",
       R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})",
       R"(mcp://spawn-session {"agent":null,"codexFullAccess":null,"cwd":"","label":"L","spawnedBy":"caller"})"},
      {"session_kill of the caller's own session", R"({"method":"session_kill","params":{"id":"a","session_id":"a"}})",
       R"({"ok":false,"error":"自分自身は kill できません"})", ""},
      {"session_kill of another (letter case differs)",
       R"({"method":"session_kill","params":{"id":"a","session_id":"A"}})",
       R"({"ok":true,"data":{"id":"a","killed":true}})", R"(mcp://kill-session {"id":"a"})"},
      {"session_kill without caller", R"({"method":"session_kill","params":{"id":"nobody"}})",
       R"({"ok":true,"data":{"id":"nobody","killed":true}})", R"(mcp://kill-session {"id":"nobody"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one app, so what the previous case recorded must go first.
    app_->events.clear();
    EXPECT_EQ(call(c.body), c.reply);
    // Comparing the whole list also catches an event emitted twice. The handler emits before it
    // replies, so the list is complete once call() returns.
    if (*c.event) EXPECT_EQ(app_->events, std::vector<std::string>{c.event});
    else EXPECT_TRUE(app_->events.empty());
  }
}

TEST_F(HostDispatch, DesktopMethodsAnswerTheOperationsErrorUnchanged) {
  // Without a display every desktop operation fails with its own text; the host adds nothing.
  const char* old = std::getenv("DISPLAY");
  // Copied before unsetenv(), after which the pointer from getenv() may no longer be valid.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("DISPLAY");
  // Capturing operations fail at the monitor list and input operations at opening the device,
  // hence two texts. The picture methods reach theirs only after the private folder was obtained.
  const std::string no_monitor = "モニタ一覧の取得に失敗: cannot open display: DISPLAY is not set";
  const std::string no_input = "XTest 初期化失敗(アクセシビリティ権限?): cannot open display: DISPLAY is not set";
  struct Case {
    const char* body;
    std::string error;
  } cases[] = {
      {R"({"method":"screenshot"})", no_monitor},
      {R"({"method":"screen_ocr"})", no_monitor},
      {R"({"method":"screen_find_text","params":{"query":"x"}})", no_monitor},
      {R"({"method":"click","params":{"x":-5,"y":99999}})", no_input},
      {R"({"method":"drag","params":{"x1":1,"y1":2,"x2":3,"y2":4,"button":null}})", no_input},
      {R"({"method":"type_text","params":{"text":""}})", no_input},
      {R"({"method":"key_combo","params":{"combo":"cmd+c"}})", no_input},
      {R"({"method":"scroll","params":{"x":0,"y":0,"dx":0,"dy":-3}})", no_input},
  };
  // The click at (-5, 99999) and the empty type_text still report the display, so opening it comes
  // before a look at the arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The expected reply is built with the writer so that the error text is escaped as JSON.
    EXPECT_EQ(call(c.body), json::ObjectWriter().add("ok", false).add("error", c.error).compact());
  }
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
}

// A handler that asks for a parameter its tool does not declare (a misspelt name, another type)
// throws. Each runs once with every parameter given; without a display, a notification program
// or a session, every one answers at once.
TEST_F(HostDispatch, EveryHandlerReadsOnlyItsToolsParameters) {
  // Without a display the clicks, keys and captures end at opening it, so the run does not act on
  // the screen of whoever starts the tests.
  korvane::testing::ScopedEnv display("DISPLAY", std::nullopt);
  // The folder holds no notify-send, so notify has nothing to start.
  korvane::testing::ScopedEnv path("PATH", dir_.string());
  // Points into the test's folder, so what a handler looks for under HOME is not the user's own.
  korvane::testing::ScopedEnv home("HOME", (dir_ / "home").string());
  // Walks the table itself, so a row added later is covered without a change here.
  for (const Method& m : methods()) {
    SCOPED_TRACE(m.name);
    // "ping" is a method but not a tool, so it finds none and takes null parameters.
    const auto* tool = mcp_tools::find_tool(m.name);
    // A method without parameters takes null.
    json::Value params = tool && !tool->params.empty() ? testing::sample_arguments(*tool) : json::Value();
    // Added separately for the rows marked as reading it. Where params is still null, indexing it
    // with a key turns it into an object.
    if (m.caller == Caller::Read) params["session_id"] = "caller";
    // The request goes through the real decoder, so a handler sees its parameters just as it would
    // for a posted body.
    const auto r = decode_request(json::to_string(json::Value{{"method", m.name}, {"params", params}}));
    ASSERT_TRUE(r) << r.error();
    // Called directly rather than over HTTP, so an exception arrives on this thread, where the
    // macro can see it. The reply itself does not matter: many are failures here.
    EXPECT_NO_THROW((void)dispatch(*app_, *r));
  }
}

// Both methods prepare data for their success reply; the exact comparison shows that none of it
// gets into the failure.
TEST_F(HostDispatch, FailedEmitsAreTheShellsError) {
  app_->fail_emit = true;
  for (const char* body :
       {R"({"method":"session_spawn","params":{}})", R"({"method":"session_kill","params":{"id":"x"}})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(call(body), R"({"ok":false,"error":"window gone"})");
  }
}

TEST_F(HostDispatch, UndecodableBodiesAreRefusedOverHttp) {
  // The table also holds bodies that decode well; those are skipped.
  for (const auto& c : testing::kDecodeCases) {
    if (c.ok) continue;
    SCOPED_TRACE(c.body);
    // The token is the right one, so the refusal comes from the body. The whole answer is
    // compared, which checks the 400 status as well as the "parse: " prefix.
    const std::string reply = roundtrip(endpoint_.port, post(endpoint_.token, c.body));
    EXPECT_EQ(reply,
              testing::reply(400, "Bad Request",
                             json::ObjectWriter().add("ok", false).add("error", "parse: " + c.expected).compact()));
  }
}

TEST_F(HostDispatch, NotifyShowsTheTextsAsArgumentsAndAlwaysSucceeds) {
  // A stand-in notify-send on PATH that records its arguments one per line.
  const auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  const auto log = dir_ / "argv.log";
  {
    std::ofstream script(bin / "notify-send");
    // printf with %s writes the arguments without reading their backslashes. The exit code 3 makes
    // the program fail, which must not show in the reply.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << "'\nexit 3\n";
  }
  ::chmod((bin / "notify-send").c_str(), 0755);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  const std::string reply = call(R"({"method":"notify","params":{"title":"-t \"q\" \\ x","body":"line1\nline2"}})");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(reply, R"({"ok":true})");
  // Four arguments give five lines, because the body spans two. The "--" ahead of the title keeps
  // its leading -t from being taken as an option. The log can be read now because notify waits for
  // the program before it replies.
  EXPECT_EQ(*fs::read_file(log), "--app-name=korvane\n--\n-t \"q\" \\ x\nline1\nline2\n");
  // The event goes out although the program failed, and carries both texts unchanged.
  EXPECT_EQ(app_->events, std::vector<std::string>{R"(mcp://notify {"body":"line1\nline2","title":"-t \"q\" \\ x"})"});

  // Without the program, and with a failing emit, the answer is the same.
  app_->events.clear();
  // Now both halves fail: emit() refuses, and PATH names the parent of bin, where no notify-send
  // lies.
  app_->fail_emit = true;
  ::setenv("PATH", dir_.c_str(), 1);
  const std::string without = call(R"({"method":"notify","params":{"title":"t","body":"b"}})");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(without, R"({"ok":true})");
}

}  // namespace
}  // namespace korvane::mcp_host

namespace korvane::mcp_host {
namespace {

using PictureEnv = korvane::testing::ScopedEnv;

// A file that cannot be opened reads as "", so a comparison with "keep" fails instead of throwing.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The desktop methods wrote their pictures under fixed names straight in the shared temporary
// folder, where another user can plant a link first (korvane then writes where it points) or read
// the screen. They now go into a folder private to the user and the process, which the replies
// name; a link planted in the shared folder is never reached, and one inside the private folder
// is replaced, not written through.
TEST_F(HostDispatch, DesktopPicturesGoIntoThePrivateFolderAndFollowNoLink) {
  // A server of the test's own, so the captures show neither the user's screen nor depend on its
  // size.
  desktop::testing::Xvfb x("640x480x24");
  KORVANE_NEED_XVFB(x);
  // Plays the shared temporary folder: TMPDIR names it, and XDG_RUNTIME_DIR is removed so that it
  // offers no other place.
  const std::filesystem::path shared = dir_ / "shared";
  std::filesystem::create_directories(shared);
  PictureEnv tmp("TMPDIR", shared.string());
  PictureEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  PictureEnv home("HOME", (dir_ / "home").string());
  PictureEnv scale("KORVANE_SCREEN_SCALE", "1");
  const std::string helper = (dir_ / "ocr").string();
  // The helper prints one fixed line, "保存", whatever the picture shows; the search below asks for
  // that text. The unnamed stream is closed at the end of the statement, so the script is complete
  // before it runs.
  std::ofstream(helper)
      << "#!/bin/sh\nprintf '{\"r\":{\"height\":480,\"lines\":[{\"text\":\"保存\",\"x\":0,\"y\":0,\"w\":10,"
         "\"h\":10}],\"width\":640}}'\n";
  // The script needs the execute bit to be started as a program.
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  PictureEnv ocr("KORVANE_OCR_BIN", helper);
  const char* names[] = {"korvane_screenshot.png", "korvane_screen_ocr.png", "korvane_screen_find.png",
                         "korvane_screen_learn.png"};
  // Plants a link under each picture name, leading to a file that says "keep". Writing through a
  // link would change that file, and replacing the link would remove it; both are checked below.
  for (const char* name : names) {
    std::ofstream(shared / ("victim-" + std::string(name))) << "keep";
    std::filesystem::create_symlink(shared / ("victim-" + std::string(name)), shared / name);
  }

  // Returns the reply's data, or null after recording a failure. It uses ADD_FAILURE because
  // gtest's fatal assertions work only in functions returning void; the caller's comparison then
  // fails on the null too.
  const auto data = [&](const std::string& body) {
    auto reply = json::parse(call(body));
    EXPECT_TRUE(reply) << body;
    if (!reply || (*reply)["ok"] != true) {
      ADD_FAILURE() << body << " -> " << (reply ? json::to_string(*reply) : "");
      return json::Value();
    }
    return (*reply)["data"];
  };
  const auto shot = data(R"({"method":"screenshot"})");
  // Asked in the same process as the handlers, so it names the folder they use.
  const auto folder = desktop::private_folder();
  ASSERT_TRUE(folder) << folder.error();
  const std::filesystem::path mine(*folder);
  EXPECT_NE(mine, shared);
  struct stat st {};
  // lstat() looks at the entry itself; stat() would follow a link and report the folder behind it.
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 0700 lets nobody but the owner list the folder or enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(shot["path"], (mine / "korvane_screenshot.png").string());
  EXPECT_EQ(data(R"({"method":"screen_ocr"})")["image"], (mine / "korvane_screen_ocr.png").string());
  EXPECT_EQ(data(R"({"method":"screen_find_text","params":{"query":"保存"}})")["image"],
            (mine / "korvane_screen_find.png").string());
  // Learning has to come before the next call, which looks for the template "b" stored here.
  EXPECT_EQ(data(R"({"method":"screen_learn","params":{"name":"b","x":0,"y":0,"w":10,"h":10}})")["learned"], "b");
  EXPECT_EQ(data(R"({"method":"screen_find_learned","params":{"name":"b"}})")["name"], "b");
  // The four names belong to four of the calls above, so a picture missing from the private folder
  // fails at the lstat() below.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_symlink(shared / name)) << "the shared folder's entry was touched";
    EXPECT_EQ(file_text(shared / ("victim-" + std::string(name))), "keep");
    ASSERT_EQ(::lstat((mine / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The pictures are readable by their owner alone, besides the folder being closed to others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // A link inside the private folder (which only this user can make) is replaced, not followed.
  const std::filesystem::path victim = dir_ / "victim-inside";
  std::ofstream(victim) << "keep";
  // The earlier picture must go first, since create_symlink() fails when the name is taken.
  std::filesystem::remove(mine / "korvane_screenshot.png");
  std::filesystem::create_symlink(victim, mine / "korvane_screenshot.png");
  EXPECT_EQ(data(R"({"method":"screenshot"})")["path"], (mine / "korvane_screenshot.png").string());
  // Together with the next check this shows that the entry was swapped for a new file while the
  // link's target kept its text.
  EXPECT_FALSE(std::filesystem::is_symlink(mine / "korvane_screenshot.png"));
  EXPECT_EQ(file_text(victim), "keep");
}

}  // namespace
}  // namespace korvane::mcp_host
