/*
 * Tests the reading of transcripts by writing small JSON-line files below a temporary home folder
 * and comparing what the readers return. Text helpers are checked first without files, then head
 * scanning, tail scanning and transcript lookup, and last the two commands that combine them. Two
 * string builders shape message lines in the claude and codex layouts, and the fixtures place them
 * where lookup expects them. Times are offsets from kT0, and a transcript's modification time is
 * set after its content is written, since the session order depends on it.
 */
#include "agent_data/history.hpp"

#include <gtest/gtest.h>

#include "agent_data/test_support.hpp"

namespace korvane::history_preview {
namespace {

using agent_data::testing::TempHome;

// 2025-01-01T00:00:00Z
constexpr std::int64_t kT0 = 1735689600000;

// Pastes its arguments in unescaped, so content_json must already be a JSON value: a plain string
// needs its own quotes, as in "\"first\"". The type doubles as the message's role. Text in extra
// lands after the message object, at the top level, so it has to begin with a comma.
std::string claude_line(std::string_view type, std::string_view content_json, std::string_view extra = "") {
  return "{\"type\":\"" + std::string(type) + "\",\"message\":{\"content\":" + std::string(content_json) + "}" +
         std::string(extra) + "}";
}

// The role sits inside the payload here, beside a second type, while the outer type is the same
// for messages and other items. blocks_json must be a complete JSON array.
std::string codex_msg(std::string_view role, std::string_view blocks_json) {
  return "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"" + std::string(role) +
         "\",\"content\":" + std::string(blocks_json) + "}}";
}

// Replacement works per character, not per byte: the two characters after "/tmp/" give two dashes,
// where their six UTF-8 bytes would give six. Neighbouring dashes are not merged, and because "_"
// and "." both become "-", different folders can share one name.
TEST(HistoryText, ProjectFolderNames) {
  struct Case {
    std::string cwd, folder;
  } cases[] = {
      {"/Users/me/my_app.web", "-Users-me-my-app-web"},
      {"/tmp/日本", "-tmp---"},
      {"/a//B9", "-a--B9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(project_dir_name(c.cwd), c.folder) << c.cwd;
}

// The two functions are independent: clip shortens text that usable rejects without complaint.
// Leading white space is ignored before the "<" check, U+3000 counts as white space, and the
// "Caveat:" prefix is case-sensitive.
TEST(HistoryText, UsableAndClip) {
  struct Case {
    std::string text;
    bool usable;
    std::string clipped;
  } cases[] = {
      {"  hello  ", true, "hello"},
      {"a\n\n  b", true, "a b"},
      {"a\u3000b", true, "a b"},
      {"   ", false, ""},
      {" <command-name>", false, "<command-name>"},
      {"[Image #1]", false, "[Image #1]"},
      {"Caveat: the messages below", false, "Caveat: the messages below"},
      {"caveat: lower case is fine", true, "caveat: lower case is fine"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usable(c.text), c.usable) << c.text;
    EXPECT_EQ(clip(c.text), c.clipped) << c.text;
  }
  // The limit is inclusive: 300 characters come back unchanged, and the ellipsis is added on top
  // of the 300 kept, not counted among them.
  const std::string k300(300, 'x'), k301(301, 'x');
  EXPECT_EQ(clip(k300), k300);
  EXPECT_EQ(clip(k301), k300 + "…");
  // Characters, not bytes: 301 two-byte characters keep 300 of them.
  std::string wide;
  for (int i = 0; i < 301; ++i) wide += "é";
  // 300 characters of two bytes each are the first 600 bytes; a limit counted in bytes would keep
  // just 150 characters.
  EXPECT_EQ(clip(wide), wide.substr(0, 600) + "…");
}

TEST(HistoryText, CodexSessionIdsAndLabels) {
  // The date in front also consists of digits and hyphens, so the identifier has to be found by
  // the UUID's group lengths, not by splitting at the first hyphen. Upper-case digits match too
  // and keep their case.
  EXPECT_EQ(codex_session_id("session-2025-01-02-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"),
            "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(codex_session_id("rollout-2025-01-02T10-00-00"), "rollout-2025-01-02T10-00-00");
  EXPECT_EQ(codex_session_id("short"), "short");
  // The last UUID of two wins.
  EXPECT_EQ(codex_session_id("0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b-AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"),
            "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  // A trailing slash and a "." component are passed over, so "/a/." is labelled "a". A final ".."
  // is not resolved against its parent but gives no label.
  struct Case {
    std::string cwd;
    std::optional<std::string> label;
  } labels[] = {{"/a/b", "b"},           {"/a/b/", "b"}, {"/", std::nullopt},
                {"/a/..", std::nullopt}, {"/a/.", "a"},  {"rel", "rel"}};
  for (const auto& c : labels) EXPECT_EQ(folder_label(c.cwd), c.label) << c.cwd;
}

class Transcripts : public TempHome {};

// Scanning stops at the first line with a valid timestamp, and the head holds the folder known by
// then. A folder on a later line is therefore missed, while one on an earlier line is kept.
// Without a valid timestamp there is no head at all, even if a folder was found.
TEST_F(Transcripts, HeadsOfTranscripts) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<Head> head;
  };
  std::vector<std::string> twenty_without(20, "{\"type\":\"summary\"}");
  auto late = twenty_without;
  late.push_back("{\"timestamp\":\"2025-01-01T00:00:00Z\"}");
  // Offsets are converted to UTC: 09:00 at +09:00 is 00:00Z, which is kT0. A fraction of .123456 s
  // adds 123 ms. A line that is not JSON is skipped, but one with invalid UTF-8 ends the scan, so
  // the good timestamp after it does not count.
  const Case cases[] = {
      {"plain", {"{\"cwd\":\"/w\",\"timestamp\":\"2025-01-01T00:00:00Z\"}"}, Head{"/w", kT0}},
      {"offset", {"{\"cwd\":\"/w\",\"timestamp\":\"2025-01-01T09:00:00+09:00\"}"}, Head{"/w", kT0}},
      {"fraction", {"{\"timestamp\":\"2025-01-01T00:00:00.123456Z\"}"}, Head{std::nullopt, kT0 + 123}},
      {"cwd later than timestamp",
       {"{\"timestamp\":\"2025-01-01T00:00:00Z\"}", "{\"cwd\":\"/w\"}"},
       Head{std::nullopt, kT0}},
      {"payload cwd", {"{\"payload\":{\"cwd\":\"/p\"}}", "{\"timestamp\":\"2025-01-01T00:00:00Z\"}"}, Head{"/p", kT0}},
      {"number cwd hides payload",
       {"{\"cwd\":5,\"payload\":{\"cwd\":\"/p\"}}", "{\"cwd\":\"/later\",\"timestamp\":\"2025-01-01T00:00:00Z\"}"},
       Head{"/later", kT0}},
      {"bad timestamp then good",
       {"{\"cwd\":\"/w\",\"timestamp\":\"yesterday\"}", "not json", "{\"timestamp\":\"2025-01-01T00:00:00Z\"}"},
       Head{"/w", kT0}},
      {"timestamp after twenty lines", late, std::nullopt},
      {"no timestamp", {"{\"cwd\":\"/w\"}"}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"not utf-8 ends the head", {"{\"cwd\":\"/w\xff\"}", "{\"timestamp\":\"2025-01-01T00:00:00Z\"}"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = write_lines(stdfs::path("t") / (c.name + ".jsonl"), c.lines);
    EXPECT_EQ(scan_head(p), c.head) << c.name;
  }
  // A first line past the bound (a pasted log as the first prompt) is read past without being
  // parsed, even when the bound cuts a character in two; the head comes from the short lines.
  {
    // The filler stops at exactly kHeadLineBytes - 1 bytes, so the first two-byte character
    // straddles the bound and the kept part ends in half a character. That must not be taken for
    // invalid UTF-8, which would end the scan before the second line.
    std::string big = "{\"cwd\":\"/big\",\"message\":\"";
    while (big.size() < kHeadLineBytes - 1) big += 'x';
    while (big.size() < 3 * kHeadLineBytes) big += "\xc3\xa9";
    // The long line carries a valid folder and an earlier timestamp of its own; if it were parsed,
    // the result would be "/big" in 2024, not the short line's head.
    big += "\",\"timestamp\":\"2024-01-01T00:00:00Z\"}";
    const auto p = write_lines("t/big-first.jsonl", {big, "{\"cwd\":\"/w\",\"timestamp\":\"2025-01-01T00:00:00Z\"}"});
    EXPECT_EQ(scan_head(p), (Head{"/w", kT0}));
  }
  // A truncated last line without its line feed still counts.
  EXPECT_EQ(scan_head(write_raw("t/cut.jsonl", "{\"timestamp\":\"2025-01-01T00:00:00Z\"}")), (Head{std::nullopt, kT0}));
  EXPECT_EQ(scan_head(home() / "missing.jsonl"), std::nullopt);
}

// The newest message that passes usable wins, so markup, image markers and tool results at the end
// give way to older text. Texts of several blocks are joined with a space. Unlike in a head, a
// line with invalid UTF-8 is not given up.
TEST_F(Transcripts, LastMessages) {
  struct Case {
    std::string name, agent;
    std::vector<std::string> lines;
    std::optional<LastMessage> msg;
  };
  // The layouts choose blocks differently: claude takes text from blocks of type "text" alone, so
  // the tool_use text is left out, while codex takes it from blocks of other types too. The agent
  // name is compared exactly, so "Codex" is read in the claude layout, where a response_item line
  // is no message.
  const Case cases[] = {
      {"claude text",
       "claude",
       {claude_line("user", "\"first\""), claude_line("assistant",
                                                      "[{\"type\":\"text\",\"text\":\"a\"},{\"type\":\"tool_use\","
                                                      "\"text\":\"no\"},{\"type\":\"text\",\"text\":\"b\"}]")},
       LastMessage{"assistant", "a b"}},
      {"claude skips markup and images",
       "claude",
       {claude_line("user", "\"wanted\""), claude_line("user", "\"<command-name>/clear\""),
        claude_line("user", "[{\"type\":\"text\",\"text\":\"[Image #1]\"}]")},
       LastMessage{"user", "wanted"}},
      {"claude array without text blocks",
       "claude",
       {claude_line("assistant", "\"kept\""), claude_line("user", "[{\"type\":\"tool_result\",\"content\":\"out\"}]")},
       LastMessage{"assistant", "kept"}},
      {"claude other types and bad lines",
       "claude",
       {claude_line("user", "\"kept\""), "{\"type\":\"summary\",\"message\":{\"content\":\"no\"}}", "{broken",
        claude_line("assistant", "5")},
       LastMessage{"user", "kept"}},
      {"codex any block with text",
       "codex",
       {codex_msg("user", "[{\"type\":\"input_text\",\"text\":\"a\"},{\"type\":\"output_text\",\"text\":\"b\"}]")},
       LastMessage{"user", "a b"}},
      {"codex needs message payloads",
       "codex",
       {codex_msg("assistant", "[{\"text\":\"kept\"}]"),
        "{\"type\":\"response_item\",\"payload\":{\"type\":\"reasoning\",\"role\":\"assistant\",\"content\":[{\"text\":"
        "\"no\"}]}}",
        codex_msg("system", "[{\"text\":\"no\"}]")},
       LastMessage{"assistant", "kept"}},
      {"Codex selects the claude layout", "Codex", {codex_msg("user", "[{\"text\":\"x\"}]")}, std::nullopt},
      {"empty", "claude", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = write_lines(stdfs::path("m") / (c.name + ".jsonl"), c.lines);
    EXPECT_EQ(last_message(p, c.agent), c.msg) << c.name;
  }
  // Invalid bytes are replaced, the line is still read.
  EXPECT_EQ(last_message(write_lines("m/lossy.jsonl", {claude_line("user", "\"ok \xff\"")}), "claude"),
            (LastMessage{"user", "ok \uFFFD"}));
  // A message line longer than the first reads, of multi-byte text, after shorter lines.
  std::string long_text;
  // 40000 characters make 80000 bytes, which together with the 20000-byte tool result after them
  // still fit in the 262144-byte tail. The search has to pass the tool result and put the long
  // line together whole before parsing it.
  for (int i = 0; i < 40000; ++i) long_text += "é";
  const auto long_msg = last_message(
      write_lines("m/long.jsonl", {claude_line("user", "\"old\""), claude_line("assistant", "\"" + long_text + "\""),
                                   claude_line("user", "[{\"type\":\"tool_result\",\"content\":\"" +
                                                           std::string(20000, 'z') + "\"}]")}),
      "claude");
  ASSERT_TRUE(long_msg);
  EXPECT_EQ(long_msg->text, long_text.substr(0, 600) + "…");
  // A partly written last line is skipped.
  EXPECT_EQ(last_message(write_raw("m/partial.jsonl", claude_line("user", "\"done\"") + "\n{\"type\":\"user\",\"mess"),
                         "claude"),
            (LastMessage{"user", "done"}));
}

TEST_F(Transcripts, OnlyTheFinalTailIsSearched) {
  const std::string early = claude_line("user", "\"early\"");
  // At over 300000 bytes this line alone fills the tail, and it holds no text block, so there is
  // nothing to return.
  const std::string filler =
      claude_line("user", "[{\"type\":\"tool_result\",\"content\":\"" + std::string(300000, 'x') + "\"}]");
  // The message lies wholly before the final 256 KiB.
  EXPECT_EQ(last_message(write_lines("big/a.jsonl", {early, filler}), "claude"), std::nullopt);
  // A file of exactly 262144 bytes keeps its first line; one byte more loses it.
  std::string line = claude_line("user", "\"first\"");
  // The type "system" is neither user nor assistant, so the padding cannot be returned as a
  // message itself. The empty line's size is what the JSON around the padding costs.
  const std::size_t overhead = claude_line("system", "\"\"").size();
  // The 2 stands for the two line feeds added below: line + 1 + overhead + padding + 1 comes to
  // exactly kTailBytes.
  std::string pad = claude_line("system", "\"" + std::string(kTailBytes - line.size() - 2 - overhead, 'p') + "\"");
  std::string body = line + "\n" + pad + "\n";
  ASSERT_EQ(body.size(), kTailBytes);
  EXPECT_EQ(last_message(write_raw("big/exact.jsonl", body), "claude"), (LastMessage{"user", "first"}));
  // The leading space makes the file 262145 bytes, so the tail starts one byte in. It then equals
  // the old body, yet its first line is dropped: a tail that does not begin at the file's start
  // may open in the middle of a line.
  EXPECT_EQ(last_message(write_raw("big/over.jsonl", " " + body), "claude"), std::nullopt);
}

// A candidate needs the exact ".jsonl" extension, a matching folder and a start within
// kMatchWindowMs. The upper-case extension and the other folder both carry the ideal time kT0, so
// picking by time alone would return the wrong file.
TEST_F(Transcripts, FindingOneSessionsTranscript) {
  const auto dir = stdfs::path(".claude/projects") / project_dir_name("/w");
  const auto near = write_lines(dir / "near.jsonl", {"{\"cwd\":\"/w\",\"timestamp\":\"2025-01-01T00:05:00Z\"}"});
  write_lines(dir / "other-cwd.jsonl", {"{\"cwd\":\"/x\",\"timestamp\":\"2025-01-01T00:00:00Z\"}"});
  // This start is kT0 + 600001 ms, one past the window for a request at kT0.
  write_lines(dir / "far.jsonl", {"{\"cwd\":\"/w\",\"timestamp\":\"2025-01-01T00:10:00.001Z\"}"});
  write_lines(dir / "notes.JSONL", {"{\"cwd\":\"/w\",\"timestamp\":\"2025-01-01T00:00:00Z\"}"});
  EXPECT_EQ(find_claude(home(), "/w", kT0), near);
  // The window is inclusive: near starts at kT0 + 300000, so this request is exactly 600000 ms
  // away and still matches, while the next one, at 600001 ms, does not.
  EXPECT_EQ(find_claude(home(), "/w", kT0 - 300000), near);
  EXPECT_EQ(find_claude(home(), "/w", kT0 - 300001), std::nullopt);
  // A head without a working folder is accepted for claude, never for codex.
  const auto bare = write_lines(stdfs::path(".claude/projects") / project_dir_name("/v") / "bare.jsonl",
                                {"{\"timestamp\":\"2025-01-01T00:00:00Z\"}"});
  EXPECT_EQ(find_claude(home(), "/v", kT0), bare);
  write_lines(".codex/sessions/2025/01/01/bare.jsonl", {"{\"timestamp\":\"2025-01-01T00:00:00Z\"}"});
  EXPECT_EQ(find_codex(home(), "/v", kT0), std::nullopt);
  // The previous UTC day's folder is searched: start 00:05 UTC, head 23:58 the day before.
  const auto yesterday = write_lines(".codex/sessions/2024/12/31/r.jsonl",
                                     {"{\"payload\":{\"cwd\":\"/c\"},\"timestamp\":\"2024-12-31T23:58:00Z\"}"});
  // The two times are 7 minutes apart, inside the 10-minute window, although they fall in
  // different day folders and even different years.
  EXPECT_EQ(find_codex(home(), "/c", kT0 + 5 * 60000), yesterday);
  // An empty home path finds nothing; it is not taken as the current folder.
  EXPECT_EQ(find_codex(stdfs::path(), "/c", kT0), std::nullopt);
}

class HistoryCommands : public TempHome {
 protected:
  // The folder name comes from cwd but the head's content from head_cwd, so a test can put a
  // transcript into a project folder that its head does not confirm. An empty head_cwd leaves the
  // field out instead of writing an empty string. The modification time is set last because
  // writing the file would change it.
  stdfs::path claude(std::string_view cwd, std::string_view id, std::string_view ts, std::string_view head_cwd,
                     std::string_view text, std::int64_t mtime) {
    std::string head = head_cwd.empty()
                           ? "{\"timestamp\":\"" + std::string(ts) + "\"}"
                           : "{\"cwd\":\"" + std::string(head_cwd) + "\",\"timestamp\":\"" + std::string(ts) + "\"}";
    auto p = write_lines(stdfs::path(".claude/projects") / project_dir_name(cwd) / (std::string(id) + ".jsonl"),
                         {head, claude_line("assistant", "\"" + std::string(text) + "\"")});
    set_mtime(p, mtime);
    return p;
  }
  // The day is a relative path such as "2025/01/01". The head's timestamp is fixed at kT0 whatever
  // the day, so these transcripts differ by name, folder and modification time.
  stdfs::path codex(std::string_view day, std::string_view name, std::string_view cwd, std::string_view text,
                    std::int64_t mtime) {
    auto p = write_lines(stdfs::path(".codex/sessions") / day / (std::string(name) + ".jsonl"),
                         {"{\"timestamp\":\"2025-01-01T00:00:00Z\",\"payload\":{\"cwd\":\"" + std::string(cwd) + "\"}}",
                          codex_msg("assistant", "[{\"text\":\"" + std::string(text) + "\"}]")});
    set_mtime(p, mtime);
    return p;
  }
  // Each test gets a new fixture and with it a new cache, so nothing read in one test can answer
  // another.
  History history;
};

// Both folders map to "-a-b-c", so s1, s2 and s3 lie in one project folder and the folder in each
// head has to tell them apart. Rows are ordered by modification time, newest first across agents;
// the two s3 rows tie and follow the order of the request. The newest transcript belongs to "/z"
// and must not appear.
TEST_F(HistoryCommands, SessionsOfBothAgentsNewestFirstWithinTheLimit) {
  claude("/a/b.c", "s1", "2025-01-01T00:00:00Z", "/a/b.c", "dot one", kT0 + 1000);
  claude("/a/b_c", "s2", "2025-01-01T00:00:00Z", "/a/b_c", "underscore", kT0 + 2000);
  claude("/a/b_c", "s3", "2025-01-01T00:00:00Z", "", "no folder", kT0 + 3000);
  codex("2025/01/01", "rollout-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "/a/b.c", "from codex", kT0 + 4000);
  codex("2025/01/01", "elsewhere", "/z", "not asked", kT0 + 5000);

  const auto all = history.sessions(home(), {"/a/b.c", "/a/b_c"}, kDefaultLimit);
  std::vector<std::tuple<std::string, std::string, std::string, std::optional<std::string>>> got;
  for (const auto& s : all) got.emplace_back(s.cwd, s.agent, s.session_id, s.preview);
  using Row = decltype(got)::value_type;
  // The transcript without a folder is listed for both folders that share its project folder.
  EXPECT_EQ(got, (std::vector<Row>{{"/a/b.c", "codex", "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "from codex"},
                                   {"/a/b.c", "claude", "s3", "no folder"},
                                   {"/a/b_c", "claude", "s3", "no folder"},
                                   {"/a/b_c", "claude", "s2", "underscore"},
                                   {"/a/b.c", "claude", "s1", "dot one"}}));
  EXPECT_EQ(all.front().label, "b.c");
  EXPECT_EQ(all.front().started_at, kT0);
  EXPECT_EQ(all.front().updated_ms, kT0 + 4000);

  // The limit applies to each folder, over both agents together: "/a/b.c" keeps its codex session
  // and loses two claude ones, "/a/b_c" keeps s3, so two rows remain with a limit of 1.
  const auto one = history.sessions(home(), {"/a/b.c", "/a/b_c"}, 1);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].agent, "codex");
  EXPECT_EQ(one[1].session_id, "s3");
  // Zero means no sessions here, not an absent limit that would fall back to kDefaultLimit.
  EXPECT_TRUE(history.sessions(home(), {"/a/b.c"}, 0).empty());
  EXPECT_TRUE(history.sessions(home(), {}, 20).empty());
  EXPECT_TRUE(history.sessions(stdfs::path(), {"/a/b.c"}, 20).empty());
}

TEST_F(HistoryCommands, OnlyTheNewestFourHundredCodexTranscriptsAreConsidered) {
  // 500 transcripts; the 100 oldest by folder and file name belong to /old only.
  for (int i = 0; i < 500; ++i) {
    char name[32];
    // The zero padding makes byte order follow number order, so r-100 to r-499 are the 400 newest.
    // All modification times are equal and cannot influence the choice.
    std::snprintf(name, sizeof name, "r-%03d", i);
    codex("2025/01/01", name, i < 100 ? "/old" : "/new", "t", kT0);
  }
  // The candidates are cut to 400 before folders are compared, so "/old" gets nothing although its
  // limit of 1000 leaves plenty of room.
  EXPECT_TRUE(history.sessions(home(), {"/old"}, 1000).empty());
  EXPECT_EQ(history.sessions(home(), {"/new"}, 1000).size(), 400u);
}

TEST_F(HistoryCommands, BadTranscriptsAreSkippedLineByLine) {
  const auto dir = stdfs::path(".claude/projects") / project_dir_name("/w");
  write_raw(dir / "empty.jsonl", "");
  // The length is given because the data starts with a zero byte, where construction from a plain
  // literal would stop and write an empty file. The 13 bytes include the literal's closing zero.
  write_raw(dir / "binary.jsonl", std::string("\x00\xff\xfe garbage\n", 13));
  write_raw(dir / "truncated.jsonl", "{\"cwd\":\"/w\",\"timest");
  // At 3 MiB this line exceeds both the 1 MiB bound for a head line and the 256 KiB tail, so the
  // one constant tests both ends of the file.
  const std::string huge =
      claude_line("user", "[{\"type\":\"tool_result\",\"content\":\"" + std::string(3 << 20, 'h') + "\"}]");
  auto good = write_raw(dir / "good.jsonl", "not json at all\n" + huge +
                                                "\n{\"cwd\":\"/w\",\"timestamp\":\"2025-01-01T00:00:00Z\"}\n" +
                                                claude_line("user", "\"survived\"") + "\n" + huge + "\n");
  const auto all = history.sessions(home(), {"/w"}, 20);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].session_id, "good");
  EXPECT_EQ(all[0].preview, std::nullopt);  // the huge last line hides the message from the tail
  // The session is matched through its head, so it is found and listed even though no message can
  // be read from its tail.
  const auto p = history.previews(home(), {{"/w", "claude", kT0}});
  EXPECT_EQ(p[0].message, std::nullopt);
  (void)good;
}

TEST_F(HistoryCommands, PreviewsFollowTheFilesAndReuseWhatWasRead) {
  auto file = claude("/w", "s", "2025-01-01T00:00:00Z", "/w", "first answer", kT0);
  // The result has one entry per request, in the same order, matched or not. The first request is
  // a second off the transcript's start and is answered with its own started_at, not the file's,
  // so the caller can pair answers with requests.
  const std::vector<PreviewReq> reqs{{"/w", "claude", kT0 + 1000}, {"/w", "codex", kT0}, {"/none", "x", 0}};
  auto p = history.previews(home(), reqs);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].message, (LastMessage{"assistant", "first answer"}));
  EXPECT_EQ(p[0].started_at, kT0 + 1000);
  EXPECT_EQ(p[1].message, std::nullopt);
  // Without a message both text and role are written as null, not left out. The comparison also
  // fixes the key order.
  EXPECT_EQ(to_json(p[2]).dump(), R"({"cwd":"/none","started_at":0,"text":null,"role":null})");
  // The agent appends: size and time change, the answer follows.
  std::ofstream(file, std::ios::app) << claude_line("user", "\"next question\"") << "\n";
  // The temporary stream above closes at the end of its statement, so the line is on file before
  // the time is set. The changed stamp makes the cached message from the first call invalid.
  set_mtime(file, kT0 + 5000);
  EXPECT_EQ(history.previews(home(), reqs)[0].message, (LastMessage{"user", "next question"}));
  // The file is unchanged since the call before, so this repeat checks that an answer kept in the
  // cache equals the one freshly read.
  EXPECT_EQ(history.previews(home(), reqs)[0].message, (LastMessage{"user", "next question"}));
}

// Array elements are taken by position as cwd, agent, started_at. Unknown fields such as "x" are
// ignored, which is why the misspelt "startedAt" is reported as a missing field and not as an
// unknown one. Negative start times are accepted.
TEST(PreviewRequests, Decoding) {
  using nlohmann::json;
  auto ok = read_preview_reqs(json::parse(R"([{"cwd":"/a","agent":"codex","started_at":5,"x":1},["/b","claude",-7]])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)[0].agent, "codex");
  EXPECT_EQ((*ok)[1].started_at, -7);
  // Errors are compared as whole strings, so their wording is part of what callers can rely on.
  // Too few and too many elements have different messages, and 1.5 is refused rather than rounded.
  struct Case {
    const char* reqs;
    const char* error;
  } cases[] = {
      {R"([{"agent":"a","started_at":1}])", "missing field `cwd`"},
      {R"([{"cwd":"/a","agent":"a","startedAt":1}])", "missing field `started_at`"},
      {R"([["/a","claude"]])", "invalid length 2, expected struct PreviewReq with 3 elements"},
      {R"([["/a","claude",1,2]])", "invalid length 4, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected struct PreviewReq"},
      {R"([{"cwd":null,"agent":"a","started_at":1}])", "invalid type: null, expected a string"},
      {R"([{"cwd":"/a","agent":"a","started_at":1.5}])", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    auto r = read_preview_reqs(json::parse(c.reqs));
    // Stops the test on an unexpected success, because the error is read right after.
    ASSERT_FALSE(r) << c.reqs;
    EXPECT_EQ(r.error(), c.error) << c.reqs;
  }
}

}  // namespace
}  // namespace korvane::history_preview
