#pragma once
// What korvane passes to the agent programs and relies on from them, in one place: the program
// names and their variables, the input bytes, the texts their screens are known to show, and
// what their `mcp` subcommands answer. The rules that read these texts live with the detector,
// the session commands, the agents' configuration, the MCP host, korvane-mcp and the MCP
// registration; each reads them from here.
#include <cstdint>
#include <string_view>

namespace korvane::agents {

/// The agent programs korvane runs.
enum class AgentKind : std::uint8_t { Claude, Codex };

}  // namespace korvane::agents

namespace korvane::agents::contract {

// Starting the programs.
inline constexpr std::string_view kClaudeProgram = "claude";
inline constexpr std::string_view kCodexProgram = "codex";
inline constexpr std::string_view kClaudeBinVar = "KORVANE_CLAUDE_BIN";
inline constexpr std::string_view kCodexBinVar = "KORVANE_CODEX_BIN";
inline constexpr std::string_view kSocketInfoVar = "KORVANE_SOCKET_INFO";
inline constexpr std::string_view kSessionIdVar = "KORVANE_SESSION_ID";
inline constexpr std::string_view kTerm = "xterm-256color";
inline constexpr std::string_view kColorTerm = "truecolor";

// Input: raw bytes; a carriage return submits, 0x03 interrupts.
inline constexpr std::string_view kSubmit = "\r";
inline constexpr std::string_view kInterrupt = "\x03";

// Screens: claude's approval question, its first choice and its refusal choice, with the
// tool's name after the box corner above them.
inline constexpr std::string_view kClaudeApprovalQuestion = "Do you want to proceed?";
inline constexpr std::string_view kClaudeFirstChoice = "❯ 1.";
inline constexpr std::string_view kClaudeRefusalChoice = "No, and tell Claude what to do differently";
inline constexpr std::string_view kToolBoxCorner = "╭─";
// codex's approval question and choices.
inline constexpr std::string_view kCodexApprovalQuestion = "Would you like to run the following command?";
inline constexpr std::string_view kCodexFirstChoice = "1. Yes, proceed";
inline constexpr std::string_view kCodexRefusalChoice = "No, and tell Codex what to do differently";
// Shown by both while they work.
inline constexpr std::string_view kBusyMarker = "esc to interrupt";
// What claude's screen shows while it uses its Chrome-control tools.
inline constexpr std::string_view kChromeToolPrefix = "mcp__claude-in-chrome__";
inline constexpr std::string_view kChromeToolPrefixUnderscored = "mcp__claude_in_chrome__";
inline constexpr std::string_view kChromeToolLabel = "Chrome (CIC)";

// `claude mcp` subcommands and what their answers are known to hold.
inline constexpr std::string_view kMcpDisconnectedWord = "disconnected";
inline constexpr std::string_view kMcpStatusLine = "Status:";
inline constexpr std::string_view kMcpConnectedMark = "✓";
inline constexpr std::string_view kMcpConnectedWord = "connected";
inline constexpr std::string_view kMcpNeedWord = "need";
inline constexpr std::string_view kMcpFailWord = "fail";
inline constexpr std::string_view kMcpAlreadyWord = "already";
inline constexpr std::string_view kMcpExistsWord = "exists";

}  // namespace korvane::agents::contract
