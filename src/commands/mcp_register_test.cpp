/*
 * Runs the `claude mcp` calls against two programs: a shell script whose answers are set through
 * environment variables, and the real npm program where it is installed. Both fixtures set up a
 * temporary home first and then a PATH whose first directory holds the `claude` to use; TearDown
 * undoes this in reverse. With the script, a test sets an answer, makes a call and compares the
 * result or the argv the script logged. An answer stays in force until the next one replaces it,
 * so one answer can serve a whole loop of calls. The real program then confirms the argument list
 * and the output parsing.
 */
#include "commands/mcp_register.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/proc.hpp"
#include "commands/test_env.hpp"

namespace korvane::commands {
namespace {

using namespace korvane::commands::testing;
using namespace std::chrono_literals;

// A stand-in for `claude` whose answer each test chooses: it logs its argv, the discovery-file
// variable and its pid, may wait, then prints FAKE_OUT / FAKE_ERR and exits with FAKE_EXIT.
constexpr const char* kFakeClaude = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_LOG"
printf 'KORVANE_SOCKET_INFO=%s\n' "$KORVANE_SOCKET_INFO" >> "$FAKE_LOG"
echo $$ > "$FAKE_LOG.pid"
if [ -n "$FAKE_SLEEP" ]; then sleep "$FAKE_SLEEP"; fi
printf '%b' "$FAKE_OUT"
printf '%b' "$FAKE_ERR" >&2
exit "${FAKE_EXIT:-0}"
)";

// Steers the script through process-wide environment variables, which a child copies when it
// starts. An answer must therefore be set before the call that is to see it.
class FakeClaude : public TempHome {
 public:
  // The base class must go first: bin_ and log_ are built from root_. FAKE_LOG has to be set
  // before any call, since the script redirects its first output to that path.
  void SetUp() override {
    TempHome::SetUp();
    bin_ = root_ / "bin";
    write_script(bin_ / "claude", kFakeClaude);
    log_ = root_ / "claude.log";
    // sh, sleep and printf stay reachable; only our bin holds a claude.
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    log_env_.emplace("FAKE_LOG", log_.string());
  }
  // The FAKE_ variables belong to the process, not to the fixture object. Left set, a FAKE_SLEEP
  // or FAKE_EXIT from one test would change the script's behaviour in the next.
  void TearDown() override {
    for (const char* v : {"FAKE_OUT", "FAKE_ERR", "FAKE_EXIT", "FAKE_SLEEP"}) ::unsetenv(v);
    log_env_.reset();
    path_.reset();
    TempHome::TearDown();
  }
  // Overwrites all three variables, so nothing of an earlier answer shines through. FAKE_SLEEP is
  // left as it is. The script prints with '%b', so backslash escapes in the texts are expanded
  // once more by the shell.
  void answer(const std::string& out, const std::string& err = "", int exit_code = 0) {
    ::setenv("FAKE_OUT", out.c_str(), 1);
    ::setenv("FAKE_ERR", err.c_str(), 1);
    ::setenv("FAKE_EXIT", std::to_string(exit_code).c_str(), 1);
  }
  // Gives one argument per line, cut before the variable's line, and removes the log. The removal
  // means that a later call which starts nothing finds no leftover argv to match by accident.
  std::string argv_logged() {
    std::string log = slurp(log_);
    stdfs::remove(log_);
    const auto env = log.find("KORVANE_SOCKET_INFO=");
    return env == std::string::npos ? log : log.substr(0, env);
  }
  // Unlike argv_logged, this leaves the log in place. A test that wants both from one call must
  // ask for this one first.
  std::string socket_info_logged() {
    const std::string log = slurp(log_);
    const auto env = log.find("KORVANE_SOCKET_INFO=");
    return env == std::string::npos ? "" : log.substr(env);
  }

