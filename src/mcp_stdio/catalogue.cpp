#include "mcp_stdio/catalogue.hpp"

#include <string_view>
#include <vector>

namespace korvane::mcp_stdio {
namespace {

enum class Type { String, Integer, Boolean };
enum class Need { Required, Optional };

struct Param {
  std::string_view name;
  Type type;
  Need need;
  std::string_view description = {};
  std::vector<std::string_view> choices = {};
};

struct Tool {
  std::string_view name;
  std::string_view description;
  std::vector<Param> params;
};

constexpr std::string_view kSessionId = "Session id from sessions_list";

std::string_view type_name(Type t) {
  switch (t) {
    case Type::String:
      return "string";
    case Type::Integer:
      return "integer";
    case Type::Boolean:
      return "boolean";
  }
  return "string";
}

// One row per tool, parameters in their declared order (which is the order of "required").
// The descriptions are what the agent's model reads to pick a tool: the host and the desktop
// operations keep every default, limit and result shape they state.
const std::vector<Tool>& catalogue() {
  static const std::vector<Tool> tools = {
      {"sessions_list",
       "List the other agent sessions open in korvane (id, label, cwd, agent, status). Use this when acting as a "
       "parent/orchestrator session that supervises the other terminals. `isSelf: true` marks your own session — "
       "never drive that one.",
       {}},
      {"session_read",
       "Read another session's terminal screen as plain text. Reliable for Claude sessions. KNOWN LIMITATION: for "
       "Codex sessions the screen can be stale (it may show an earlier part of the conversation), so do NOT rely on "
       "it to collect a Codex agent's answer — have that agent write its result to a file instead, and use "
       "session_wait to know when it is done.",
       {{"id", Type::String, Need::Required, kSessionId}}},
      {"session_send",
       "Type an instruction into another session and submit it, as if the user typed it. Use this to delegate work "
       "to that agent, answer its question, or approve a prompt. You cannot send to your own session.",
       {{"id", Type::String, Need::Required, kSessionId},
        {"text", Type::String, Need::Required, "Text to type into the session"},
        {"submit", Type::Boolean, Need::Optional,
         "Press Enter after typing (default true). Set false to only type, e.g. to fill an answer without sending."}}},
      {"session_kill",
       "Close another session (a child agent you spawned) when its work is done. Cannot kill your own session.",
       {{"id", Type::String, Need::Required, kSessionId}}},
      {"session_wait",
       "Block until another session stops working and settles (back to waiting for input, waiting for approval, or "
       "exited). The result includes inputOrigin (human/agent/system) and approvalTool. If a child you instructed "
       "returns awaiting-approval with inputOrigin=agent, do not leave it unnoticed: inspect it, then either do the "
       "privileged step in the parent, deny it with guidance, or report the blocker to the user. Human-origin "
       "approvals should remain in that child for the user to decide locally.",
       {{"id", Type::String, Need::Required, kSessionId},
        {"timeout_secs", Type::Integer, Need::Optional, "Max seconds to wait (default 120, max 600)"}}},
      {"session_spawn",
       "Open a new agent session in korvane. The agent can be 'claude' or 'codex' regardless of which agent you are "
       "— mixing them is supported. Returns after requesting the launch; find the new session's id with "
       "sessions_list.",
       {{"cwd", Type::String, Need::Optional,
         "Absolute path of the directory to open. Optional: if omitted, the child inherits YOUR OWN working directory "
         "(the same department/repo you are in). Only pass a path when you want the child to run somewhere else — a "
         "different repo or a subdirectory."},
        {"agent",
         Type::String,
         Need::Optional,
         "Which CLI to run (default: the user's configured default)",
         {"claude", "codex"}},
        {"label", Type::String, Need::Optional, "Optional label shown in the UI"},
        {"codex_full_access", Type::Boolean, Need::Optional,
         "For Codex only: launch without approval prompts or sandbox. Use only when the user explicitly requests "
         "full access."}}},
      {"open_markdown",
       "Open a Markdown file inside the korvane session's floating viewer. Use this when the user wants to read or "
       "preview a Markdown file inside korvane instead of an external editor.",
       {{"path", Type::String, Need::Required, "Absolute path to the .md file"}}},
      {"open_dev_preview",
       "Open a web URL inside the korvane session's embedded dev-preview WebView. Use this to preview the user's own "
       "web app while developing it (for example http://localhost:5173), so the user can see the app without "
       "leaving korvane.",
       {{"url", Type::String, Need::Required, "URL to load (http:// or https://)"},
        {"layout",
         Type::String,
         Need::Optional,
         "Preferred layout; defaults to floating",
         {"floating", "split-right", "split-bottom", "drawer"}}}},
      {"notify",
       "Send a desktop notification through korvane (uses macOS native notification).",
       {{"title", Type::String, Need::Required}, {"body", Type::String, Need::Required}}},
      {"screenshot",
       "Capture the primary monitor and save a PNG. Returns {path,width,height,scale}. width/height are physical "
       "pixels; divide pixel coordinates by `scale` to get click coordinates.",
       {}},
      {"screen_ocr",
       "Screenshot the primary monitor and OCR it (Apple Vision, ja+en). Returns "
       "{image,width,height,scale,lines:[{text,conf,x,y,w,h}]} where x,y,w,h are physical pixels.",
       {}},
      {"screen_find_text",
       "Screenshot + OCR, then fuzzy-match `query` against on-screen text. Returns the best match with "
       "click_x/click_y already scale-corrected (ready to pass to `click`).",
       {{"query", Type::String, Need::Required, "Text to find on screen (fuzzy, NFKC, whitespace-insensitive)"}}},
      {"screen_find_learned",
       "Screenshot, then locate a previously learned named template on screen via NCC template matching. Returns "
       "click_x/click_y (scale-corrected) and match score.",
       {{"name", Type::String, Need::Required}}},
      {"screen_learn",
       "Screenshot, then crop the logical-point region (x,y,w,h) and save it as a named template for later "
       "`screen_find_learned`. Coordinates are logical points (click coordinate space).",
       {{"name", Type::String, Need::Required},
        {"x", Type::Integer, Need::Required},
        {"y", Type::Integer, Need::Required},
        {"w", Type::Integer, Need::Required},
        {"h", Type::Integer, Need::Required}}},
      {"list_learned", "List all learned desktop templates (name, size, hit count, last matched position).", {}},
      {"click",
       "Move the mouse to (x,y) in logical points and click. button defaults to 'left'.",
       {{"x", Type::Integer, Need::Required},
        {"y", Type::Integer, Need::Required},
        {"button", Type::String, Need::Optional, {}, {"left", "right", "middle"}}}},
      {"double_click",
       "Double-click at (x,y) in logical points.",
       {{"x", Type::Integer, Need::Required}, {"y", Type::Integer, Need::Required}}},
      {"move_mouse",
       "Move the mouse to (x,y) in logical points without clicking.",
       {{"x", Type::Integer, Need::Required}, {"y", Type::Integer, Need::Required}}},
      {"drag",
       "Press at (x1,y1), move to (x2,y2), release — a drag (also used for text selection). Logical points. button "
       "defaults to 'left'.",
       {{"x1", Type::Integer, Need::Required},
        {"y1", Type::Integer, Need::Required},
        {"x2", Type::Integer, Need::Required},
        {"y2", Type::Integer, Need::Required},
        {"button", Type::String, Need::Optional, {}, {"left", "right", "middle"}}}},
      {"type_text",
       "Type a string at the current focus via synthesized keystrokes.",
       {{"text", Type::String, Need::Required}}},
      {"key_combo",
       "Press a keyboard shortcut like 'cmd+c' or 'ctrl+shift+t'. Modifiers: cmd/meta, ctrl, shift, alt/option. "
       "Final key: a single char or a named key (enter, tab, esc, space, backspace, delete, up/down/left/right).",
       {{"combo", Type::String, Need::Required}}},
      {"scroll",
       "Move to (x,y) and scroll by (dx,dy) wheel ticks. Logical points.",
       {{"x", Type::Integer, Need::Required},
        {"y", Type::Integer, Need::Required},
        {"dx", Type::Integer, Need::Required},
        {"dy", Type::Integer, Need::Required}}},
  };
  return tools;
}

}  // namespace

nlohmann::json tool_definitions() {
  nlohmann::json list = nlohmann::json::array();
  for (const Tool& tool : catalogue()) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const Param& p : tool.params) {
      nlohmann::json schema = {{"type", type_name(p.type)}};
      if (!p.description.empty()) schema["description"] = p.description;
      if (!p.choices.empty()) {
        nlohmann::json choices = nlohmann::json::array();
        for (std::string_view c : p.choices) choices.push_back(c);
        schema["enum"] = std::move(choices);
      }
      properties[std::string(p.name)] = std::move(schema);
      if (p.need == Need::Required) required.push_back(p.name);
    }
    nlohmann::json input = {{"type", "object"}, {"properties", std::move(properties)}};
    // An empty "required" array would be a different schema to some clients: leave the key out.
    if (!required.empty()) input["required"] = std::move(required);
    list.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(input)}});
  }
  return list;
}

}  // namespace korvane::mcp_stdio
