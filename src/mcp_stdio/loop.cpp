#include "mcp_stdio/loop.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "mcp_stdio/catalogue.hpp"
#include "mcp_stdio/json_io.hpp"

namespace korvane::mcp_stdio {
namespace {

nlohmann::json initialize_result() {
  return {{"capabilities", {{"tools", nlohmann::json::object()}}},
          {"protocolVersion", kProtocolVersion},
          {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}};
}

Result<nlohmann::json> tools_call(const nlohmann::json& params, const ToolCaller& call_tool) {
  if (!params.is_object()) return fail("missing name");
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return fail("missing name");
  const auto args = params.find("arguments");
  return call_tool(name->get<std::string>(), args == params.end() ? nlohmann::json::object() : *args);
}

Result<nlohmann::json> carry_out(const McpRequest& r, const ToolCaller& call_tool) {
  if (r.method == "notifications/initialized") return nlohmann::json();
  if (r.method == "initialize") return initialize_result();
  // MCP clients send "ping" to check that the server is alive; it wants an empty result.
  if (r.method == "ping") return nlohmann::json::object();
  if (r.method == "tools/list") return nlohmann::json{{"tools", tool_definitions()}};
  if (r.method == "tools/call") return tools_call(r.params, call_tool);
  return fail("unknown method: " + r.method);
}

struct WriteFailed {
  int err;
};

void write_line(int fd, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteFailed{errno};
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string response_line(const nlohmann::json& id, const Result<nlohmann::json>& outcome) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + json::to_string(id);
  if (outcome) {
    out += ",\"result\":" + json::to_string(*outcome);
  } else {
    out += ",\"error\":" + json::to_string(json::Value{{"code", -32000}, {"message", outcome.error()}});
  }
  return out + "}";
}

std::optional<std::string> handle_line(std::string_view line, const ToolCaller& call_tool) {
  if (line.empty()) return std::nullopt;
  auto request = decode_mcp_request(line);
  if (!request) return response_line(nullptr, fail("parse: " + request.error()));
  if (request->jsonrpc != "2.0") return response_line(request->id, fail("not jsonrpc 2.0"));
  // A message without id is a notification only here: its tool call has already run.
  auto outcome = carry_out(*request, call_tool);
  if (request->id.is_null()) return std::nullopt;
  return response_line(request->id, outcome);
}

int run(int in_fd, int out_fd, const ToolCaller& call_tool) {
  // A peer that closed its end (the agent's pipe, the host's socket) must show up as a write
  // error, never end the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Lines are cut out of `pending` from `start`; `scanned` is where the search for the next line
  // feed goes on after a read, so a line of any length is searched once (searching the whole
  // pending text after every 8 KiB read took 13 s for a 64 MB line).
  std::string pending;
  std::size_t start = 0;
  std::size_t scanned = 0;
  char buf[8192];
  bool at_end = false;
  try {
    while (!at_end) {
      const std::size_t nl = pending.find('\n', scanned);
      std::string line;
      if (nl != std::string::npos) {
        line.assign(pending, start, nl - start);
        start = scanned = nl + 1;
      } else {
        scanned = pending.size();
        // The lines already answered are dropped before the text grows again.
        if (start > 0) {
          pending.erase(0, start);
          scanned -= start;
          start = 0;
        }
        const ssize_t got = ::read(in_fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
          pending.append(buf, static_cast<std::size_t>(got));
          continue;
        }
        // End of input (or a read error, which ends the program the same way): a last line
        // without its line feed is still answered.
        if (got < 0 || pending.empty()) break;
        line = std::move(pending);
        pending.clear();
        at_end = true;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!text::is_valid_utf8(line)) break;  // unreadable input ends the program quietly
      if (auto reply = handle_line(line, call_tool)) write_line(out_fd, *reply + "\n");
    }
  } catch (const WriteFailed& e) {
    const std::string msg = "failed printing to stdout: " + fs::os_error(e.err) + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, msg.data(), msg.size());
    return 101;
  }
  return 0;
}

}  // namespace korvane::mcp_stdio