  stdfs::path bin_;
  stdfs::path log_;
  // Optional because the values depend on root_, which is known only during SetUp, and because
  // TearDown has to end them before the base class cleans up.
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> log_env_;
};

// Compares the complete argv, so both the order of the options and their absence are checked. The
// name and URL come last, after the options.
TEST_F(FakeClaude, AddHttpBuildsTheArgumentList) {
  struct Row {
    const char* name;
    std::optional<std::string> client_id;
    std::optional<std::uint16_t> port;
    std::string argv;
  };
  const std::string head = "mcp\nadd\n--transport\nhttp\n-s\nuser\n";
  // An empty client id is treated like none, whereas port 0 is passed on, because only the
  // presence of the port counts. The blank in "id with blank" and the & in the URL must each stay
  // inside one argument, which holds only when no shell splits the command.
  const Row rows[] = {
      {"neither", std::nullopt, std::nullopt, head + "vendor\nhttps://mcp.example.com/x?a=1&b=2\n"},
      {"empty client id adds nothing", "", std::nullopt, head + "vendor\nhttps://mcp.example.com/x?a=1&b=2\n"},
      {"port 0 is still given", std::nullopt, 0,
       head + "--callback-port\n0\nvendor\nhttps://mcp.example.com/x?a=1&b=2\n"},
      {"both", "id with blank", 8080,
       head + "--client-id\nid with blank\n--callback-port\n8080\nvendor\nhttps://mcp.example.com/x?a=1&b=2\n"},
  };
  answer("ok");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(mcp_add_http("vendor", "https://mcp.example.com/x?a=1&b=2", row.client_id, row.port));
    EXPECT_EQ(argv_logged(), row.argv);
  }
}

// Covers refusal before a child is started, then the reading of a child that fails.
TEST_F(FakeClaude, AddHttpRefusesBadArgumentsAndReadsFailures) {
  for (const auto& [name, url] : std::vector<std::pair<std::string, std::string>>{
           {"vendor", "http://mcp.example.com"}, {"vendor", "HTTPS://mcp.example.com"}, {"", "https://x"}}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(mcp_add_http(name, url, {}, {}).error(), "invalid mcp server: " + name + " / " + url);
  }
  // The script creates the log as its first act, so a missing log proves that no child ran for the
  // three refused pairs.
  EXPECT_FALSE(stdfs::exists(log_)) << "nothing may be started for refused arguments";

  // Exit status 1 alone does not make an error: the "already exists" text turns it into success.
  // This lets callers register again without asking first.
  answer("", "MCP server vendor already exists in user config\n", 1);
  EXPECT_TRUE(mcp_add_http("vendor", "https://x", {}, {}));
  // Leading blanks and trailing line breaks of standard error are trimmed before the text goes
  // into the message.
  answer("", "  Invalid URL\n\n", 1);
  EXPECT_EQ(mcp_add_http("vendor", "https://x", {}, {}).error(), "claude mcp add 失敗: Invalid URL");
}

// Covers both queries, `get` and `list`. The expected path lies under the temporary home, so it
// also shows that the variable follows HOME.
TEST_F(FakeClaude, ChildrenGetTheDiscoveryFileVariable) {
  answer("");
  ASSERT_TRUE(mcp_server_exists("vendor"));
  // Read before argv_logged, which deletes the log that both helpers take their part from.
  EXPECT_EQ(socket_info_logged(),
            "KORVANE_SOCKET_INFO=" + (home_ / ".config/korvane/socket-info.json").string() + "\n");
  EXPECT_EQ(argv_logged(), "mcp\nget\nvendor\n");
  ASSERT_TRUE(mcp_connection_status());
  EXPECT_EQ(argv_logged(), "mcp\nlist\n");
}

// The output says "Connected" both times and only the exit status differs: 0 gives true, 1 gives
// false. A non-zero exit is an answer here, not an error.
TEST_F(FakeClaude, ExistsFollowsTheExitStatusOnly) {
  answer("Status: ✓ Connected\n", "", 0);
  EXPECT_TRUE(*mcp_server_exists("vendor"));
  answer("vendor:\n  Status: ✓ Connected\n", "", 1);
  EXPECT_FALSE(*mcp_server_exists("vendor"));
  // An empty name is an error rather than false, so a caller can tell a missing argument from a
  // server that is not registered.
  EXPECT_EQ(mcp_server_exists("").error(), "empty server name");
  EXPECT_EQ(mcp_server_connected("").error(), "empty server name");
}

