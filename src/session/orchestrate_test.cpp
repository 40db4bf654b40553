/*
 * Runs the session operations against real child processes, mostly a fake agent whose behaviour is
 * scripted by cue arguments. The fixture creates a session and waits until the event sink has
 * reported the wanted status, so a test starts from a known state. Results are compared as whole
 * JSON values where possible, and the agent's log shows what was really typed. Several tests also
 * check elapsed time, with upper bounds that leave room for polling. The wait operation is covered
 * by a parameterized table at the end.
 */
#include "session/orchestrate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "session/session_test_support.hpp"

namespace korvane::orchestrate {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using session::InputOrigin;
using session::SessionStatus;
using clock = std::chrono::steady_clock;

// Produces another spelling of an id, to check that ids are parsed and then echoed as the caller
// wrote them. The cast to unsigned char matters because toupper is undefined for negative values.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Adds short cuts to the shared session fixture: start a fake agent and wait for a status, collect
// the lines it received, and reach the registry.
class Orchestrate : public korvane::testing::SessionFixture {
 protected:
  // A fake agent session that has reached `status`.
  std::string session_in(const std::string& status, std::vector<std::string> cues = {},
                         std::optional<std::string> label = std::nullopt) {
    auto a = args(std::move(cues));
    a.label = label;
    auto [id, id_text] = create(a);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missed status is
    // recorded as a failure and the id is returned all the same.
    EXPECT_TRUE(sink_->wait_state(id_text, [&](const json& e) { return e["status"] == status; })) << status;
    return id_text;
  }
  // Returns only text the agent logged as finished lines; typed text that was not yet submitted
  // does not appear.
  std::vector<std::string> typed_lines() const {
    std::vector<std::string> out;
    for (const auto& r : agent_log())
      if (r["event"] == "line") out.push_back(r["text"]);
    return out;
  }
  const session::Registry& reg() const { return ctx_.registry; }
};

TEST_F(Orchestrate, ListHidesChildrenFlagsSelfAndSortsByLabelBytes) {
  // With no sessions the key is still there, holding an empty array rather than null.
  EXPECT_EQ(list(reg(), std::nullopt), json::parse(R"({"sessions": []})"));
  auto make = [&](std::string label, std::optional<std::string> parent = std::nullopt,
                  std::optional<std::string> spawned_by = std::nullopt) {
    auto a = args();
    a.label = std::move(label);
    a.parent_id = std::move(parent);
    a.spawned_by = std::move(spawned_by);
    return create(a).second;
  };
  const auto lower = make("alpha");
  const auto capital = make("Zulu");
  const auto twin1 = make("same");
  const auto twin2 = make("same");
  // This session has a parent and must be missing from the list, while the next is only spawned by
  // one and must be in it.
  make("shell", lower);
  const auto child = make("beta", std::nullopt, lower);

  const json all = list(reg(), lower);
  std::vector<std::string> labels;
  for (const auto& e : all["sessions"]) labels.push_back(e["label"]);
  // Capital Z (0x5A) sorts before lower-case a (0x61), which a case-insensitive sort would
  // reverse.
  EXPECT_EQ(labels, (std::vector<std::string>{"Zulu", "alpha", "beta", "same", "same"}));
  for (const auto& e : all["sessions"]) {
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["isSelf"], e["id"] == lower);
    EXPECT_EQ(e["agent"], "claude");
    EXPECT_EQ(e["cwd"], home_.path().string());
    EXPECT_EQ(e["spawnedBy"], e["id"] == child ? json(lower) : json(nullptr));
    EXPECT_EQ(e.begin().key(), "agent");  // keys in byte order
  }
  // Equal labels keep the registry's order.
  std::vector<std::string> registry_order;
  // The expected order of the twins is read from the registry rather than assumed to be the order
  // of creation.
  for (const auto& s : reg().list())
    if (s->label() == "same") registry_order.push_back(s->id().to_string());
  EXPECT_EQ(all["sessions"][3]["id"], registry_order[0]);
  EXPECT_EQ(all["sessions"][4]["id"], registry_order[1]);
  // A caller id in capitals or no caller id is nobody.
  for (const auto& caller : {std::optional<std::string_view>(upper(lower)), std::optional<std::string_view>()}) {
    // Here `caller` only tells whether there is a caller id at all. The view given to list points
    // into this local string, which lives through the call.
    const std::string upper_text = upper(lower);
    const json none = list(reg(), caller ? std::optional<std::string_view>(upper_text) : std::nullopt);
    for (const auto& e : none["sessions"]) EXPECT_FALSE(e["isSelf"]);
  }
  (void)capital;
  (void)twin1;
  (void)twin2;
}

