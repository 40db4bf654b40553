/*
 * Registers and queries MCP servers by running the `claude` program, and reads local files to tell
 * whether the application's own entry is already in place. Each `claude` command line is built by
 * claude_command, which finds the program and sets its environment. The get and list queries then
 * go through query for their time limit and error texts, while adding a server sets its own limit.
 * Connection states are judged from the printed text with the words kept in agents::contract, so a
 * change in that program's wording has to be followed there.
 */
#include "commands/mcp_register.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "agents/contract.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "mcp_host/env.hpp"

namespace korvane::commands {

namespace {

namespace contract = agents::contract;

constexpr std::string_view kNotOnPath = "claude が PATH に見つかりません";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Looks the program up on every call, so a later install is noticed without a restart. No time
// limit is set here; both callers add theirs before running the request.
Result<proc::RunRequest> claude_command(std::vector<std::string> args) {
  const auto claude = proc::which(std::string(contract::kClaudeProgram));
  if (!claude) return fail(std::string(kNotOnPath));
  proc::RunRequest spec;
  spec.argv.push_back(*claude);
  for (auto& a : args) spec.argv.push_back(std::move(a));
  // The MCP servers that `claude` health-checks are started by it with this environment, so they
  // find the application's discovery file as the sessions' agents do.
  spec.env = mcp_host::pty_env();
  return spec;
}

// Runs one query with its time limit. A child still running at the limit is killed with its
// process group and reaped, so no abandoned `claude` keeps running behind the interface.
Result<proc::RunOutput> query(std::vector<std::string> args, std::chrono::milliseconds limit, std::string_view verb) {
  // A non-zero exit is not an error at this level: the run is handed back so that the caller can
  // read the status or the output.
  auto spec = claude_command(std::move(args));
  if (!spec) return fail(spec.error());
  spec->timeout = limit;
  auto run = proc::run(*spec);
  if (!run) return fail("claude mcp " + std::string(verb) + " の実行に失敗: " + run.error());
  if (run->timed_out) return fail("claude mcp " + std::string(verb) + " がタイムアウトしました");
  return run;
}

// Puts stderr after stdout, so callers find a line whichever stream it was printed to. Trimming
// lets an indented line match by its start; blank lines stay in the result as empty strings.
std::vector<std::string> trimmed_lines(const proc::RunOutput& run) {
  const std::string all = text::lossy_utf8(run.out) + text::lossy_utf8(run.err);
  std::vector<std::string> lines;
  std::string_view rest = all;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    lines.emplace_back(text::trim(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

nlohmann::ordered_json to_json(const McpServerStatus& status) {
  nlohmann::ordered_json j;
  j["name"] = status.name;
  j["connected"] = status.connected;
  return j;
}

// The negative words are tested first and win over any sign of success. A line with none of the
// known words counts as not connected. The mark is sought in the line as printed, the words in its
// lowercase form.
bool reports_connected(std::string_view line) {
  const std::string lower = text::unicode_lower(line);
  // "disconnected" holds "connected" too; it reports the opposite.
  if (contains(lower, contract::kMcpNeedWord) || contains(lower, contract::kMcpFailWord) ||
      contains(lower, contract::kMcpDisconnectedWord))
    return false;
  return contains(line, contract::kMcpConnectedMark) || contains(lower, contract::kMcpConnectedWord);
}

constexpr std::chrono::seconds kAddLimit{60};

Result<void> mcp_add_http(const std::string& name, const std::string& url, const std::optional<std::string>& client_id,
                          std::optional<std::uint16_t> callback_port) {
  if (name.empty() || !url.starts_with("https://")) return fail("invalid mcp server: " + name + " / " + url);
  std::vector<std::string> args{"mcp", "add", "--transport", "http", "-s", "user"};
  // An empty client id is treated like a missing one, so the flag never stands without a value. A
  // callback port of 8080 adds the two arguments "--callback-port" and "8080".
  if (client_id && !client_id->empty()) {
    args.push_back("--client-id");
    args.push_back(*client_id);
  }
  if (callback_port) {
    args.push_back("--callback-port");
    args.push_back(std::to_string(*callback_port));
  }
  args.push_back(name);
  args.push_back(url);
  auto spec = claude_command(std::move(args));
  if (!spec) return fail(spec.error());
  // A registration that waits for ever (a prompt nobody answers) is killed at the limit.
  spec->timeout = kAddLimit;
  auto run = proc::run(*spec);
  if (!run) return fail("claude mcp add の実行に失敗: " + run.error());
  if (run->timed_out) return fail("claude mcp add がタイムアウトしました");
  if (run->success()) return ok();
  const std::string err = text::lossy_utf8(run->err);
  // Reached only after a non-zero exit, and only stderr is searched. This is what makes a repeated
  // registration succeed.
  if (contains(err, contract::kMcpAlreadyWord) || contains(err, contract::kMcpExistsWord)) return ok();
  return fail("claude mcp add 失敗: " + std::string(text::trim(err)));
}

// The exit status is the answer: any non-zero exit reads as "not there". Errors are kept for an
// empty name, a program that is missing or cannot start, and a timeout.
Result<bool> mcp_server_exists(const std::string& name, const McpQueryLimits& limits) {
  if (name.empty()) return fail("empty server name");
  auto run = query({"mcp", "get", name}, limits.get, "get");
  if (!run) return fail(run.error());
  return run->success();
}

Result<bool> mcp_server_connected(const std::string& name, const McpQueryLimits& limits) {
  if (name.empty()) return fail("empty server name");
  auto run = query({"mcp", "get", name}, limits.get, "get");
  if (!run) return fail(run.error());
  for (const auto& line : trimmed_lines(*run)) {
    // The first line with the status prefix decides. Without such a line the answer is false,
    // whatever the exit status was.
    if (line.starts_with(contract::kMcpStatusLine)) return reports_connected(line);
  }
  return false;
}

Result<std::vector<McpServerStatus>> mcp_connection_status(const McpQueryLimits& limits) {
  auto run = query({"mcp", "list"}, limits.list, "list");
  if (!run) return fail(run.error());
  std::vector<McpServerStatus> rows;
  for (const auto& line : trimmed_lines(*run)) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos || !contains(line, " - ")) continue;
    const std::string name(text::trim(std::string_view(line).substr(0, colon)));
    if (name.empty() || contains(name, "Checking")) continue;
    rows.push_back({name, reports_connected(line)});
  }
  return rows;
}

// True only when both parts are there: the server entry in the JSON file and the marker in the
// instructions file. A missing, unreadable or malformed file gives false, so false can also mean
// that the state could not be read.
bool mcp_already_configured() {
  const char* home = std::getenv("HOME");
  if (!home) return false;
  const std::filesystem::path dir(home);
  const auto config = fs::read_file(dir / ".claude.json");
  if (!config) return false;
  // With exceptions switched off, broken JSON comes back as a discarded value, which the next line
  // turns into false.
  const auto json = nlohmann::json::parse(*config, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  const auto servers = json.find("mcpServers");
  if (servers == json.end() || !servers->is_object() || !servers->contains("korvane")) return false;
  auto instructions = fs::read_file(dir / ".claude" / "CLAUDE.md");
  if (!instructions || !text::is_valid_utf8(*instructions)) return false;
  return contains(*instructions, "<!-- korvane:begin -->");
}

// The link /proc/self/exe names the running executable whatever the working folder or argv[0]. The
// result is a sibling path in the same folder; whether a file exists there is not checked.
Result<std::string> mcp_cli_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("current_exe: " + fs::os_error(ec.value()));
  if (!exe.has_parent_path()) return fail("no parent dir for exe");
  return text::lossy_utf8((exe.parent_path() / "korvane-mcp").native());
}

}  // namespace korvane::commands
