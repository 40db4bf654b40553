/*
 * Runs the preparation of the agents' own configuration against throwaway homes and compares the
 * resulting files and log lines with expected text. The code under test looks up the home folder,
 * PATH and the program variables by itself, so a test sets those and plants its files before it
 * calls in. The codex cases share a fixture holding a findable korvane-mcp and go through prepare,
 * whose outcome shows only in config.toml and on standard error. The claude cases call the trust
 * seeding directly and read back ~/.claude.json. The remaining cases cover links, permissions and
 * temporary files, where the folder's contents matter as much as the text.
 */
#include "agents/agent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/proc.hpp"
#include "test_support/fixtures.hpp"

namespace korvane::agent {
namespace {

using agents::AgentKind;
using korvane::testing::ScopedEnv;
using korvane::testing::slurp;
using korvane::testing::spit;
using korvane::testing::TempHome;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The two default rows set the other kind's variable, so reading the wrong one would show: Claude
// with only the codex variable at "/x/codex" must still give "claude". An empty value counts as
// set, because the lookup tests for a null pointer and valid UTF-8, not for length.
TEST(DefaultBin, EnvironmentOverridesTheProgramName) {
  struct Row {
    const char* name;
    AgentKind kind;
    std::optional<std::string> claude_var, codex_var;
    std::string expected;
  } rows[] = {
      {"claude default", AgentKind::Claude, std::nullopt, "/x/codex", "claude"},
      {"codex default", AgentKind::Codex, "/x/claude", std::nullopt, "codex"},
      {"claude override", AgentKind::Claude, "/opt/fake claude", std::nullopt, "/opt/fake claude"},
      {"codex override", AgentKind::Codex, std::nullopt, "/opt/fake-codex", "/opt/fake-codex"},
      {"empty counts", AgentKind::Claude, "", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A nullopt has to leave the variable unset for the row; one inherited from the developer's
    // shell would otherwise replace the expected default.
    ScopedEnv a("KORVANE_CLAUDE_BIN", row.claude_var);
    ScopedEnv b("KORVANE_CODEX_BIN", row.codex_var);
    EXPECT_EQ(default_bin(row.kind), row.expected);
  }
}

// A korvane-mcp stand-in, found through ~/.claude.json as the registered command.
class CodexPrepare : public ::testing::Test {
 protected:
  // The lookup accepts a registered command when it names a regular file, so the stub needs no
  // execute permission. Its path goes into the JSON unescaped, which holds as long as the
  // temporary folder's name has no quote or backslash.
  void SetUp() override {
    mcp_ = (home_.path() / "bin" / "korvane-mcp").string();
    spit(mcp_, "#!/bin/sh\n");
    spit(home_.path() / ".claude.json", R"({"mcpServers":{"korvane":{"command":")" + mcp_ + R"("}}})");
  }
  std::filesystem::path config() const { return home_.path() / ".codex" / "config.toml"; }
  // The whole line as the code under test prints it, final line feed included, so that a test can
  // compare the complete captured output and notice an extra line.
  std::string mcp_log() const { return "[agent] codex に korvane MCP を登録しました: " + config().string() + "\n"; }
  static std::string trust_log(const std::string& cwd) {
    return "[agent] codex に " + cwd + " を trusted 登録しました\n";
  }

  // Runs the preparation; returns what it logged.
  static std::string prepare_logged(const std::string& cwd) {
    ::testing::internal::CaptureStderr();
    // Nothing is returned and failures are only logged, so the captured text is the one way to
    // tell a skipped step from one with nothing to do.
    prepare(AgentKind::Codex, cwd);
    return ::testing::internal::GetCapturedStderr();
  }

  TempHome home_;
  // Makes the last lookup step, the PATH search, find nothing, so a korvane-mcp installed on the
  // machine cannot stand in for the stub. The folder of the running program is searched before
  // ~/.claude.json, so the expected paths also rely on no korvane-mcp lying beside the test
  // binary.
  ScopedEnv path_{"PATH", "/nonexistent"};
  std::string mcp_;
};

// Registration and trust are two separate passes, each loading, editing and saving config.toml,
// with registration first. A row can therefore need one and not the other: where the program has
// moved but the folder is already trusted, the command is rewritten and a single line is logged.
TEST_F(CodexPrepare, EditsKeepCommentsOrderAndOtherTables) {
  struct Row {
    const char* name;
    std::optional<std::string> before;  // nullopt: no ~/.codex at all
    std::string after;                  // {MCP} stands for the korvane-mcp path
    // A step logs after it has saved, so false means it found its entry already right and returned
    // before any write.
    bool logs_mcp, logs_trust;
  } rows[] = {
      {"fresh machine", std::nullopt,
       "[mcp_servers.korvane]\ncommand = \"{MCP}\"\nargs = []\nenv_vars = [\"KORVANE_SESSION_ID\"]\n\n"
       "[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       true, true},
      {"comments and other tables",
       "# codex settings\nmodel = \"o3\"  # the model\n\n[tui]\n# keep quiet\nnotifications = false\n\n"
       "[mcp_servers.other]\ncommand = \"other-mcp\"\nargs = [\"--x\"]\n\n# trusted "
       "folders\n[projects.\"/elsewhere\"]\n"
       "trust_level = \"trusted\"\n",
       "# codex settings\nmodel = \"o3\"  # the model\n\n[tui]\n# keep quiet\nnotifications = false\n\n"
       "[mcp_servers.other]\ncommand = \"other-mcp\"\nargs = [\"--x\"]\n\n[mcp_servers.korvane]\ncommand = \"{MCP}\"\n"
       "args = []\nenv_vars = [\"KORVANE_SESSION_ID\"]\n\n# trusted folders\n[projects.\"/elsewhere\"]\n"
       "trust_level = \"trusted\"\n\n[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       true, true},
      {"existing korvane table moved program",
       "[mcp_servers.korvane]\ncommand = \"/old/korvane-mcp\" # moved since\nargs = [\"--verbose\"]\n"
       "env_vars = [\"KORVANE_SESSION_ID\"]\nstartup_timeout_sec = 20\n\n[projects.\"/work/app\"]\ntrust_level = "
       "\"trusted\"\n",
       "[mcp_servers.korvane]\ncommand = \"{MCP}\" # moved since\nargs = [\"--verbose\"]\n"
       "env_vars = [\"KORVANE_SESSION_ID\"]\nstartup_timeout_sec = 20\n\n[projects.\"/work/app\"]\ntrust_level = "
       "\"trusted\"\n",
       true, false},
      {"env_vars with another name, untrusted folder",
       "[mcp_servers.korvane]\ncommand = \"{MCP}\"\nenv_vars = [\n  \"OTHER\", # needed by x\n]\n\n"
       "[projects.\"/work/app\"]\ntrust_level = \"untrusted\"\n",
       "[mcp_servers.korvane]\ncommand = \"{MCP}\"\nenv_vars = [\n  \"OTHER\", \"KORVANE_SESSION_ID\", # needed by "
       "x\n]\n"
       "args = []\n\n[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       true, true},
      {"inline korvane entry is replaced by a table",
       "[mcp_servers]\nkorvane = { command = \"/old\", args = [\"-v\"] }\nother = { command = \"x\" }\n",
       "[mcp_servers]\nother = { command = \"x\" }\n\n[mcp_servers.korvane]\ncommand = \"{MCP}\"\nargs = []\n"
       "env_vars = [\"KORVANE_SESSION_ID\"]\n\n[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       true, true},
      // Tables implied by a sub-table or made of dotted keys once lost every key under them.
      {"korvane implied by its env sub-table", "[mcp_servers.korvane.env]\nAPI_KEY = \"secret\"\n",
       "[mcp_servers.korvane.env]\nAPI_KEY = \"secret\"\n\n[mcp_servers.korvane]\ncommand = \"{MCP}\"\nargs = []\n"
       "env_vars = [\"KORVANE_SESSION_ID\"]\n\n[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       true, true},
      {"korvane made of dotted keys",
       "[mcp_servers]\nkorvane.args = [\"--flag\"]\nkorvane.env = { API = \"k\" } # for x\n",
       "[mcp_servers.korvane]\nargs = [\"--flag\"]\nenv = { API = \"k\" } # for x\ncommand = \"{MCP}\"\n"
       "env_vars = [\"KORVANE_SESSION_ID\"]\n\n[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       true, true},
      {"folder entry made of a dotted key", "[projects]\n\"/work/app\".note = \"keep me\"\n",
       "[mcp_servers.korvane]\ncommand = \"{MCP}\"\nargs = []\nenv_vars = [\"KORVANE_SESSION_ID\"]\n\n"
       "[projects.\"/work/app\"]\nnote = \"keep me\"\ntrust_level = \"trusted\"\n",
       true, true},
      {"dotted keys at the top level, other keys of the parent stay",
       "mcp_servers.korvane.command = \"/old\"\n\n[projects]\n# mine\n\"/work/app\".note = 1\nother = 2\n",
       "\n[projects]\n# mine\nother = 2\n\n[projects.\"/work/app\"]\nnote = 1\ntrust_level = \"trusted\"\n\n"
       "[mcp_servers.korvane]\ncommand = \"{MCP}\"\nargs = []\nenv_vars = [\"KORVANE_SESSION_ID\"]\n",
       true, true},
      {"already prepared: nothing written",
       "[mcp_servers.korvane]\ncommand = \"{MCP}\"\nargs = []\nenv_vars = [\"KORVANE_SESSION_ID\"]\n\n"
       "[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       "[mcp_servers.korvane]\ncommand = \"{MCP}\"\nargs = []\nenv_vars = [\"KORVANE_SESSION_ID\"]\n\n"
       "[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       false, false},
      {"no final line feed, CRLF lines", "title = \"x\"\r\n[mcp_servers.korvane]\r\ncommand = \"{MCP}\"",
       "title = \"x\"\r\n[mcp_servers.korvane]\r\ncommand = \"{MCP}\"\nargs = []\nenv_vars = "
       "[\"KORVANE_SESSION_ID\"]\n\n"
       "[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n",
       true, true},
  };
  auto fill = [&](std::string s) {
    // The search restarts from the front after each replacement and ends when no marker is left,
    // so the stub's path must not contain "{MCP}" itself. The 5 is the marker's length.
    for (auto at = s.find("{MCP}"); at != std::string::npos; at = s.find("{MCP}")) s.replace(at, 5, mcp_);
    return s;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one home. Without this, the row with no config would find the previous row's
    // result; ~/.claude.json lies outside the folder and stays, so korvane-mcp can still be found.
    std::filesystem::remove_all(home_.path() / ".codex");
    if (row.before) spit(config(), fill(*row.before));
    const std::string log = prepare_logged("/work/app");
    // A missing file turns into "<missing>", which no row expects, so it fails as a readable
    // mismatch.
    EXPECT_EQ(slurp(config()).value_or("<missing>"), fill(row.after));
    // Full equality also fixes the order, registration before trust. For the row that is already
    // prepared both parts are empty, so any output at all fails it.
    EXPECT_EQ(log, (row.logs_mcp ? mcp_log() : "") + (row.logs_trust ? trust_log("/work/app") : ""));
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".codex" / "config.toml.korvane-tmp"));
  }
}

// Each pass judges the file for itself, so one refusal does not stop the other. An inline
// mcp_servers blocks registration while the folder is still trusted; projects = 3 does the
// reverse; text that does not parse or is not UTF-8 blocks both.
TEST_F(CodexPrepare, FilesItCannotEditStayAsTheyWere) {
  struct Row {
    const char* name;
    std::string before;
    // Reasons are matched as substrings, which leaves the rest of the parser's message open. An
    // empty reason means the step must succeed, and its success line is then required.
    std::string mcp_reason, trust_reason;  // a prefix of each skip line's reason; empty: no line
    bool trust_written;
  } rows[] = {
      {"not TOML", "[mcp_servers\ncommand = 1\n", "~/.codex/config.toml の解析に失敗: TOML parse error at line 1",
       "~/.codex/config.toml の解析に失敗: TOML parse error at line 1", false},
      {"mcp_servers is an inline table", "mcp_servers = { other = { command = \"x\" } }\n",
       "~/.codex/config.toml の mcp_servers がテーブルではありません", "", true},
      {"projects is a value", "projects = 3\n", "", "~/.codex/config.toml の projects がテーブルではありません", false},
      {"not UTF-8", "title = \"\xff\"\n", "~/.codex/config.toml が UTF-8 ではありません",
       "~/.codex/config.toml が UTF-8 ではありません", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    spit(config(), row.before);
    const std::string log = prepare_logged("/work/app");
    const std::string after = slurp(config()).value_or("");
    if (!row.mcp_reason.empty()) EXPECT_THAT(log, HasSubstr("[agent] codex MCP 登録をスキップ: " + row.mcp_reason));
    else EXPECT_THAT(log, HasSubstr(mcp_log()));
    if (!row.trust_reason.empty())
      EXPECT_THAT(log, HasSubstr("[agent] codex trust 登録をスキップ: " + row.trust_reason));
    else EXPECT_THAT(log, HasSubstr(trust_log("/work/app")));
    if (row.trust_written) {
      // The refused inline table must survive character for character, with the trust table added
      // to the same file.
      EXPECT_THAT(after, HasSubstr(row.before));
      EXPECT_THAT(after, HasSubstr("[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n"));
    } else if (row.mcp_reason.empty()) {
      // Here the file does change: registration was saved before the trust pass loaded it again
      // and refused. The user's value has to outlive that first save.
      EXPECT_THAT(after, HasSubstr("[mcp_servers.korvane]"));
      EXPECT_THAT(after, HasSubstr("projects = 3\n"));
    } else {
      // With both passes refused nothing may be saved, so the comparison covers every byte, the
      // invalid \xff included.
      EXPECT_EQ(after, row.before);
    }
  }
}

// With ~/.claude.json gone and PATH leading nowhere, registration gives up before it reads
// config.toml. The trust pass then starts from a missing file, which reads as empty, and creates
// both folder and file, so the result holds the projects table alone.
TEST_F(CodexPrepare, MissingKorvaneMcpSkipsOnlyTheRegistration) {
  std::filesystem::remove(home_.path() / ".claude.json");
  const std::string log = prepare_logged("/work/app");
  EXPECT_EQ(log, "[agent] codex MCP 登録をスキップ: korvane-mcp の実体が見つかりません\n" + trust_log("/work/app"));
  EXPECT_EQ(slurp(config()), "[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n");
}

// The claude program records its MCP servers in ~/.claude.json; an entry it wrote for
// korvane-mcp is where the preparation finds the program.
TEST_F(CodexPrepare, FindsKorvaneMcpWhereTheClaudeProgramRegisteredIt) {
  // Drops the fixture's handwritten entry, so the path found below can only come from what the
  // fake program records.
  std::filesystem::remove(home_.path() / ".claude.json");
  proc::RunRequest spec;
  spec.argv = {korvane::testing::fake_agent("fake_agent_claude"), "mcp", "add", "-s", "user", "korvane", "--", mcp_};
  // The child must write into the same home that the lookup reads, and it gets a usable PATH in
  // place of the fixture's dead one.
  spec.env = {{"HOME", home_.path().string()}, {"PATH", "/usr/bin:/bin"}};
  auto added = proc::run(spec);
  // The message covers both ways to fail: the program's own error output when it ran, and the
  // launch error when it did not.
  ASSERT_TRUE(added.has_value() && added->success()) << (added ? added->err : added.error());
  EXPECT_EQ(locate_korvane_mcp(), std::filesystem::path(mcp_));
  EXPECT_THAT(prepare_logged("/work/app"), HasSubstr(mcp_log()));
  EXPECT_THAT(slurp(config()).value_or(""), HasSubstr("command = \"" + mcp_ + "\""));
}

// For this kind the function returns before it even asks for the home folder, hence no output and
// no .codex folder.
TEST_F(CodexPrepare, ClaudeNeedsNothing) {
  ::testing::internal::CaptureStderr();
  prepare(AgentKind::Claude, "/work/app");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".codex"));
}

// The real codex program reads what the preparation wrote.
TEST_F(CodexPrepare, RealCodexListsTheKorvaneServer) {
  const auto codex = korvane::testing::source_dir() / "tests/npm/node_modules/.bin/codex";
  if (!std::filesystem::exists(codex)) GTEST_SKIP() << "codex is not installed: run `npm install` in tests/npm";
  // codex refuses to treat a home under the temporary folder as its own, so this one lives in
  // the build tree.
  TempHome home(std::filesystem::path(KORVANE_BINARY_DIR) / "test-homes");
  // The inner home takes over from the fixture's, whose stub and ~/.claude.json no longer count,
  // so both are planted again here.
  spit(home.path() / "bin" / "korvane-mcp", "#!/bin/sh\n");
  spit(home.path() / ".claude.json",
       R"({"mcpServers":{"korvane":{"command":")" + (home.path() / "bin" / "korvane-mcp").string() + R"("}}})");
  ScopedEnv codex_home("CODEX_HOME", (home.path() / ".codex").string());
  prepare_logged("/work/app");

  proc::RunRequest spec;
  spec.argv = {codex.string(), "mcp", "list"};
  spec.timeout = std::chrono::seconds(60);
  // CODEX_HOME names the very folder the preparation wrote to, so the listing below reflects that
  // config.toml.
  spec.env = {{"HOME", home.path().string()},
              {"CODEX_HOME", (home.path() / ".codex").string()},
              {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  auto run = proc::run(spec);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->success()) << run->out << run->err;
  EXPECT_THAT(run->out, HasSubstr("korvane"));
  // Finding the path, and not just the name, shows that the quoted command string reads back as
  // the same text.
  EXPECT_THAT(run->out, HasSubstr((home.path() / "bin" / "korvane-mcp").string()));
}

TEST(ClaudeTrust, SeedingRewritesCompactlyOrLeavesTheFile) {
  struct Row {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: no file
  } rows[] = {
      {"no file is not created", std::nullopt, std::nullopt},
      {"indented and unsorted, entry missing",
       "{\n  \"zeta\": 1,\n  \"projects\": {\n    \"/other\": {\"hasTrustDialogAccepted\": true}\n  },\n  \"alpha\": "
       "[1, 2]\n}\n",
       R"({"alpha":[1,2],"projects":{"/other":{"hasTrustDialogAccepted":true},"/work/app":{"allowedTools":[],"hasTrustDialogAccepted":true,"projectOnboardingSeenCount":0}},"zeta":1})"},
      {"entry with members of its own",
       R"({"projects":{"/work/app":{"allowedTools":["Bash"],"projectOnboardingSeenCount":3,"hasTrustDialogAccepted":"no","x":null}}})",
       R"({"projects":{"/work/app":{"allowedTools":["Bash"],"hasTrustDialogAccepted":true,"projectOnboardingSeenCount":3,"x":null}}})"},
      {"no projects yet", R"({"numStartups":5})",
       R"({"numStartups":5,"projects":{"/work/app":{"allowedTools":[],"hasTrustDialogAccepted":true,"projectOnboardingSeenCount":0}}})"},
      {"already trusted stays byte for byte",
       "{ \"projects\": { \"/work/app\": { \"hasTrustDialogAccepted\": true } } }",
       "{ \"projects\": { \"/work/app\": { \"hasTrustDialogAccepted\": true } } }"},
      {"not JSON", "{\"projects\":", "{\"projects\":"},
      {"top level not an object", "[1]", "[1]"},
      {"projects not an object", R"({"projects":[]})", R"({"projects":[]})"},
      {"entry not an object", R"({"projects":{"/work/app":1}})", R"({"projects":{"/work/app":1}})"},
      // A null member was once replaced by a fresh object, rewriting the user's file.
      {"projects null", R"({"projects":null})", R"({"projects":null})"},
      {"entry null", R"({"projects":{"/work/app":null}})", R"({"projects":{"/work/app":null}})"},
      // Numbers keep the text the file gave them: beyond 64 bits, trailing zeros, exponents.
      {"numbers the product does not touch",
       R"({"userID": 123456789012345678901234567890, "ratio": 1.50, "tiny": 1e-400, "e": 2E+3, "neg": -0.0,)"
       R"( "u64": 18446744073709551615, "i64": -9223372036854775808, "list": [0.1, 10000000000000000000000], "s": "\u00e9\n"})",
       R"({"e":2E+3,"i64":-9223372036854775808,"list":[0.1,10000000000000000000000],"neg":-0.0,)"
       R"("projects":{"/work/app":{"allowedTools":[],"hasTrustDialogAccepted":true,"projectOnboardingSeenCount":0}},)"
       R"("ratio":1.50,"s":"é\n","tiny":1e-400,"u64":18446744073709551615,"userID":123456789012345678901234567890})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new home for each row, so no file carries over from one row to the next.
    TempHome home;
    const auto file = home.path() / ".claude.json";
    if (row.before) spit(file, *row.before);
    seed_claude_trust("/work/app");
    // Both sides are optional, so the row without a file passes only if the seeding created none.
    EXPECT_EQ(slurp(file), row.after);
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude.json.korvane.tmp"));
  }
}

TEST(ClaudeTrust, SeedingWritesThroughALinkedFileAndKeepsTheLink) {
  TempHome home;
  const auto real = home.path() / "dotfiles" / "claude.json";
  spit(real, R"({"numStartups":2})");
  ::chmod(real.c_str(), 0600);
  // The link's target is relative and resolves against the home folder that holds the link, which
  // leads to the file written above.
  std::filesystem::create_symlink("dotfiles/claude.json", home.path() / ".claude.json");
  seed_claude_trust("/work/app");
  EXPECT_TRUE(std::filesystem::is_symlink(home.path() / ".claude.json"));
  EXPECT_EQ(
      slurp(real),
      R"({"numStartups":2,"projects":{"/work/app":{"allowedTools":[],"hasTrustDialogAccepted":true,"projectOnboardingSeenCount":0}}})");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The rewrite happens in the folder of the link's target, so a temporary file left behind there
  // would raise the count to 2.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(real.parent_path()), std::filesystem::directory_iterator{}), 1);
}

// One member nested 10,000 deep (20 KB) took the program down with SIGSEGV at every claude
// session's start: the rewrite walked the document by recursion without a bound.
TEST(ClaudeTrust, ADocumentTooDeepToEditStaysAsItWasAndTheSeedingSaysSo) {
  // Builds the text by loops, so the helper itself needs no deep stack: nested(2, "[", "]") gives
  // {"projects":{},"deep":[[1]]}. The outermost object counts as a level too, so a depth of 1,000
  // reaches 1,001 of the 2,000 allowed.
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string out = R"({"projects":{},"deep":)";
    for (std::size_t i = 0; i < depth; ++i) out += open;
    out += "1";
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out + "}";
  };
  struct Row {
    const char* name;
    std::string before;
    bool edited;
  } rows[] = {
      {"objects 100,000 deep", nested(100'000, R"({"a":)", "}"), false},
      {"arrays 100,000 deep", nested(100'000, "[", "]"), false},
      {"objects 10,000 deep", nested(10'000, R"({"a":)", "}"), false},
      {"objects 1,000 deep are edited as before", nested(1'000, R"({"a":)", "}"), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const auto file = home.path() / ".claude.json";
    spit(file, row.before);
    ::testing::internal::CaptureStderr();
    seed_claude_trust("/work/app");
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string after = slurp(file).value_or("<missing>");
    if (row.edited) {
      EXPECT_THAT(log, IsEmpty());
      const std::string entry =
          R"("/work/app":{"allowedTools":[],"hasTrustDialogAccepted":true,"projectOnboardingSeenCount":0})";
      EXPECT_TRUE(after.ends_with(R"(,"projects":{)" + entry + "}}"));
      // The input is already compact, so sorting merely moves "deep" ahead of "projects" and keeps
      // the length. The new entry, placed between the empty braces, accounts for the whole growth.
      EXPECT_EQ(after.size(), row.before.size() + entry.size());
    } else {
      // The 2000 is the depth limit in the code under test written out, so the two have to change
      // together.
      EXPECT_EQ(log, "[agent] claude trust 登録をスキップ: ~/.claude.json の入れ子が 2000 段を超えています\n");
      // EXPECT_EQ would print both texts on a mismatch, and the deepest objects row is about 600
      // KB: 100,000 levels at six characters each.
      EXPECT_TRUE(after == row.before);
    }
    // The codex preparation reads the same file to find korvane-mcp, and goes on without it.
    ScopedEnv path("PATH", "/nonexistent");
    ::testing::internal::CaptureStderr();
    // None of these documents has an mcpServers member, so the lookup parses the file, finds no
    // command and fails on PATH as well. That parse has no depth limit, so the deep rows also
    // exercise reading and freeing 100,000 levels.
    prepare(AgentKind::Codex, "/work/app");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("korvane-mcp の実体が見つかりません"));
  }
}

// A dotfiles manager's hard link: both names see the trust entry and the codex registration.
TEST(ClaudeTrust, HardLinkedConfigurationsStayOneFileUnderBothNames) {
  TempHome home;
  const auto h = home.path();
  const auto mcp = h / "bin" / "korvane-mcp";
  spit(mcp, "#!/bin/sh\n");
  spit(h / "dotfiles" / "claude.json", R"({"mcpServers":{"korvane":{"command":")" + mcp.string() + R"("}}})");
  spit(h / "dotfiles" / "config.toml", "# mine\n");
  // A hard link needs an existing file to point to and an existing folder to sit in, which is why
  // the dotfiles are written first and .codex is created before the second link.
  std::filesystem::create_hard_link(h / "dotfiles" / "claude.json", h / ".claude.json");
  std::filesystem::create_directories(h / ".codex");
  std::filesystem::create_hard_link(h / "dotfiles" / "config.toml", h / ".codex" / "config.toml");
  ScopedEnv path("PATH", "/nonexistent");
  // Seeding comes first, so the preparation then looks for korvane-mcp in the file that has just
  // been rewritten.
  seed_claude_trust("/work/app");
  ::testing::internal::CaptureStderr();
  prepare(AgentKind::Codex, "/work/app");
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_THAT(slurp(h / "dotfiles" / "claude.json").value_or(""), HasSubstr(R"("hasTrustDialogAccepted":true)"));
  EXPECT_EQ(slurp(h / "dotfiles" / "claude.json"), slurp(h / ".claude.json"));
  EXPECT_THAT(slurp(h / "dotfiles" / "config.toml").value_or(""), HasSubstr("trust_level = \"trusted\""));
  EXPECT_EQ(slurp(h / "dotfiles" / "config.toml"), slurp(h / ".codex" / "config.toml"));
  // Equal text could also come from two separate copies. Renaming a new file over one name would
  // split the pair and drop its count to 1, so 2 shows that both names still lead to one file.
  EXPECT_EQ(std::filesystem::hard_link_count(h / ".claude.json"), 2u);
  EXPECT_EQ(std::filesystem::hard_link_count(h / ".codex" / "config.toml"), 2u);
}

TEST(ConfigLeftovers, CopiesOfTheUsersConfigurationLeftByACrashGoAtStart) {
  TempHome home;
  const auto h = home.path();
  spit(h / "dotfiles" / "claude.json", "{}");
  std::filesystem::create_symlink("dotfiles/claude.json", h / ".claude.json");
  spit(h / ".codex" / "config.toml", "a = 1\n");
  spit(h / "rules" / "CLAUDE.md", "# mine\n");
  std::filesystem::create_directories(h / ".claude");
  std::filesystem::create_symlink("../rules/CLAUDE.md", h / ".claude" / "CLAUDE.md");
  // Two naming patterns have to go: fixed names, and dotted names with twelve characters before
  // .tmp. Where a configuration is a link, the dotted ones lie beside its target; the fixed one
  // for .claude.json lies beside the link, but the one for CLAUDE.md beside the target.
  const std::filesystem::path leftovers[] = {
      h / ".claude.json.korvane.tmp",  // older builds, beside the link
      h / "dotfiles" / ".claude.json.korvane-0123456789ab.tmp",
      h / ".codex" / "config.toml.korvane-tmp",
      h / ".codex" / ".config.toml.korvane-ABCDEFGHIJKL.tmp",
      h / "rules" / "CLAUDE.md.korvane-tmp",
      h / "rules" / ".CLAUDE.md.korvane-abcdefghijkl.tmp",
  };
  for (const auto& p : leftovers) spit(p, R"({"oauthAccount":"secret"})");
  remove_config_leftovers();
  for (const auto& p : leftovers) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  // Reading through the links shows that link and target both outlived the cleanup.
  EXPECT_EQ(slurp(h / ".claude.json"), "{}");
  EXPECT_EQ(slurp(h / ".codex" / "config.toml"), "a = 1\n");
  EXPECT_EQ(slurp(h / ".claude" / "CLAUDE.md"), "# mine\n");
}

TEST(WriteAtomic, KeepsPermissionsAndRemovesTheTemporaryFileAfterAFailedRename) {
  TempHome home;
  const auto target = home.path() / "config.toml";
  spit(target, "old");
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(write_atomic(target, "new").has_value());
  EXPECT_EQ(slurp(target), "new");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto dir_target = home.path() / "taken.toml";
  // A regular file cannot be renamed over a directory, so this target forces the replacement to
  // fail whoever runs the test.
  std::filesystem::create_directories(dir_target / "inside");
  const auto r = write_atomic(dir_target, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("os error"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "taken.toml.korvane-tmp"));
  // The two entries are config.toml and taken.toml; "inside" lies a level lower and is not
  // counted. A temporary file left under any name would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), std::filesystem::directory_iterator{}), 2);
}

}  // namespace
}  // namespace korvane::agent
