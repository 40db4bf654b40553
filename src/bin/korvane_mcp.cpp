// korvane-mcp: the MCP server that agent programs start; it forwards every tool call to the
// running application. Command-line arguments are ignored.
#include <unistd.h>

#include <csignal>

#include "mcp_stdio/forward.hpp"
#include "mcp_stdio/loop.hpp"

int main() {
  // A peer that closed its end (the agent's pipe, the host's socket) must show up as a write
  // error, never end the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return korvane::mcp_stdio::run(STDIN_FILENO, STDOUT_FILENO, korvane::mcp_stdio::handle_tool_call);
}