// Here the text decides and the exit status does not: the row with exit status 1 still reads as
// connected, the opposite of what mcp_server_exists does with the same status.
TEST_F(FakeClaude, ConnectedReadsTheFirstStatusLine) {
  struct Row {
    const char* name;
    std::string out, err;
    int exit_code;
    bool connected;
  };
  const Row rows[] = {
      {"no status line", "vendor:\n  Type: http\n", "", 0, false},
      {"check mark", "vendor:\n  Status: \u2713 Connected\n", "", 0, true},
      {"heavy check mark and the word", "  Status: \u2714 Connected\n", "", 0, true},
      {"the word alone, any case", "Status: CONNECTED\r\n", "", 0, true},
      {"check mark but needs authentication", "Status: \u2713 Needs authentication\n", "", 0, false},
      {"failed", "Status: \u2718 Failed to connect\n", "", 0, false},
      // Regression: "disconnected" contains "connected" and was counted as connected.
      {"disconnected", "Status: disconnected\n", "", 0, false},
      {"first status line decides", "Status: \u2713 Connected\nStatus: failed\n", "", 0, true},
      {"status on standard error, non-zero exit", "vendor:\n", "Status: \u2713 Connected", 1, true},
      {"output and error are joined without a line break", "Sta", "tus: connected\n", 0, true},
      {"status must begin the trimmed line", "Server Status: connected\n", "", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    answer(row.out, row.err, row.exit_code);
    const auto connected = mcp_server_connected("vendor");
    // Stops the test on an error, because dereferencing an empty result in the next line would be
    // undefined.
    ASSERT_TRUE(connected.has_value()) << connected.error();
    EXPECT_EQ(*connected, row.connected);
  }
}

// Mixes server lines with lines that only resemble them, and expects the servers in listing order.
TEST_F(FakeClaude, ConnectionStatusParsesListLines) {
  // Five lines survive. A line without " - ", one without a colon, a "Checking ..." progress line
  // and one with an empty name are skipped. The second alpha stays as its own row, so names are
  // not merged. delta comes from standard error and the exit status is 1, and neither keeps it out
  // of the result. The text before it ends with a line break, so joining the two outputs does not
  // glue delta to the last alpha line.
  answer(
      "Checking MCP server health\xe2\x80\xa6\n\n"
      "alpha: /usr/local/bin/tool  - \u2713 Connected\n"
      "  beta: https://b.example.com/mcp (HTTP) - \u2718 Failed to connect\r\n"
      "gamma: https://g.example.com (HTTP) - \u26a0 Needs authentication\n"
      "no separator: just text\n"
      "no colon - at all\n"
      "Checking beta: x - connected\n"
      ": nameless - connected\n"
      "alpha: again - disconnected\n",
      "delta: npx tool - connected", 1);
  const auto rows = mcp_connection_status();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  std::vector<std::string> got;
  // Comparing the dumped JSON checks the key order as well as the values, since ordered_json keeps
  // insertion order.
  for (const auto& r : *rows) got.push_back(to_json(r).dump());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"name":"alpha","connected":true})",
                     R"({"name":"beta","connected":false})",
                     R"({"name":"gamma","connected":false})",
                     R"({"name":"alpha","connected":false})",
                     R"({"name":"delta","connected":true})",
                 }));
  // No output at all is an empty list, not an error.
  answer("");
  EXPECT_TRUE(mcp_connection_status()->empty());
}

