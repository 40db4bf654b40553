/*
 * Holds the fixed table of tools and the lookups over it. The table is built once, and both the
 * span from tools() and the pointers from find_tool() refer into that one vector, so a row has a
 * single address for as long as the table lives. A row only describes a tool; nothing here runs
 * one. schema_type() stands apart from the table and turns a parameter's type into the word a
 * schema uses for it.
 */
#include "mcp_tools/tools.hpp"

namespace korvane::mcp_tools {
namespace {

// This is the description shown for a parameter, not an id. The four tools that act on one
// existing session (read, send, kill and wait) share it, so a change of wording reaches all of
// them.
constexpr std::string_view kSessionId = "Session id from sessions_list";

// The descriptions are what the agent's model reads to pick a tool: the host and the desktop
// operations keep every default, limit and result shape they state.
const std::vector<Tool>& table() {
  // A local static is built on the first call, and the language makes that safe when several
  // threads arrive together. The rows hold string views, so their texts must be literals or
  // otherwise outlive the table; a view of a temporary string would dangle. Fields are filled by
  // position: `button` passes {} as its description so that its choices land in the fifth field.
  // An empty parameter list does not settle the route: sessions_list declares nothing but is
  // WithCaller, since the caller's id is still added, while screenshot is NoParams.
  static const std::vector<Tool> tools = {
      {"sessions_list",
       Route::WithCaller,
       "List the other agent sessions open in korvane (id, label, cwd, agent, status). Use this when acting as a "
       "parent/orchestrator session that supervises the other terminals. `isSelf: true` marks your own session — "
       "never drive that one.",
       {}},
      {"session_read",
       Route::WithCaller,
       "Read another session's terminal screen as plain text. Reliable for Claude sessions. KNOWN LIMITATION: for "
       "Codex sessions the screen can be stale (it may show an earlier part of the conversation), so do NOT rely on "
       "it to collect a Codex agent's answer — have that agent write its result to a file instead, and use "
       "session_wait to know when it is done.",
       {{"id", Type::Text, Need::Required, kSessionId}}},
      {"session_send",
       Route::WithCaller,
       "Type an instruction into another session and submit it, as if the user typed it. Use this to delegate work "
       "to that agent, answer its question, or approve a prompt. You cannot send to your own session.",
       {{"id", Type::Text, Need::Required, kSessionId},
        {"text", Type::Text, Need::Required, "Text to type into the session"},
        {"submit", Type::Flag, Need::Optional,
         "Press Enter after typing (default true). Set false to only type, e.g. to fill an answer without sending."}}},
      {"session_kill",
       Route::WithCaller,
       "Close another session (a child agent you spawned) when its work is done. Cannot kill your own session.",
       {{"id", Type::Text, Need::Required, kSessionId}}},
      {"session_wait",
       Route::WithCaller,
       "Block until another session stops working and settles (back to waiting for input, waiting for approval, or "
       "exited). The result includes inputOrigin (human/agent/system) and approvalTool. If a child you instructed "
       "returns awaiting-approval with inputOrigin=agent, do not leave it unnoticed: inspect it, then either do the "
       "privileged step in the parent, deny it with guidance, or report the blocker to the user. Human-origin "
       "approvals should remain in that child for the user to decide locally.",
       {{"id", Type::Text, Need::Required, kSessionId},
        {"timeout_secs", Type::U64, Need::Optional, "Max seconds to wait (default 120, max 600)"}}},
      {"session_spawn",
       Route::WithCaller,
       "Open a new agent session in korvane. The agent can be 'claude' or 'codex' regardless of which agent you are "
       "— mixing them is supported. Returns after requesting the launch; find the new session's id with "
       "sessions_list.",
       {{"cwd", Type::Text, Need::Optional,
         "Absolute path of the directory to open. Optional: if omitted, the child inherits YOUR OWN working directory "
         "(the same department/repo you are in). Only pass a path when you want the child to run somewhere else — a "
         "different repo or a subdirectory."},
        {"agent",
         Type::Text,
         Need::Optional,
         "Which CLI to run (default: the user's configured default)",
         {"claude", "codex"}},
        {"label", Type::Text, Need::Optional, "Optional label shown in the UI"},
        {"codex_full_access", Type::Flag, Need::Optional,
         "For Codex only: launch without approval prompts or sandbox. Use only when the user explicitly requests "
         "full access."}}},
      {"open_markdown",
       Route::DeclaredWithCaller,
       "Open a Markdown file inside the korvane session's floating viewer. Use this when the user wants to read or "
       "preview a Markdown file inside korvane instead of an external editor.",
       {{"path", Type::Text, Need::Required, "Absolute path to the .md file"}}},
      {"open_dev_preview",
       Route::DeclaredWithCaller,
       "Open a web URL inside the korvane session's embedded dev-preview WebView. Use this to preview the user's own "
       "web app while developing it (for example http://localhost:5173), so the user can see the app without "
       "leaving korvane.",
       {{"url", Type::Text, Need::Required, "URL to load (http:// or https://)"},
        {"layout",
         Type::Text,
         Need::Optional,
         "Preferred layout; defaults to floating",
         {"floating", "split-right", "split-bottom", "drawer"}}}},
      {"notify",
       Route::Declared,
       "Send a desktop notification through korvane (uses macOS native notification).",
       {{"title", Type::Text, Need::Required}, {"body", Type::Text, Need::Required}}},
      {"screenshot",
       Route::NoParams,
       "Capture the primary monitor and save a PNG. Returns {path,width,height,scale}. width/height are physical "
       "pixels; divide pixel coordinates by `scale` to get click coordinates.",
       {}},
      {"screen_ocr",
       Route::NoParams,
       "Screenshot the primary monitor and OCR it (Apple Vision, ja+en). Returns "
       "{image,width,height,scale,lines:[{text,conf,x,y,w,h}]} where x,y,w,h are physical pixels.",
       {}},
      {"screen_find_text",
       Route::AsGiven,
       "Screenshot + OCR, then fuzzy-match `query` against on-screen text. Returns the best match with "
       "click_x/click_y already scale-corrected (ready to pass to `click`).",
       {{"query", Type::Text, Need::Required, "Text to find on screen (fuzzy, NFKC, whitespace-insensitive)"}}},
      {"screen_find_learned",
       Route::AsGiven,
       "Screenshot, then locate a previously learned named template on screen via NCC template matching. Returns "
       "click_x/click_y (scale-corrected) and match score.",
       {{"name", Type::Text, Need::Required}}},
      {"screen_learn",
       Route::AsGiven,
       "Screenshot, then crop the logical-point region (x,y,w,h) and save it as a named template for later "
       "`screen_find_learned`. Coordinates are logical points (click coordinate space).",
       {{"name", Type::Text, Need::Required},
        {"x", Type::I32, Need::Required},
        {"y", Type::I32, Need::Required},
        {"w", Type::I32, Need::Required},
        {"h", Type::I32, Need::Required}}},
      {"list_learned",
       Route::NoParams,
       "List all learned desktop templates (name, size, hit count, last matched position).",
       {}},
      {"click",
       Route::AsGiven,
       "Move the mouse to (x,y) in logical points and click. button defaults to 'left'.",
       {{"x", Type::I32, Need::Required},
        {"y", Type::I32, Need::Required},
        {"button", Type::Text, Need::Optional, {}, {"left", "right", "middle"}}}},
      {"double_click",
       Route::AsGiven,
       "Double-click at (x,y) in logical points.",
       {{"x", Type::I32, Need::Required}, {"y", Type::I32, Need::Required}}},
      {"move_mouse",
       Route::AsGiven,
       "Move the mouse to (x,y) in logical points without clicking.",
       {{"x", Type::I32, Need::Required}, {"y", Type::I32, Need::Required}}},
      {"drag",
       Route::AsGiven,
       "Press at (x1,y1), move to (x2,y2), release — a drag (also used for text selection). Logical points. button "
       "defaults to 'left'.",
       {{"x1", Type::I32, Need::Required},
        {"y1", Type::I32, Need::Required},
        {"x2", Type::I32, Need::Required},
        {"y2", Type::I32, Need::Required},
        {"button", Type::Text, Need::Optional, {}, {"left", "right", "middle"}}}},
      {"type_text",
       Route::AsGiven,
       "Type a string at the current focus via synthesized keystrokes.",
       {{"text", Type::Text, Need::Required}}},
      {"key_combo",
       Route::AsGiven,
       "Press a keyboard shortcut like 'cmd+c' or 'ctrl+shift+t'. Modifiers: cmd/meta, ctrl, shift, alt/option. "
       "Final key: a single char or a named key (enter, tab, esc, space, backspace, delete, up/down/left/right).",
       {{"combo", Type::Text, Need::Required}}},
      {"scroll",
       Route::AsGiven,
       "Move to (x,y) and scroll by (dx,dy) wheel ticks. Logical points.",
       {{"x", Type::I32, Need::Required},
        {"y", Type::I32, Need::Required},
        {"dx", Type::I32, Need::Required},
        {"dy", Type::I32, Need::Required}}},
  };
  // Callers get a reference to the same vector each time. It is const, so its storage does not
  // move and the pointers and spans taken from it stay valid.
  return tools;
}

}  // namespace

// The vector converts to a span over its own storage, so no row is copied and the order stays that
// of the table.
std::span<const Tool> tools() { return table(); }

// The search is linear, which is enough for a table of 22 rows. Names are compared byte for byte,
// so "click" is found and "Click" is not. If two rows had the same name the first would win and
// the second could never be reached.
const Tool* find_tool(std::string_view name) {
  // The loop variable has to be a reference: by value, the address returned would be that of a
  // copy that ends with the iteration.
  for (const Tool& tool : table())
    if (tool.name == name) return &tool;
  // An unknown name is an ordinary outcome and does not throw, so a caller must test the pointer
  // before using it.
  return nullptr;
}

// Four decoder types become three schema words, so the mapping cannot be turned back: "integer"
// may mean either I32 or U64. The word also carries no range. A timeout_secs of -1 is an integer
// by this name, yet the U64 decoder refuses it with "invalid value".
std::string_view schema_type(Type type) {
  // There is no default label, so a compiler that checks switches over enums can point here when a
  // new Type is added.
  switch (type) {
    case Type::Text:
      return "string";
    case Type::Flag:
      return "boolean";
    case Type::I32:
    case Type::U64:
      return "integer";
  }
  // The four enumerators have all returned by now. Only a value cast from outside the enum gets
  // this far, and without a return the function would run off its end, which is undefined
  // behaviour.
  return "string";
}

}  // namespace korvane::mcp_tools
