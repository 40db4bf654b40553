/*
 * Pins the exact output of the JSON writers and the enumeration texts. Records are filled in by
 * hand, serialised and compared as whole strings, so a renamed key, a changed order or an added
 * space fails a test. Members left unset show how defaults and empty optionals are written.
 */
#include "session/protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvane::session {
namespace {

TEST(SessionMeta, TextFormKeepsDeclaredOrderAndWritesNulls) {
  SessionMeta m;
  m.id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  m.label = "claude \"1\"";
  m.cwd = "/home/u/プロジェクト";
  m.created_at = 1700000000123;
  EXPECT_EQ(to_json(m),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","label":"claude \"1\"","cwd":"/home/u/プロジェクト",)"
            R"("status":"starting","createdAt":1700000000123,"exitCode":null,"usesCic":false,"cicTabId":null,)"
            R"("lastCicAtMs":null,"tokens":null,"contextPct":null,"parentId":null,"agentKind":"claude",)"
            R"("spawnedBy":null,"inputOrigin":"system"})");
}

TEST(SessionMeta, GenericValueComesOutInByteOrder) {
  SessionMeta m;
  m.id = "i";
  m.status = SessionStatus::AwaitingApproval;
  m.exit_code = 1;
  m.agent_kind = AgentKind::Codex;
  m.input_origin = InputOrigin::Agent;
  m.context_pct = 42;
  m.tokens = "1.2k tokens";
  // Keys are sorted whatever the order of assignment: contextPct, createdAt, cwd, because o < r <
  // w. The unset created_at and label come out as 0 and an empty string, not null, since they are
  // not optional.
  EXPECT_EQ(to_value(m).dump(),
            R"({"agentKind":"codex","cicTabId":null,"contextPct":42,"createdAt":0,"cwd":"","exitCode":1,"id":"i",)"
            R"("inputOrigin":"agent","label":"","lastCicAtMs":null,"parentId":null,"spawnedBy":null,)"
            R"("status":"awaiting-approval","tokens":"1.2k tokens","usesCic":false})");
}

TEST(StatusEvent, GoldenText) {
  StatusEvent e;
  e.id = "x";
  e.status = SessionStatus::Error;
  // A negative code must survive as a signed number.
  e.exit_code = -1;
  e.approval_tool = "Bash";
  e.input_origin = InputOrigin::Human;
  e.uses_cic = true;
  e.cic_tab_id = "1234";
  e.last_cic_at_ms = 99;
  EXPECT_EQ(to_json(e),
            R"({"id":"x","status":"error","exitCode":-1,"approvalTool":"Bash","inputOrigin":"human","usesCic":true,)"
            R"("cicTabId":"1234","lastCicAtMs":99,"tokens":null,"contextPct":null})");
}

TEST(Enumerations, TextsAndDiagnosticNames) {
  // All six statuses are listed; the other two enumerations are only sampled below.
  const std::tuple<SessionStatus, const char*, const char*> rows[] = {
      {SessionStatus::Starting, "starting", "Starting"},
      {SessionStatus::Running, "running", "Running"},
      {SessionStatus::AwaitingInput, "awaiting-input", "AwaitingInput"},
      {SessionStatus::AwaitingApproval, "awaiting-approval", "AwaitingApproval"},
      {SessionStatus::Error, "error", "Error"},
      {SessionStatus::Exited, "exited", "Exited"},
  };
  for (const auto& [s, text, diag] : rows) {
    // Comparing a string_view with a C string compares the characters, not the addresses.
    EXPECT_EQ(to_json_text(s), text);
    EXPECT_EQ(diagnostic_name(s), diag);
  }
  EXPECT_EQ(to_json_text(AgentKind::Codex), "codex");
  EXPECT_EQ(to_json_text(InputOrigin::Human), "human");
  EXPECT_EQ(diagnostic_name(InputOrigin::System), "System");
}

}  // namespace
}  // namespace korvane::session