TEST_F(Orchestrate, ReadRebuildsTheScreenWithoutOuterBlankLines) {
  // The doubled backslashes leave the escapes for the shell's printf to interpret. In the first
  // row the tab only moves the cursor, so its line counts as blank, and the blanks after the words
  // vanish with the flattened screen.
  struct Row {
    const char* name;
    std::string printf_arg;
    std::string screen;
  } rows[] = {
      {"blank lines around and between", "\\n\\n  hello \\n\\n\\t\\nworld  \\n\\n\\n", "  hello\n\n\nworld"},
      {"only blank lines", "\\n \\n\\n", ""},
      {"cursor movement redraws", "abc\\r\\033[2Kxyz\\n", "xyz"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The two echoes add blank lines at the end that must be trimmed, and the sleep keeps the
    // shell alive so that its status stays awaiting-input.
    auto a = args({"-c", "printf '" + row.printf_arg + "'; echo; echo; sleep 30"});
    a.command = "/bin/sh";
    a.label = "sh";
    auto [id, id_text] = create(a);
    ASSERT_TRUE(sink_->wait_state(id_text, [](const json& e) { return e["status"] == "awaiting-input"; }));
    // On a loaded machine the quiet spell that reads as waiting can come before the shell's
    // output has all arrived: read until the screen settles on what was printed.
    auto r = read(reg(), upper(id_text));
    // Ends on a match, on a failed read or after 10 seconds; the checks below then report which of
    // these it was.
    for (auto end = clock::now() + 10s; r && (*r)["screen"] != row.screen && clock::now() < end;) {
      std::this_thread::sleep_for(20ms);
      r = read(reg(), upper(id_text));
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["screen"], row.screen);
    EXPECT_EQ((*r)["id"], upper(id_text));  // as the caller wrote it
    EXPECT_EQ((*r)["label"], "sh");
    EXPECT_EQ((*r)["agent"], "claude");
    EXPECT_EQ((*r)["status"], "awaiting-input");
  }
}

// The stored status is reported, not what a fresh replay would conclude: right after an input
// the session counts as running, while its screen alone reads as idle.
TEST_F(Orchestrate, ReadReportsTheStoredStatus) {
  const auto id = session_in("awaiting-input");
  // Taken before the write, so that the wait below looks only at events from here on and cannot
  // match a "running" from the session's start.
  const auto from = sink_->count();
  ASSERT_TRUE(session::session_write(ctx_, Uuid::parse(id).value(), "hello\r", InputOrigin::Human).has_value());
  ASSERT_TRUE(sink_->wait_state(
      id, [](const json& e) { return e["status"] == "running"; }, 10s, from));
  // The status can change before the echo arrives, and the screen check below needs the echo in
  // the replay buffer.
  ASSERT_TRUE(wait_output(Uuid::parse(id).value(), "> hello"));
  auto r = read(reg(), id);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Checked after the read: the session counts as running for a limited time after an input, and
  // once that has passed the stored status proves nothing, so the test is skipped instead of
  // failed.
  if (reg().get(Uuid::parse(id).value())->status() != SessionStatus::Running)
    GTEST_SKIP() << "the input window passed before the read";
  EXPECT_EQ((*r)["status"], "running");
  EXPECT_THAT((*r)["screen"].get<std::string>(), ::testing::HasSubstr("> hello"));
}

TEST_F(Orchestrate, LookupsRefuseMalformedAndUnknownIds) {
  // Well formed but never registered, which separates the unknown-id error from the malformed one.
  const std::string unknown = Uuid::new_v4().to_string();
  struct Row {
    const char* op;
    std::function<Result<json>(std::string_view)> call;
  } rows[] = {
      {"read", [&](std::string_view id) { return read(reg(), id); }},
      {"send", [&](std::string_view id) { return send(reg(), id, "x", false, std::nullopt); }},
      {"wait", [&](std::string_view id) { return wait(reg(), id, 0); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op);
    EXPECT_EQ(row.call("not-a-uuid").error(), "session id が不正です: not-a-uuid");
    // The message must repeat the capitals, which shows that the id is echoed and not printed
    // again from its parsed form.
    EXPECT_EQ(row.call(upper(unknown)).error(), "そのセッションは居ません: " + upper(unknown));
  }
  EXPECT_EQ(cwd_of(reg(), "not-a-uuid"), std::nullopt);
  EXPECT_EQ(cwd_of(reg(), unknown), std::nullopt);
  const auto id = create(args()).second;
  // The id in capitals still finds the session, since it is parsed before the lookup.
  EXPECT_EQ(cwd_of(reg(), upper(id)), home_.path().string());
}

TEST_F(Orchestrate, SendRefusesItselfAndFinishedSessions) {
  const auto target = session_in("awaiting-input");
  // The exit code decides the final status: 0 ends in "exited" and 3 in "error".
  const auto exited = session_in("exited", {"--cue", "/exit 0"});
  const auto failed = session_in("error", {"--cue", "/exit 3"});
  const std::string self = "自分自身には送れません (無限ループになります)";
  // The first row needs no session: equal texts are refused before the id is parsed. The rows with
  // capitals and braces pass that comparison and must be caught by comparing the parsed ids.
  struct Row {
    const char* name;
    std::string id;
    std::optional<std::string> caller;
    std::string error;
  } rows[] = {
      {"same text, even when not an id", "xyz", "xyz", self},
      {"same text", target, target, self},
      // The same id spelled in capitals or braces used to pass the guard.
      {"same id in capitals", upper(target), target, self},
      {"same id in braces", "{" + target + "}", upper(target), self},
      {"exited", exited, target, "そのセッションは終了しています (status=Exited)"},
      {"error", failed, std::nullopt, "そのセッションは終了しています (status=Error)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r =
        send(reg(), row.id, "hello", true, row.caller ? std::optional<std::string_view>(*row.caller) : std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.error);
  }
  // A refusal has to come before anything is typed, so no agent may have logged a line.
  EXPECT_TRUE(typed_lines().empty());
}

TEST_F(Orchestrate, SendTypesAndSubmitsAfterThePause) {
  const auto id = session_in("awaiting-input");
  const auto session = reg().get(Uuid::parse(id).value());
  // Belongs to no registered session; send only compares the caller's id with the target's and
  // does not look it up.
  const auto caller = Uuid::new_v4().to_string();

  auto start = clock::now();
  auto quiet = send(reg(), upper(id), "draft", false, caller);
  // Well below the 1500 ms pause, so an unsubmitted send must have skipped it.
  EXPECT_LT(clock::now() - start, 300ms);
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  EXPECT_EQ(*quiet, json::parse(R"({"id": ")" + upper(id) + R"(", "ok": true, "submitted": false})"));
  // A draft is not recorded as input, so the origin is still the one the session began with.
  EXPECT_EQ(session->input_origin(), InputOrigin::System);

  start = clock::now();
  auto sent = send(reg(), id, " text", true, caller);
  const auto took = clock::now() - start;
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(*sent, json::parse(R"({"id": ")" + id + R"(", "ok": true, "submitted": true})"));
  EXPECT_EQ(session->input_origin(), InputOrigin::Agent);
  // The agent reads and logs on its own schedule, so the line can appear after send has returned.
  ASSERT_TRUE(wait_log([](const auto& log) {
    return std::any_of(log.begin(), log.end(), [](const json& r) { return r["event"] == "line"; });
  }));
  // Both sends reach the agent as one line: the draft stayed on its input line until the carriage
  // return of the second.
  EXPECT_EQ(typed_lines(), std::vector<std::string>{"draft text"});
  // The submission woke the supervisor: the agent's input shows in the state.
  EXPECT_TRUE(sink_->wait_state(id, [](const json& e) { return e["inputOrigin"] == "agent"; }));
}

TEST_F(Orchestrate, LongWaitsAreCutToTheLongestWait) {
  const auto id = session_in("running", {"--cue", "/busy 30"});
  Timing timing;
  timing.longest_wait = std::chrono::seconds(1);  // stands for the 600 s cap
  const auto start = clock::now();
  // The requested 1000 seconds must be cut to 1. Polling every 300 ms, the wait first sees the
  // deadline passed at about 1200 ms, which fits the bounds below.
  auto r = wait(reg(), id, 1000, timing);
  const auto took = clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["timedOut"], true);
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 1500ms);
}

// One row of the wait table. The bounds apply to the time around the call itself; starting the
// session and reaching the prepared status is not counted.
struct WaitRow {
  const char* name;
  std::string prepared_status;  // the state the session is in when the wait starts
  std::vector<std::string> cues;
  std::uint64_t timeout;
  json expected;  // without "waitedMs"
  std::chrono::milliseconds at_least, at_most;
};

// Without this the test listing shows each row as its raw bytes, pointers included, which
// change with every build.
void PrintTo(const WaitRow& row, std::ostream* os) { *os << row.name; }

class OrchestrateWait : public Orchestrate, public ::testing::WithParamInterface<WaitRow> {};

TEST_P(OrchestrateWait, SettlesOrTimesOut) {
  const auto& row = GetParam();
  const auto id = session_in(row.prepared_status, row.cues);
  const auto start = clock::now();
  // Uses the default Timing, so the table depends on the real 10 second grace and 300 ms poll.
  auto r = wait(reg(), id, row.timeout);
  const auto took = clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error();
  json got = *r;
  ASSERT_TRUE(got.contains("waitedMs"));
  const auto waited = std::chrono::milliseconds(got["waitedMs"].get<std::int64_t>());
  // The measured time differs from run to run, so it is taken out here and checked against the
  // clock below.
  got.erase("waitedMs");
  json expected = row.expected;
  // The id exists only once the session is created, so the table cannot contain it.
  expected["id"] = id;
  EXPECT_EQ(got, expected);
  EXPECT_GE(took, row.at_least);
  EXPECT_LE(took, row.at_most);
  // The reported time is measured inside the call and so cannot exceed the time around it; the
  // next check allows it to fall short by at most 200 ms.
  EXPECT_LE(waited, std::chrono::duration_cast<std::chrono::milliseconds>(took));
  EXPECT_GE(waited + 200ms, std::chrono::duration_cast<std::chrono::milliseconds>(took));
}

// Shared by the rows in which an idle session never starts. The wait still ends as settled, so
// timedOut is false however short the timeout was.
const auto kIdle = json::parse(
    R"({"approvalTool": null, "everRan": false, "inputOrigin": "system", "status": "awaiting-input", "timedOut": false})");

// The bounds follow from the polling. With a timeout of 1 the idle session is polled at 0, 300,
// 600 and 900 ms and the wait ends at about 1200 ms; with 30 the 10 second grace ends first. A
// timeout of 0 on a busy session gives everRan false, because the deadline is tested before the
// status is read.
INSTANTIATE_TEST_SUITE_P(
    Timings, OrchestrateWait,
    ::testing::Values(
        WaitRow{"ended session returns at once",
                "exited",
                {"--cue", "/exit 0"},
                120,
                json::parse(R"({"approvalTool": null, "everRan": false, "inputOrigin": "system", "status": "exited",
                                "timedOut": false})"),
                0ms,
                400ms},
        WaitRow{"timeout 0 on an idle session checks once", "awaiting-input", {}, 0, kIdle, 0ms, 400ms},
        WaitRow{"timeout 0 on a busy session times out at once",
                "running",
                {"--cue", "/busy 30"},
                0,
                json::parse(R"({"everRan": false, "status": "running", "timedOut": true})"),
                0ms,
                400ms},
        WaitRow{"a busy session that stays busy times out at the deadline",
                "running",
                {"--cue", "/busy 30"},
                2,
                json::parse(R"({"everRan": true, "status": "running", "timedOut": true})"),
                2000ms,
                2600ms},
        WaitRow{"a timeout below the grace on an idle session settles at the deadline",
                "awaiting-input",
                {},
                1,
                kIdle,
                1000ms,
                1600ms},
        WaitRow{"a session that works, then asks, settles asking",
                "running",
                {"--cue", "/busy 5", "--cue", "/sleep 2", "--cue", "/approve Edit"},
                30,
                json::parse(R"({"approvalTool": "Edit", "everRan": true, "inputOrigin": "system",
                                "status": "awaiting-approval", "timedOut": false})"),
                500ms,
                3500ms},
        WaitRow{"an idle session that never starts is given up after the grace",
                "awaiting-input",
                {},
                30,
                kIdle,
                10000ms,
                11000ms}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so other
      // characters are replaced: "timeout 0 on" becomes "timeout_0_on". Names must still differ
      // after that.
      std::string name = info.param.name;
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace korvane::orchestrate
