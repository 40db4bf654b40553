/*
 * Checks how a named call travels from the dispatcher to a row's body and back: the row is found
 * by exact name, its arguments are read from the payload, and the body's JSON text or refusal
 * reaches the answer callback. Most tests send calls to echoing probe rows through a small helper
 * that records the answer before it returns, which works only for rows that answer during
 * dispatch. The rows that answer from another thread get their own test with a lock, a condition
 * variable and a real runtime. The last tests cover declared parameter lists and one row of the
 * application's own table.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/startup.hpp"
#include "session/protocol.hpp"

namespace korvane::app {
namespace {

using nlohmann::json;

// Rows shaped like the table's own commands (their keys and kinds), with bodies that echo what
// they read, so that a test sees exactly what the dispatcher handed to a body.
std::vector<CommandRow> probe_rows() {
  // Each body reads its keys one after another and returns at the first failure, so the refusal
  // names the earliest key in reading order. The cases with several bad or missing keys rely on
  // that order.
  std::vector<CommandRow> rows;
  rows.push_back({"git_checkout", RunMode::Main, [](const Args& a) -> Reply {
                    auto cwd = a.text("cwd");
                    if (!cwd) return std::unexpected(cwd.error());
                    auto branch = a.text("branch");
                    if (!branch) return std::unexpected(branch.error());
                    // Neither element is itself a two-element array, so the JSON library's brace
                    // rule builds an array here, not an object: "/r" and "main" give
                    // ["/r","main"].
                    return json_text(json{*cwd, *branch});
                  }});
  // The id is echoed through `to_string`, so the expected text shows the parsed value's own
  // spelling: an id sent in upper case comes back in lower case.
  rows.push_back({"session_resize", RunMode::Main, [](const Args& a) -> Reply {
                    auto id = a.uuid("id");
                    if (!id) return std::unexpected(id.error());
                    auto cols = a.u16("cols");
                    if (!cols) return std::unexpected(cols.error());
                    auto rows_ = a.u16("rows");
                    if (!rows_) return std::unexpected(rows_.error());
                    return json_text(json{id->to_string(), *cols, *rows_});
                  }});
  rows.push_back({"history_sessions", RunMode::Main, [](const Args& a) -> Reply {
                    auto cwds = a.text_list("cwds");
                    if (!cwds) return std::unexpected(cwds.error());
                    auto limit = a.opt_count("limit");
                    if (!limit) return std::unexpected(limit.error());
                    // The count is doubly wrapped: the outer result tells a refusal from a
                    // successful read, the inner optional tells a number from absent or null. Both
                    // empty forms are echoed as null, so {"cwds":["/a"]} gives [["/a"],null].
                    return json_text(json{*cwds, *limit ? json(**limit) : json(nullptr)});
                  }});
  rows.push_back({"audio_set_gain", RunMode::Main, [](const Args& a) -> Reply {
                    auto gain = a.f32("gain");
                    if (!gain) return std::unexpected(gain.error());
                    // Widening to double loses nothing, and a floating-point JSON value keeps its
                    // fraction when printed, so an integer 2 sent by the page is echoed as 2.0.
                    return json_text(json(static_cast<double>(*gain)));
                  }});
  rows.push_back({"plugin_ensure_workspace", RunMode::Main, [](const Args& a) -> Reply {
                    auto id = a.text("pluginId");
                    if (!id) return std::unexpected(id.error());
                    auto templates = a.text_map("templates");
                    if (!templates) return std::unexpected(templates.error());
                    return json_text(json(*templates));
                  }});
  // The window check comes before the key, so a caller outside a plain window is refused even when
  // `mode` is valid.
  rows.push_back({"snap_window", RunMode::Main, [](const Args& a) -> Reply {
                    auto w = a.window();
                    if (!w) return std::unexpected(w.error());
                    auto mode = a.text("mode");
                    if (!mode) return std::unexpected(mode.error());
                    return json_string(*mode);
                  }});
  // Reads nothing from its arguments, so it succeeds with extra keys and even with a byte body.
  rows.push_back({"master_workspace_path", RunMode::Main, [](const Args&) -> Reply { return json_string("/m"); }});
  rows.push_back({"session_attach", RunMode::Main, [](const Args& a) -> Reply {
                    auto ch = a.channel("onOutput");
                    if (!ch) return std::unexpected(ch.error());
                    // Echoes the webview the channel was bound to next to the channel's id: caller
                    // webview 1 with {"__channel": 9} gives [1,9].
                    return json_text(json{(*ch)->webview(), (*ch)->id()});
                  }});
  return rows;
}

// The reply starts as an error, so an unanswered call can't pass for a success; `called` tells
// that state apart from a real refusal.
struct Answered {
  bool called = false;
  Reply reply = std::unexpected(std::string("unanswered"));
};

// Runs one call and returns what was answered. The callback writes into a local by reference, so
// use this only with rows that answer before dispatch returns: Main rows, or Later rows whose body
// answers on the spot. A Pool or Task row could write to `out` after it is gone.
Answered call(const CommandTable& table, const AppHandle& app, std::string name, Payload payload, Caller caller = {}) {
  Answered out;
  Call c{std::move(name), std::move(payload), std::move(caller)};
  auto d = dispatch_command(table, app, std::move(c), [&](Reply r) {
    out.called = true;
    out.reply = std::move(r);
  });
  if (d == Dispatch::NotHandled) EXPECT_FALSE(out.called) << "a call that is not handled must stay unanswered";
  return out;
}

TEST(Dispatch, ReadsArgumentsByTheirKindsAndRefusesWithTheTexts) {
  const CommandTable table(probe_rows());
  AppHandle app;
  const std::string id = "0b7c5f3e-3d7a-4c8e-9a51-2f6f1f0e8d11";
  // One case: `want` holds either the exact JSON text of the value or the whole refusal text, and
  // which of the two it holds decides the branch taken in the loop below.
  struct Row {
    const char* name;
    const char* command;
    std::string args;
    Result<std::string> want;
  };
  // The integer cases separate range from type: 65535 is the largest u16 and passes, 70000 and -1
  // are refused as invalid values, while 80.5 is refused as an invalid type. Optional counts
  // accept absent and null alike but still refuse -3.
  const Row rows[] = {
      {"all keys present", "git_checkout", R"({"cwd":"/r","branch":"main"})", R"(["/r","main"])"},
      {"first key missing is the one named", "git_checkout", "{}",
       std::unexpected("invalid args `cwd` for command `git_checkout`: command git_checkout missing required key cwd")},
      {"null for a required text", "git_checkout", R"({"cwd":"/r","branch":null})",
       std::unexpected("invalid args `branch` for command `git_checkout`: invalid type: null, expected a string")},
      {"snake_case key counts as missing", "git_checkout", R"({"cwd":"/r","Branch":"x"})",
       std::unexpected(
           "invalid args `branch` for command `git_checkout`: command git_checkout missing required key branch")},
      {"extra keys are ignored", "git_checkout", R"({"cwd":"/r","branch":"b","other":1})", R"(["/r","b"])"},
      {"u16 upper bound", "session_resize", R"({"id":")" + id + R"(","cols":65535,"rows":0})",
       "[\"" + id + "\",65535,0]"},
      {"u16 too large", "session_resize", R"({"id":")" + id + R"(","cols":70000,"rows":1})",
       std::unexpected(
           "invalid args `cols` for command `session_resize`: invalid value: integer `70000`, expected u16")},
      {"u16 negative", "session_resize", R"({"id":")" + id + R"(","cols":-1,"rows":1})",
       std::unexpected("invalid args `cols` for command `session_resize`: invalid value: integer `-1`, expected u16")},
      {"u16 fraction", "session_resize", R"({"id":")" + id + R"(","cols":80.5,"rows":1})",
       std::unexpected(
           "invalid args `cols` for command `session_resize`: invalid type: floating point `80.5`, expected u16")},
      {"upper-case UUID names the same id", "session_resize",
       R"({"id":"0B7C5F3E-3D7A-4C8E-9A51-2F6F1F0E8D11","cols":1,"rows":2})", "[\"" + id + "\",1,2]"},
      {"optional count absent", "history_sessions", R"({"cwds":["/a"]})", R"([["/a"],null])"},
      {"optional count null", "history_sessions", R"({"cwds":[],"limit":null})", R"([[],null])"},
      {"optional count negative", "history_sessions", R"({"cwds":[],"limit":-3})",
       std::unexpected(
           "invalid args `limit` for command `history_sessions`: invalid value: integer `-3`, expected u64")},
      {"text list with a number", "history_sessions", R"({"cwds":["/a",7]})",
       std::unexpected(
           "invalid args `cwds` for command `history_sessions`: invalid type: integer `7`, expected a string")},
      {"f32 from an integer", "audio_set_gain", R"({"gain":2})", "2.0"},
      {"f32 from a string", "audio_set_gain", R"({"gain":"2"})",
       std::unexpected("invalid args `gain` for command `audio_set_gain`: invalid type: string \"2\", expected f32")},
      {"text map", "plugin_ensure_workspace", R"({"pluginId":"p","templates":{"a":"x"}})", R"({"a":"x"})"},
      {"text map with a number value", "plugin_ensure_workspace", R"({"pluginId":"p","templates":{"a":1}})",
       std::unexpected("invalid args `templates` for command `plugin_ensure_workspace`: invalid type: integer `1`, "
                       "expected a string")},
      {"a command without keys ignores arguments", "master_workspace_path", R"({"x":1})", R"("/m")"},
      {"channel reference", "session_attach", R"({"onOutput":{"__channel":9}})", "[1,9]"},
      {"channel in another form", "session_attach", R"({"onOutput":"__CHANNEL__:9"})",
       std::unexpected(
           "invalid args `onOutput` for command `session_attach`: invalid channel value `\"__CHANNEL__:9\"`, "
           "expected an object {\"__channel\": ID} made by the shell's Channel")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The caller's webview is 1, which is where the first number of the expected [1,9] in the
    // channel case comes from.
    auto got = call(table, app, row.command, json::parse(row.args), Caller{1, "main", true});
    ASSERT_TRUE(got.called);
    if (row.want) {
      // Must stop the test on failure, because the next line dereferences the reply; the streamed
      // error shows why a value was not produced.
      ASSERT_TRUE(got.reply.has_value()) << got.reply.error();
      EXPECT_EQ(*got.reply, *row.want);
    } else {
      ASSERT_FALSE(got.reply.has_value()) << *got.reply;
      EXPECT_EQ(got.reply.error(), row.want.error());
    }
  }
}

// Only the prefix built by the argument reader is compared in full. The reason after it belongs to
// the UUID reader, so the test asks just that it mentions UUID and leaves its wording free to
// change.
TEST(Dispatch, UuidRefusalComesFromTheUuidReader) {
  const CommandTable table(probe_rows());
  AppHandle app;
  auto got = call(table, app, "session_resize", json::parse(R"({"id":"not-a-uuid","cols":1,"rows":1})"));
  ASSERT_TRUE(got.called);
  ASSERT_FALSE(got.reply);
  EXPECT_TRUE(got.reply.error().starts_with("invalid args `id` for command `session_resize`: ")) << got.reply.error();
  EXPECT_NE(got.reply.error().find("UUID"), std::string::npos) << got.reply.error();
}

TEST(Dispatch, NamesAreExactAndUnknownNamesAreNotHandled) {
  const CommandTable table(probe_rows());
  AppHandle app;
  // Near misses of a real name: other letter case, a trailing and a leading space, and a bare
  // prefix. They are followed by a plugin-style name and the empty name, neither of which has a
  // row.
  for (const char* name : {"Git_checkout", "git_checkout ", " git_checkout", "git_check", "plugin:app|version", ""}) {
    SCOPED_TRACE(name);
    bool answered = false;
    // Calls the dispatcher directly instead of through the helper, because the returned status is
    // itself under test here.
    auto d = dispatch_command(table, app, Call{name, json::object(), {}}, [&](Reply) { answered = true; });
    EXPECT_EQ(d, Dispatch::NotHandled);
    EXPECT_FALSE(answered);
  }
  // The dispatcher leaves an unknown name unanswered, so the not-found text is made by a separate
  // function that the caller of dispatch can use.
  EXPECT_EQ(command_not_found("git_check"), "command git_check not found");
}

// A byte body has no members to look up, so the refusal comes at the first key a body asks for,
// with a reason different from that of a missing key. A row that asks for no key still runs.
TEST(Dispatch, ByteBodyRefusesKeyedArgumentsOnly) {
  const CommandTable table(probe_rows());
  AppHandle app;
  auto keyed = call(table, app, "git_checkout", RawBody{"abc"});
  ASSERT_FALSE(keyed.reply);
  EXPECT_EQ(keyed.reply.error(),
            "invalid args `cwd` for command `git_checkout`: command git_checkout expected a value for key cwd but "
            "the IPC call used a bytes payload");
  auto keyless = call(table, app, "master_workspace_path", RawBody{"abc"});
  ASSERT_TRUE(keyless.reply);
  EXPECT_EQ(*keyless.reply, R"("/m")");
}

TEST(Dispatch, CallingWindowMustBeAPlainWebviewWindow) {
  const CommandTable table(probe_rows());
  AppHandle app;
  auto plain = call(table, app, "snap_window", json::parse(R"({"mode":"left"})"), Caller{1, "main", true});
  ASSERT_TRUE(plain.reply);
  // The text names `window` as if it were an argument, though the page sends no such key: the
  // check on the caller reports in the same form as a key that can't be read.
  const std::string refused =
      "invalid args `window` for command `snap_window`: the calling webview is not a webview window";
  // Same webview and label as the accepted call; only `plain_window` differs, so the refusal can't
  // be due to the label.
  auto with_child = call(table, app, "snap_window", json::parse(R"({"mode":"left"})"), Caller{1, "main", false});
  ASSERT_FALSE(with_child.reply);
  EXPECT_EQ(with_child.reply.error(), refused);
  auto from_child =
      call(table, app, "snap_window", json::parse(R"({"mode":"left"})"), Caller{2, "korvane-devview", false});
  ASSERT_FALSE(from_child.reply);
  EXPECT_EQ(from_child.reply.error(), refused);
}

// Holds both background bodies at a gate to show that dispatch returns without waiting for them.
// The rows and callbacks capture this test's locals by reference, so the waits for the answer
// count also keep those locals alive until the callbacks have counted themselves.
TEST(Dispatch, BackgroundRowsAnswerLaterWhileTheMainThreadGoesOn) {
  // Guards `release`. The condition variable next to it serves two waits: the bodies wait for the
  // gate to open, and the test waits for the answers.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<CommandRow> rows;
  for (auto mode : {RunMode::Pool, RunMode::Task}) {
    rows.push_back({mode == RunMode::Pool ? "vision_find_text" : "cdp_list_tabs", mode, [&](const Args& a) -> Reply {
                      // The argument is read before the lock is taken, so a call without `query`
                      // is refused without ever reaching the gate.
                      auto q = a.text("query");
                      if (!q) return std::unexpected(q.error());
                      std::unique_lock lock(mu);
                      // The predicate lets a body through at once if the gate was opened before it
                      // got here, since a notification sent earlier would not be seen.
                      cv.wait(lock, [&] { return release; });
                      return json_string(*q);
                    }});
  }
  const CommandTable table(std::move(rows));
  // Pool and Task rows are moved onto the application's runtime, so this handle is given one. The
  // other tests use a default handle, as their rows run on the calling thread.
  AppHandle app(std::make_shared<Runtime>(2, 2));
  std::atomic<int> answered{0};
  // Sized up front so that each callback writes only its own element and the vector never
  // reallocates while other threads hold references to it.
  std::vector<Reply> replies(2, std::unexpected(std::string()));
  const char* names[] = {"vision_find_text", "cdp_list_tabs"};
  for (int i = 0; i < 2; ++i) {
    // `i` is captured by value because the callback can run after the loop has moved on; the rest
    // is captured by reference.
    auto d = dispatch_command(table, app, Call{names[i], json{{"query", names[i]}}, {}}, [&, i](Reply r) {
      // Store the reply before raising the count: the test reads the replies once it sees a count
      // of 2, so the reverse order would let it read one still being written.
      replies[i] = std::move(r);
      answered.fetch_add(1);
      cv.notify_all();
    });
    EXPECT_EQ(d, Dispatch::Handled);
  }
  // Both calls are in flight and blocked in their bodies; dispatch returned for each.
  EXPECT_EQ(answered.load(), 0);
  {
    // Set under the lock so that a body which has just found the gate closed is already waiting
    // when the notification is sent.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  std::unique_lock lock(mu);
  // Waiting gives up the lock, which the bodies need in order to wake and finish. The time limit
  // turns a lost answer into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered.load() == 2; }));
  EXPECT_EQ(*replies[0], R"("vision_find_text")");
  EXPECT_EQ(*replies[1], R"("cdp_list_tabs")");
  // Refusals of a background row come from its task too.
  std::atomic<bool> refused{false};
  dispatch_command(table, app, Call{"cdp_list_tabs", json::object(), {}}, [&](Reply r) {
    // Written before the count goes up, so the value is final by the time the wait below sees the
    // third answer.
    refused =
        !r && r.error() ==
                  "invalid args `query` for command `cdp_list_tabs`: command cdp_list_tabs missing required key query";
    answered.fetch_add(1);
    cv.notify_all();
  });
  // The count carries on from the two earlier calls, so this one brings it to 3.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered.load() == 3; }));
  EXPECT_TRUE(refused.load());
}

// A declared row reads its keys in the order declared and refuses at the first that cannot be
// read, whatever the order of the object's members; lenient keys never refuse.
TEST(Params, ReadInDeclaredOrderRefuseAtTheFirstAndKeepTheInitialValues) {
  // Members cover the kinds of declaration: a required key, an optional one, a lenient one whose
  // default must survive a bad value, and one computed from another member.
  struct Probe {
    std::string cwd;
    std::optional<std::uint64_t> limit;
    std::string kind = "info";
    std::string joined;
  };
  // Only `joined` is overridden in the initial value; `kind` keeps its own default "info". Each
  // read starts from a copy of this value, so nothing carries over from one call to the next.
  const auto params = Params<Probe>(Probe{.joined = "unset"})
                          .required("cwd", &Probe::cwd, decode::text)
                          .optional("limit", &Probe::limit, decode::u64)
                          .lenient("kind", &Probe::kind, decode::text)
                          .joint({{"a", false}, {"b", true}}, [](const Args& a, Probe& out) -> Result<void> {
                            // Relies on `cwd` having been filled by an earlier step, so this step
                            // must be declared after it: "/r" and "!" give "/r!". The declared key
                            // list is informational and isn't checked against what the reader
                            // touches, so `a` may be absent.
                            auto b = a.text("b");
                            if (!b) return std::unexpected(b.error());
                            out.joined = out.cwd + *b;
                            return {};
                          });
  std::vector<CommandRow> rows;
  rows.push_back(with_args("probe", RunMode::Main, params, [](const Args&, Probe& p) -> Reply {
    return json_text(json{p.cwd, p.limit ? json(*p.limit) : json(nullptr), p.kind, p.joined});
  }));
  // Shares the same declaration, which is copied into the row. The body answers on the spot, so
  // the call helper can be used with it.
  rows.push_back(with_args_later("probe_later", params,
                                 [](const Args&, Probe& p, Answer answer) { answer(json_string(p.joined)); }));
  const CommandTable table(std::move(rows));
  AppHandle app;
  const std::string missing_cwd = "invalid args `cwd` for command `probe`: command probe missing required key cwd";
  const std::pair<const char*, Result<std::string>> cases[] = {
      {R"({"b":"!","cwd":"/r"})", R"(["/r",null,"info","/r!"])"},
      {R"({"cwd":"/r","limit":3,"kind":"warning","b":"!"})", R"(["/r",3,"warning","/r!"])"},
      // A kind of another type keeps the initial value, as the shell's options always did.
      {R"({"cwd":"/r","kind":7,"b":"!"})", R"(["/r",null,"info","/r!"])"},
      // The bad limit comes first in the object, the missing cwd first in the declaration.
      {R"({"limit":"x"})", fail(missing_cwd)},
      {R"({"cwd":"/r","limit":"x"})",
       fail("invalid args `limit` for command `probe`: invalid type: string \"x\", expected u64")},
      {R"({"cwd":"/r"})", fail("invalid args `b` for command `probe`: command probe missing required key b")},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args);
    // Compares whole replies, so a value never equals an error even if their texts agree.
    EXPECT_EQ(call(table, app, "probe", json::parse(args)).reply, want);
  }
  // An empty object fails at the first declared key, before the body runs, so the answer comes
  // from the row wrapper itself.
  auto later = call(table, app, "probe_later", json::object());
  ASSERT_TRUE(later.called) << "a refused Later row answers at once";
  EXPECT_EQ(later.reply, Reply(fail("invalid args `cwd` for command `probe_later`: command probe_later missing "
                                    "required key cwd")));
  // The row publishes its keys in declaration order, and the combined step contributes both of its
  // keys, `a` and `b`, in the place where it was declared.
  const std::vector<std::pair<std::string_view, bool>> keys = {
      {"cwd", true}, {"limit", false}, {"kind", false}, {"a", false}, {"b", true}};
  const CommandRow* row = table.find("probe");
  // Checked first and fatally, because the loop indexes both lists by the same position.
  ASSERT_EQ(row->keys.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(row->keys[i].name, keys[i].first);
    EXPECT_EQ(row->keys[i].required, keys[i].second);
  }
}

// Uses the application's real rows instead of the probe rows.
TEST(CommandRows, DevviewPickedTakesAnyJsonAndAnswersNull) {
  const CommandTable table(command_rows());
  AppHandle app;
  // From the interface any value passes; what the preview's page reports is held to the
  // picked-element record (webview_rows_test).
  for (const char* info : {"null", "1", R"({"a":[1,2]})", R"("x")"}) {
    SCOPED_TRACE(info);
    // The nested braces hold one pair whose first element is a string, so the library builds the
    // object {"info": ...}. With null as the value the key is still present, which is what lets
    // that case pass.
    auto got = call(table, app, "devview_picked", json{{"info", json::parse(info)}}, Caller{1, "main", true});
    ASSERT_TRUE(got.reply);
    EXPECT_EQ(*got.reply, "null");
  }
  // Unlike a null value, an absent key is refused.
  auto missing = call(table, app, "devview_picked", json::object());
  ASSERT_FALSE(missing.reply);
  EXPECT_EQ(missing.reply.error(),
            "invalid args `info` for command `devview_picked`: command devview_picked missing required key info");
}

}  // namespace
}  // namespace korvane::app
