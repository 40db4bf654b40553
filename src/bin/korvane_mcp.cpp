// korvane-mcp: the MCP server that agent programs start; it forwards every tool call to the
// running application. Command-line arguments are ignored.
#include <unistd.h>

#include "mcp_stdio/forward.hpp"
#include "mcp_stdio/loop.hpp"

int main() {
  return korvane::mcp_stdio::run(STDIN_FILENO, STDOUT_FILENO, [](std::string_view tool, const nlohmann::json& args) {
    return korvane::mcp_stdio::handle_tool_call(tool, args);
  });
}
