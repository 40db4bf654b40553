#pragma once
// The MCP tools korvane offers the agents, one row each: what the agent's model reads (name,
// description, parameters), how korvane-mcp forwards a call to the in-app host (the route), and
// what the host decodes (the parameters by their types). korvane-mcp lists and forwards from
// these rows; the host attaches a handler to each by name (mcp_host/dispatch.cpp).
#include <span>
#include <string_view>
#include <vector>

namespace korvane::mcp_tools {

/// A parameter's type: the schema type the agent sees and the decoder the host reads it with.
enum class Type {
  Text,  // "string"
  Flag,  // "boolean"
  I32,   // "integer" that fits a signed 32-bit value (screen coordinates, wheel ticks)
  U64,   // "integer" that fits an unsigned 64-bit value (seconds)
};

enum class Need { Required, Optional };

struct Param {
  std::string_view name;
  Type type;
  Need need;
  std::string_view description = {};           // none: the schema has no "description"
  std::vector<std::string_view> choices = {};  // the schema's "enum"; the host does not check it
};

/// How korvane-mcp builds the host request's "params" from the agent's arguments.
enum class Route {
  WithCaller,          // the arguments object (or {}) with "session_id" set to the caller's id
  NoParams,            // no "params" member at all
  AsGiven,             // the arguments exactly as the agent gave them
  Declared,            // only the declared parameters: one of another type is null, or fails
                       // "missing {name}" when it is required
  DeclaredWithCaller,  // the same, and "session_id"
};

struct Tool {
  std::string_view name;
  Route route;
  std::string_view description;
  // In their declared order: the order of "required", and of the host's check for a missing one.
  std::vector<Param> params;
};

/// Every tool, in the order the agents see them. Static; safe on any thread.
std::span<const Tool> tools();

/// The tool of that name (case-sensitive), or null.
const Tool* find_tool(std::string_view name);

/// The schema type: "string", "boolean" or "integer".
std::string_view schema_type(Type type);

}  // namespace korvane::mcp_tools