TEST_F(FakeClaude, QueriesThatHangAreKilledAtTheirLimit) {
  // Regression: a timed-out query left its child running; it must be killed and reaped.
  ::setenv("FAKE_SLEEP", "30", 1);
  // A correct answer is prepared, so a query that waited for the child to finish would return true
  // instead of the expected timeout error.
  answer("Status: connected\n");
  // Far below the script's 30 seconds of sleep, so the limit is what ends each call. The 10 second
  // bound below leaves room for a slow machine and still excludes a full wait.
  const McpQueryLimits limits{300ms, 300ms};
  struct Row {
    const char* name;
    // The three calls return different result types. Each lambda reduces its own to "no error" or
    // the error text, so that one loop can check them all.
    std::function<std::optional<std::string>()> call;
    std::string error;
  };
  const Row rows[] = {
      {"exists",
       [&] {
         auto r = mcp_server_exists("vendor", limits);
         return r ? std::nullopt : std::optional(r.error());
       },
       "claude mcp get がタイムアウトしました"},
      {"connected",
       [&] {
         auto r = mcp_server_connected("vendor", limits);
         return r ? std::nullopt : std::optional(r.error());
       },
       "claude mcp get がタイムアウトしました"},
      {"list",
       [&] {
         auto r = mcp_connection_status(limits);
         return r ? std::nullopt : std::optional(r.error());
       },
       "claude mcp list がタイムアウトしました"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, a child that never wrote its pid would go unnoticed, because the previous
    // row's pid would be read and found gone.
    stdfs::remove(log_.string() + ".pid");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(row.call(), row.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The script writes its pid before it sleeps, so the file is there although the child was cut
    // off halfway.
    const pid_t pid = std::stoi(slurp(log_.string() + ".pid"));
    // Signal 0 delivers nothing and only checks that the process exists. A killed child that
    // nobody has waited for still exists as a zombie and would give 0, so -1 with ESRCH shows that
    // it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child must be gone, not left running";
    EXPECT_EQ(errno, ESRCH);
  }
}

// Keeps two failures apart: no `claude` on PATH gives one common message, while a `claude` that
// cannot be started names the subcommand that was tried.
TEST_F(FakeClaude, ClaudeMissingOrNotStartable) {
  {
    // Confined to the inner block, because the second half needs the normal PATH back to find the
    // broken file in bin_.
    ScopedEnv path("PATH", (root_ / "nothing").string());
    const std::string missing = "claude が PATH に見つかりません";
    EXPECT_EQ(mcp_add_http("v", "https://x", {}, {}).error(), missing);
    EXPECT_EQ(mcp_server_exists("v").error(), missing);
    EXPECT_EQ(mcp_server_connected("v").error(), missing);
    EXPECT_EQ(mcp_connection_status().error(), missing);
  }
  // Executable but no program the system can start.
  write_script(bin_ / "claude",
               "\x7f"
               "ELF garbage");
  // Error 8 is ENOEXEC. Some launchers, execvp among them, hand such a file to the shell instead;
  // the calls are expected to report the refusal itself.
  const std::string why = "Exec format error (os error 8)";
  EXPECT_EQ(mcp_add_http("v", "https://x", {}, {}).error(), "claude mcp add の実行に失敗: " + why);
  EXPECT_EQ(mcp_server_exists("v").error(), "claude mcp get の実行に失敗: " + why);
  EXPECT_EQ(mcp_server_connected("v").error(), "claude mcp get の実行に失敗: " + why);
  EXPECT_EQ(mcp_connection_status().error(), "claude mcp list の実行に失敗: " + why);
}

// Each row breaks at most one of the two conditions, so a failing row points at the check that let
// it through.
TEST_F(FakeClaude, AlreadyConfiguredNeedsTheServerEntryAndTheInstructionBlock) {
  struct Row {
    const char* name;
    std::optional<std::string> claude_json;
    std::optional<std::string> claude_md;
    bool configured;
  };
  const std::string md = "# Rules\n<!-- korvane:begin -->\nuse korvane\n<!-- korvane:end -->\n";
  // A null entry counts, so the key's presence decides and not its value. "korvane2" does not
  // count, so the key is compared whole. The marker followed by the byte 0xff gives false: a file
  // that is not UTF-8 is treated as unreadable even though the marker is in it.
  const Row rows[] = {
      {"both present, entry null", R"({"mcpServers":{"korvane":null}})", md, true},
      {"entry with a value", R"({"mcpServers":{"other":{},"korvane":{"command":"korvane-mcp"}}})", md, true},
      {"no instruction file", R"({"mcpServers":{"korvane":{}}})", std::nullopt, false},
      {"instruction file without marker", R"({"mcpServers":{"korvane":{}}})", "# Rules\n", false},
      {"instruction file not UTF-8", R"({"mcpServers":{"korvane":{}}})", "<!-- korvane:begin -->\xff", false},
      {"no config file", std::nullopt, md, false},
      {"config not JSON", "{mcpServers:", md, false},
      {"mcpServers not an object", R"({"mcpServers":["korvane"]})", md, false},
      {"top level not an object", R"([{"mcpServers":{"korvane":1}}])", md, false},
      {"other servers only", R"({"mcpServers":{"korvane2":{}}})", md, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both are cleared for each row, since a row without a file would otherwise be judged by the
    // one the previous row wrote.
    stdfs::remove(home_ / ".claude.json");
    stdfs::remove_all(home_ / ".claude");
    if (row.claude_json) write_file(home_ / ".claude.json", *row.claude_json);
    if (row.claude_md) write_file(home_ / ".claude" / "CLAUDE.md", *row.claude_md);
    EXPECT_EQ(mcp_already_configured(), row.configured);
  }
  // With HOME unset there is no place to look, and the answer is a plain false instead of an
  // error.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(mcp_already_configured());
}

// Resolves /proc/self/exe independently and compares directories only, as no korvane-mcp has to
// exist beside the test program.
TEST_F(FakeClaude, CliPathLiesBesideTheRunningProgram) {
  const auto path = mcp_cli_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(stdfs::path(*path).filename(), "korvane-mcp");
  EXPECT_EQ(stdfs::path(*path).parent_path(), stdfs::canonical("/proc/self/exe").parent_path());
}

// The real `claude` program from the npm registry: offline it still adds, gets and lists, and
// health-checks stdio servers, which it starts with the environment it was given.
class RealClaude : public TempHome {
 public:
  void SetUp() override {
    TempHome::SetUp();
    const stdfs::path npm = stdfs::path(KORVANE_SOURCE_DIR) / "tests" / "npm";
    claude_ = npm / "node_modules" / ".bin" / "claude";
    probe_ = npm / "stdio_probe_server.mjs";
    // A skip here leaves both optionals empty. GoogleTest still calls TearDown, where resetting an
    // empty optional does nothing.
    if (!stdfs::exists(claude_)) GTEST_SKIP() << "run `npm install` in tests/npm for the real claude program";
    const auto bin = root_ / "bin";
    stdfs::create_directories(bin);
    stdfs::create_symlink(claude_, bin / "claude");
    // The system directories stay on PATH because the probe server is registered with the bare
    // command `node`.
    path_.emplace("PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin");
    // claude's own wait for a stdio server to start; a busy test machine needs more than its default.
    mcp_timeout_.emplace("MCP_TIMEOUT", "60000");
  }
  void TearDown() override {
    mcp_timeout_.reset();
    path_.reset();
    TempHome::TearDown();
  }
  stdfs::path claude_;
  stdfs::path probe_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> mcp_timeout_;
  // Node starts slowly under sanitizers and on a loaded machine; the limits themselves are
  // tested against the fake.
  const McpQueryLimits limits_{std::chrono::minutes(2), std::chrono::minutes(2)};
};

// Goes through the whole sequence with the real program: register twice, query, add a server that
// can be reached, then list both.
TEST_F(RealClaude, RegistersQueriesAndHealthChecks) {
  ASSERT_TRUE(mcp_add_http("vendor", "https://vendor.invalid/mcp", "client-1", 33418));
  // A second registration fails in claude ("already exists") and counts as done.
  ASSERT_TRUE(mcp_add_http("vendor", "https://vendor.invalid/mcp", {}, {}));
  // Comparing the whole result with true fails on an error as well, with no separate has_value
  // check.
  EXPECT_EQ(mcp_server_exists("vendor", limits_), true);
  EXPECT_EQ(mcp_server_exists("nope", limits_), false);
  // The .invalid top-level domain is reserved and never resolves, so this server is registered but
  // cannot connect, with or without a network.
  EXPECT_EQ(mcp_server_connected("vendor", limits_), false);

  // The probe is told through PROBE_ENV_OUT where to write, and what it leaves there is compared
  // further down with the discovery file's path.
  const std::string env_out = (root_ / "probe-env.txt").string();
  proc::RunRequest add;
  // Added through proc::run directly because mcp_add_http registers only HTTPS servers. The "--"
  // ends claude's own options, so what follows is the server's command.
  add.argv = {"claude", "mcp",  "add",          "-s", "user", "probe", "-e", "PROBE_ENV_OUT=" + env_out,
              "--",     "node", probe_.string()};
  const auto added = proc::run(add);
  ASSERT_TRUE(added && added->success()) << (added ? added->err : added.error());

  EXPECT_EQ(mcp_server_connected("probe", limits_), true);
  const auto rows = mcp_connection_status(limits_);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(to_json(r).dump());
  // Sorted so that the comparison does not depend on the order in which claude lists its servers.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{R"({"name":"probe","connected":true})",
                                           R"({"name":"vendor","connected":false})"}));
  // The health-checked server was started by claude with our discovery-file variable.
  EXPECT_EQ(slurp(env_out), (home_ / ".config/korvane/socket-info.json").string());
  // ~/.claude.json now has an mcpServers object, but with vendor and probe only, which must not
  // pass for korvane's own entry.
  EXPECT_FALSE(mcp_already_configured());
}

