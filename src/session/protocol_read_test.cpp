/*
 * Checks the readers of the session_create arguments and of an input origin by feeding them parsed
 * JSON literals. Accepted inputs are compared member by member and refused ones by their error
 * text, so a change of wording in the decoder shows up here. Agent kinds are exercised through the
 * agentKind member of the arguments. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/protocol.hpp"

namespace korvane::session {
namespace {

using nlohmann::json;

TEST(CreateSessionArgs, AcceptsTheInterfaceForms) {
  // The smallest accepted object: just the three required members, so the checks below show what
  // each omitted one turns into.
  auto plain = read_create_session_args(json::parse(R"({"cwd": "/tmp", "cols": 80, "rows": 24})"));
  // ASSERT stops the test here on a refusal, because the lines below dereference the result, which
  // then holds no value.
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->cwd, "/tmp");
  EXPECT_EQ(plain->cols, 80);
  EXPECT_EQ(plain->rows, 24);
  EXPECT_FALSE(plain->label);
  EXPECT_TRUE(plain->claude_args.empty());
  EXPECT_FALSE(plain->command);
  EXPECT_FALSE(plain->agent_kind);
  EXPECT_FALSE(plain->spawned_by);
  EXPECT_FALSE(plain->parent_id);

  // Takes both ends of the u16 range, 0 and 65535, null for optional members, the one-key map form
  // of an agent kind, and an unknown key, foo, which is ignored.
  auto full = read_create_session_args(json::parse(
      R"({"cwd": "/w", "cols": 0, "rows": 65535, "label": null, "claudeArgs": ["--continue"], "command": null,
          "agentKind": {"codex": null}, "spawnedBy": "67E55044-10B1-426F-9247-BB680E5FE0C8", "parentId": null, "foo": 1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->cols, 0);
  EXPECT_EQ(full->claude_args, std::vector<std::string>{"--continue"});
  EXPECT_EQ(full->agent_kind, AgentKind::Codex);
  // The input was in uppercase; the stored text is the normalised lowercase form.
  EXPECT_EQ(full->spawned_by, "67e55044-10b1-426f-9247-bb680e5fe0c8");

  // Members are filled by position: "L" is fourth and becomes the label, ["x"] the claudeArgs,
  // "zsh" the command and "claude" the agent kind. The two nulls stand for spawnedBy and parentId.
  auto array = read_create_session_args(json::parse(R"(["/a", 1, 2, "L", ["x"], "zsh", "claude", null, null])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->label, "L");
  EXPECT_EQ(array->command, "zsh");
  EXPECT_EQ(array->agent_kind, AgentKind::Claude);
}

TEST(CreateSessionArgs, RefusalsCarryTheReferenceTexts) {
  // Each row pairs an input with its whole error text. An integer outside 0 to 65535, such as
  // 70000 or -1, is an invalid value, whereas 80.5 is an invalid type. The ten-element array is
  // one longer than the nine members.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"cols": 80, "rows": 24})", "missing field `cwd`"},
      {R"({"cwd": "/tmp", "rows": 24})", "missing field `cols`"},
      {R"({"cwd": "/tmp", "cols": 80})", "missing field `rows`"},
      {R"({"cwd": "/tmp", "cols": 70000, "rows": 24})", "invalid value: integer `70000`, expected u16"},
      {R"({"cwd": "/tmp", "cols": -1, "rows": 24})", "invalid value: integer `-1`, expected u16"},
      {R"({"cwd": "/tmp", "cols": 80.5, "rows": 24})", "invalid type: floating point `80.5`, expected u16"},
      {R"({"cwd": 5, "cols": 80, "rows": 24})", "invalid type: integer `5`, expected a string"},
      {R"({"cwd": "/tmp", "cols": 80, "rows": 24, "claudeArgs": null})", "invalid type: null, expected a sequence"},
      {R"({"cwd": "/tmp", "cols": 80, "rows": 24, "claudeArgs": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"cwd": "/tmp", "cols": 80, "rows": 24, "label": true})", "invalid type: boolean `true`, expected a string"},
      {R"({"cwd": "/tmp", "cols": 80, "rows": 24, "agentKind": "Claude"})",
       "unknown variant `Claude`, expected `claude` or `codex`"},
      {R"({"cwd": "/tmp", "cols": 80, "rows": 24, "agentKind": 3})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"cwd": "/tmp", "cols": 80, "rows": 24, "spawnedBy": 3})",
       "invalid type: integer `3`, expected a formatted UUID string"},
      {R"(["/a", 1, 2, null, [], null, null, null, null, 10])", "invalid length 10, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct CreateSessionArgs"},
      {R"(7)", "invalid type: integer `7`, expected struct CreateSessionArgs"},
  };
  for (const auto& [in, message] : rows) {
    // The rows share the same assertions, so the trace is what tells which input failed.
    SCOPED_TRACE(in);
    auto r = read_create_session_args(json::parse(in));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
  // Too short: the count shown is the elements given.
  auto short_array = read_create_session_args(json::parse(R"(["/a", 1])"));
  ASSERT_FALSE(short_array);
  // Two elements were given and nine are needed. Unlike the array that is too long, this message
  // names the struct and its size.
  EXPECT_EQ(short_array.error(), "invalid length 2, expected struct CreateSessionArgs with 9 elements");
  // A malformed UUID is refused with the UUID reader's own message.
  auto bad_uuid = read_create_session_args(json::parse(R"({"cwd": "/", "cols": 1, "rows": 1, "parentId": "nope"})"));
  ASSERT_FALSE(bad_uuid);
  // Only the word UUID is looked for, so the rest of that message may change without breaking this
  // test.
  EXPECT_NE(bad_uuid.error().find("UUID"), std::string::npos) << bad_uuid.error();
}

TEST(InputOrigin, ReadsTextOneKeyMapsAndNull) {
  // The star unwraps the Result; the comparison is then with the optional inside it. For null that
  // optional is empty, although the read itself succeeded.
  EXPECT_EQ(*read_input_origin(json::parse(R"("agent")")), InputOrigin::Agent);
  EXPECT_EQ(*read_input_origin(json::parse(R"({"human": null})")), InputOrigin::Human);
  EXPECT_EQ(*read_input_origin(json::parse("null")), std::nullopt);
  auto bad = read_input_origin(json::parse(R"("robot")"));
  ASSERT_FALSE(bad);
  // Three variants are listed after "one of", while the two agent kinds above are joined by "or".
  EXPECT_EQ(bad.error(), "unknown variant `robot`, expected one of `human`, `agent`, `system`");
}

}  // namespace
}  // namespace korvane::session