// The vendor servers the plugins register, with the addresses the build bundles: each one lands
// in claude's user config as given (Slack's fixed OAuth client), is found again, reads as not
// connected offline, and a server the user removed is found missing and registered again.
TEST_F(RealClaude, VendorServersRoundTrip) {
  const auto vendors =
      nlohmann::json::parse(slurp(stdfs::path(KORVANE_SOURCE_DIR) / "ui/src/plugins/files/vendors.json"));
  struct Row {
    std::string name;
    std::optional<std::string> client_id;
    std::optional<std::uint16_t> port;
  };
  const Row rows[] = {{"clickup", {}, {}}, {"slack", "5238047719260.3471826059314", 3118}, {"notion", {}, {}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Checked before the add, so the true below is known to come from this registration.
    EXPECT_EQ(mcp_server_exists(row.name, limits_), false);
    ASSERT_TRUE(mcp_add_http(row.name, vendors.at(row.name).get<std::string>(), row.client_id, row.port));
    EXPECT_EQ(mcp_server_exists(row.name, limits_), true);
    EXPECT_EQ(mcp_server_connected(row.name, limits_), false);
  }
  // Reads claude's own file instead of asking through the queries, so the stored URL, type and
  // OAuth values are checked and not just the name.
  const auto config = nlohmann::json::parse(slurp(home_ / ".claude.json")).at("mcpServers");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto& entry = config.at(row.name);
    EXPECT_EQ(entry.at("type"), "http");
    EXPECT_EQ(entry.at("url"), vendors.at(row.name));
    // Dereferencing the port is fine under this condition because the one row with a client id,
    // slack, also has a port. The other rows must not get an oauth object at all.
    if (row.client_id) {
      EXPECT_EQ(entry.at("oauth").at("clientId"), *row.client_id);
      EXPECT_EQ(entry.at("oauth").at("callbackPort"), *row.port);
    } else {
      EXPECT_FALSE(entry.contains("oauth"));
    }
  }
  const auto listed = mcp_connection_status(limits_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const auto& r : *listed) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clickup", "notion", "slack"}));

  // Removes the entry with claude itself, as a user would. mcp_server_exists must then report
  // false at once, which holds only if it asks claude again.
  proc::RunRequest remove;
  remove.argv = {"claude", "mcp", "remove", "slack", "-s", "user"};
  const auto removed = proc::run(remove);
  ASSERT_TRUE(removed && removed->success()) << (removed ? removed->err : removed.error());
  EXPECT_EQ(mcp_server_exists("slack", limits_), false);
  ASSERT_TRUE(mcp_add_http("slack", vendors.at("slack").get<std::string>(), "5238047719260.3471826059314", 3118));
  EXPECT_EQ(mcp_server_exists("slack", limits_), true);
}

}  // namespace
}  // namespace korvane::commands
