/*
 * Exercises the hub's functions against real files in a temporary home and checks both what they
 * return and what they leave on disk. The MemoryStore fixture writes files with fixed modification
 * times, so newest-first order does not depend on how fast a test runs. The cases go from the
 * front matter parser through scanning and the index to the path checks, tab pages, the rules
 * switch and atomic replacement. Error texts and layouts are compared literally, so a change of
 * wording in the hub has to be made here too.
 */
#include "agent_data/memory_hub.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent_data/test_support.hpp"
#include "base/fs.hpp"

namespace korvane::memory_hub {
namespace {

using agent_data::testing::TempHome;

// The closing dashes run straight into the body, so a custom body has to bring its own leading
// line feed. memory("name: a") gives "---\nname: a\n---\nbody\n".
std::string memory(std::string_view front, std::string_view body = "\nbody\n") {
  return "---\n" + std::string(front) + "\n---" + std::string(body);
}

// A failed read becomes a visible marker, so a comparison fails with a readable message.
std::string slurp(const stdfs::path& p) { return fs::read_file(p).value_or("<missing>"); }

TEST(FrontVal, ReadsKeyLinesAsTheStoreWritesThem) {
  struct Case {
    std::string front, key;
    std::optional<std::string> want;
  };
  // Each row isolates one rule: an empty value that is passed over, nested quotes, a longer key
  // with the same prefix, a space before the colon, and an indented key with a carriage return.
  const std::vector<Case> cases = {
      {"name: a", "name", "a"},
      {"name:\nname: real", "name", "real"},
      {"name: \"'both'\"", "name", "both"},
      {"names: x", "name", std::nullopt},
      {"name : x", "name", "x"},
      {"metadata:\n  type: person\r\n", "type", "person"},
      {"description: [rule] short", "description", "[rule] short"},
      {"other: 1", "name", std::nullopt},
  };
  // Printing the front matter on failure shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(front_val(c.front, c.key), c.want) << c.front;
}

class MemoryStore : public TempHome {
 protected:
  // The time is set after the write, because writing stamps the file with the current time.
  stdfs::path put(const stdfs::path& rel, const std::string& body, std::int64_t ms) {
    auto p = write_raw(rel, body);
    set_mtime(p, ms);
    return p;
  }
};

TEST_F(MemoryStore, EmptyStoreGivesTheBareSharedGroup) {
  auto tree = scan(home());
  ASSERT_TRUE(tree);
  // Comparing dumped text checks the order of the members as well as their values.
  EXPECT_EQ(to_json(*tree).dump(), nlohmann::ordered_json({{"global",
                                                            {{"key", "global"},
                                                             {"label", "共有 (global)"},
                                                             {"path", (home() / ".claude/dev-memory").string()},
                                                             {"entries", nlohmann::ordered_json::array()},
                                                             {"last_ms", 0}}},
                                                           {"projects", nlohmann::ordered_json::array()},
                                                           {"total", 0},
                                                           {"project_count", 0}})
                                       .dump());
  EXPECT_EQ(scan(stdfs::path()).error(), "no home dir");
}

// Most files that must be refused carry the time 9000, later than the accepted ones, so one that
// slipped through would head the list and change last_ms too.
TEST_F(MemoryStore, OnlyWellFormedMemoryFilesAreListed) {
  // Covers two rules at once: the doubled suffix leaves the name "ok", and the blank brackets give
  // an empty tag with the description "x".
  put(".claude/dev-memory/ok.md.md", memory("description: [ ]  x"), 5000);
  put(".claude/dev-memory/memory.md", memory("name: lower"), 4000);
  put(".claude/dev-memory/MEMORY.md", memory("name: index"), 9000);
  put(".claude/dev-memory/no-open.md", "name: x\n---\n", 9000);
  put(".claude/dev-memory/no-close.md", "---\nname: x\n", 9000);
  put(".claude/dev-memory/bad-utf8.md", "---\nname: \xff\n---\n", 9000);
  put(".claude/dev-memory/notes.txt", memory("name: txt"), 9000);
  put(".claude/dev-memory/sub/deep.md", memory("name: deep"), 9000);
  // The link sits behind 4 MiB of text (4 << 20 bytes), so it is found only if the body is read to
  // its end.
  put(".claude/dev-memory/huge.md", memory("name: huge", "\n" + std::string(4 << 20, 'x') + "[[far]]\n"), 3000);
  // A link that leads outside the store is still a memory file; a dangling one is not.
  put("elsewhere/linked.md", memory("name: linked"), 2000);
  ::symlink((home() / "elsewhere/linked.md").c_str(), (home() / ".claude/dev-memory/link.md").c_str());
  ::symlink((home() / "nowhere.md").c_str(), (home() / ".claude/dev-memory/dangling.md").c_str());
  // The front matter is valid here; the bytes of the file name alone rule it out.
  put(".claude/dev-memory/\xff\xfe.md", memory("name: badname"), 9000);

  auto tree = scan(home());
  ASSERT_TRUE(tree);
  std::vector<std::string> names;
  for (const auto& e : tree->global.entries) names.push_back(e.name);
  // Follows the times 5000, 4000, 3000 and 2000.
  EXPECT_EQ(names, (std::vector<std::string>{"ok", "lower", "huge", "linked"}));
  EXPECT_EQ(tree->global.entries[0].tag, "");
  EXPECT_EQ(tree->global.entries[0].description, "x");
  EXPECT_EQ(tree->global.entries[0].type_, "note");
  EXPECT_EQ(tree->global.entries[2].links, std::vector<std::string>{"far"});
  // put set this time on the target, so the value shows that the link is followed.
  EXPECT_EQ(tree->global.entries[3].updated_ms, 2000);
  EXPECT_EQ(tree->global.last_ms, 5000);
}

TEST_F(MemoryStore, EntriesCarryTagsLinksAndTimes) {
  // The body in order: b, a spaced duplicate, an empty link, c, another duplicate, a link with a
  // third bracket, and one that is never closed. Three links remain.
  put(".claude/dev-memory/a.md",
      memory("name: Alpha\ndescription: [rule] short answers\ntype: feedback",
             "\n[[b]] [[ b ]] [[]] [[c]] [[b]] [[[x]] [[open\n"),
      1234567);
  // A bracket that never closes is no tag, so the whole text stays the description.
  put(".claude/dev-memory/open.md", memory("description: [open"), 1000);
  auto tree = scan(home());
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->global.entries.size(), 2u);
  const auto& a = tree->global.entries[0];
  EXPECT_EQ(a.name, "Alpha");
  EXPECT_EQ(a.tag, "rule");
  EXPECT_EQ(a.description, "short answers");
  EXPECT_EQ(a.type_, "feedback");
  EXPECT_EQ(a.links, (std::vector<std::string>{"b", "c", "[x"}));
  EXPECT_EQ(a.path, (home() / ".claude/dev-memory/a.md").string());
  EXPECT_EQ(a.updated_ms, 1234567);
  EXPECT_EQ(tree->global.entries[1].tag, "");
  EXPECT_EQ(tree->global.entries[1].description, "[open");
}

TEST_F(MemoryStore, GroupsAreOrderedAndLabelledFromTranscripts) {
  // Shares the time 7000 with the hub's entry below. The tie is settled by the order in which the
  // two folders are read, dev-memory first.
  put(".claude/dev-memory/d.md", memory("name: dev"), 7000);
  put(".claude/memory-hub/global/g.md", memory("name: hub"), 7000);
  put(".claude/memory-hub/global/g2.md", memory("name: newest"), 8000);
  // Label from a payload's cwd on the first line.
  put(".claude/projects/-a-b-proj/memory/m.md", memory("name: p1"), 3000);
  // The line that is not JSON is passed over without ending the search, and the next one decides.
  write_lines(".claude/projects/-a-b-proj/t.jsonl", {"not json", R"({"payload":{"cwd":"/a/b/proj"}})"});
  // A cwd only on line 41 does not decide: the folder name does.
  put(".claude/projects/-Users-me-src-myapp/memory/m.md", memory("name: p2"), 6000);
  // Forty lines use up kLabelLines exactly, which puts the deciding line just out of reach.
  std::vector<std::string> lines(40, R"({"type":"x"})");
  lines.push_back(R"({"cwd":"/late"})");
  write_lines(".claude/projects/-Users-me-src-myapp/t.jsonl", lines);
  // A non-string cwd passes the line over, payload included.
  put(".claude/projects/-q/memory/m.md", memory("name: p3"), 5000);
  // The second line decides. Its trailing slash leaves nothing after the last separator, hence the
  // empty label expected below.
  write_lines(".claude/projects/-q/t.jsonl", {R"({"cwd":5,"payload":{"cwd":"/no"}})", R"({"cwd":"/x/y/"})"});
  // No memory files: no group.
  put(".claude/projects/-empty/memory/MEMORY.md", memory("name: x"), 9000);
  // A project folder without a memory folder must be skipped without ending the listing.
  stdfs::create_directories(home() / ".claude/projects/-none");

  auto tree = scan(home());
  ASSERT_TRUE(tree);
  std::vector<std::string> shared;
  for (const auto& e : tree->global.entries) shared.push_back(e.name);
  EXPECT_EQ(shared, (std::vector<std::string>{"newest", "dev", "hub"}));
  EXPECT_EQ(tree->global.path, (home() / ".claude/dev-memory").string());
  ASSERT_EQ(tree->projects.size(), 3u);
  // Projects follow their newest entries: 6000, 5000, 3000.
  EXPECT_EQ(tree->projects[0].key, "-Users-me-src-myapp");
  EXPECT_EQ(tree->projects[0].label, "myapp");
  EXPECT_EQ(tree->projects[0].path, "-Users-me-src-myapp");
  EXPECT_EQ(tree->projects[1].label, "");
  EXPECT_EQ(tree->projects[1].path, "/x/y/");
  EXPECT_EQ(tree->projects[2].label, "proj");
  EXPECT_EQ(tree->projects[2].path, "/a/b/proj");
  EXPECT_EQ(tree->projects[2].last_ms, 3000);
  // Three shared entries and one in each of the three projects.
  EXPECT_EQ(tree->total, 6u);
  EXPECT_EQ(tree->project_count, 3u);
}

TEST_F(MemoryStore, HubIndexHasTheFixedLayout) {
  put(".claude/dev-memory/n.md", memory("name: n\ndescription: [x] y"), 2000);
  put(".claude/dev-memory/m.md", memory("name: m\ndescription: z"), 1000);
  // No transcript exists, so the heading "app" comes from the folder name. The tag [t] must not
  // show up in the index, unlike the shared entry's [x].
  put(".claude/projects/-p-app/memory/k.md", memory("name: k\ndescription: [t] d"), 500);
  auto path = build(home());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (home() / ".claude/memory-hub/HUB.md").string());
  const std::string dev = (home() / ".claude/dev-memory").string();
  // The whole file is compared, so each blank line and the trailing one count.
  EXPECT_EQ(slurp(*path),
            "# Memory Hub — 横断レジストリ\n\n"
            "> Claude Code の記憶を全プロジェクト横断で俯瞰する目次。korvane が自動生成。\n"
            "> 本文はここに書かない。各記憶の実体は path のファイル。\n\n"
            "記憶 3 件 / プロジェクト 1 個 / 共有 2 件\n\n"
            "## 共有 (global) — どのフォルダでも効く\n\n"
            "- **n** — [x] y\n  `" +
                dev +
                "/n.md`\n"
                "- **m** — z\n  `" +
                dev +
                "/m.md`\n"
                "\n## プロジェクト別\n\n"
                "### app (1 件)\n`-p-app`\n\n- **k** — d\n\n");
  // The folder for shared memories is made by the build even though no entry was put there.
  EXPECT_TRUE(stdfs::is_directory(home() / ".claude/memory-hub/global"));
}

TEST_F(MemoryStore, EmptyHubIndexEndsAfterTheProjectHeading) {
  ASSERT_TRUE(build(home()));
  const std::string text = slurp(home() / ".claude/memory-hub/HUB.md");
  // With no entries the blank line after the first heading meets the one before the second, which
  // explains the three line feeds in a row.
  EXPECT_TRUE(
      text.ends_with("記憶 0 件 / プロジェクト 0 個 / 共有 0 件\n\n## 共有 (global) — どのフォルダでも効く\n\n\n## "
                     "プロジェクト別\n\n"));
  EXPECT_EQ(build(stdfs::path()).error(), "no home dir");
}

TEST_F(MemoryStore, ReadStaysInsideTheClaudeFolder) {
  auto inside = put(".claude/dev-memory/a.md", memory("name: a"), 1);
  put("outside.md", "secret", 1);
  // The sibling folder begins with the same characters as ".claude", so a plain text prefix test
  // would let it through.
  put(".claude-other/x.md", "sibling", 1);
  ::symlink((home() / "outside.md").c_str(), (home() / ".claude/escape.md").c_str());
  put(".claude/bad.md", "\xff", 1);

  EXPECT_EQ(read(home(), inside.string()).value(), memory("name: a"));
  // A path with ".." is accepted as long as it resolves to a place inside.
  EXPECT_EQ(read(home(), (home() / ".claude/dev-memory/../dev-memory/a.md").string()).value(), memory("name: a"));
  EXPECT_EQ(read(home(), (home() / "outside.md").string()).error(), "~/.claude の外は読めません");
  EXPECT_EQ(read(home(), (home() / ".claude-other/x.md").string()).error(), "~/.claude の外は読めません");
  EXPECT_EQ(read(home(), (home() / ".claude/escape.md").string()).error(), "~/.claude の外は読めません");
  // The tilde is taken literally, as the name of a folder that does not exist.
  EXPECT_TRUE(read(home(), "~/.claude/dev-memory/a.md").error().starts_with("not found: No such file"));
  // The folder itself passes the location check and fails only when it is read as a file.
  EXPECT_TRUE(read(home(), (home() / ".claude").string()).error().starts_with("read: Is a directory"));
  EXPECT_EQ(read(home(), (home() / ".claude/bad.md").string()).error(), "read: stream did not contain valid UTF-8");
  EXPECT_EQ(read(stdfs::path(), "/x").error(), "no home dir");
}

TEST_F(MemoryStore, TabPagesByCheckedIds) {
  // The longest id that is accepted; the refused list holds one a single byte longer.
  const std::string long_id(64, 'a');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "タブidが不正です"},
      {std::string(65, 'a'), "タブidが不正です"},
      {"a.b", "タブidに使えない文字が含まれています"},
      {"../x", "タブidに使えない文字が含まれています"},
      {"é", "タブidに使えない文字が含まれています"},
  };
  // Reading and writing share the same check, so both must give the same message.
  for (const auto& [id, text] : refused) {
    EXPECT_EQ(tab_read(home(), id).error(), text) << id;
    EXPECT_EQ(tab_write(home(), id, "x").error(), text) << id;
  }
  // The id checks come before the home folder and before any folder is made.
  EXPECT_EQ(tab_delete(stdfs::path(), "a/b").error(), "タブidに使えない文字が含まれています");
  // None of the refused calls above may have created a folder.
  EXPECT_FALSE(stdfs::exists(home() / ".claude"));
  EXPECT_EQ(tab_read(stdfs::path(), "t_1").error(), "no home dir");

  // Reading a new tab gives empty text, yet already creates the tabs folder, as the next line
  // shows.
  EXPECT_EQ(tab_read(home(), "t_new").value(), "");
  EXPECT_TRUE(stdfs::is_directory(home() / ".claude/memory-hub/tabs"));
  EXPECT_EQ(tab_write(home(), long_id, "<p>hi</p>").value(),
            (home() / ".claude/memory-hub/tabs" / (long_id + ".html")).string());
  EXPECT_EQ(tab_read(home(), long_id).value(), "<p>hi</p>");
  EXPECT_TRUE(tab_delete(home(), long_id));
  // Deleting a page that is already gone succeeds too.
  EXPECT_TRUE(tab_delete(home(), long_id));
  EXPECT_EQ(tab_read(home(), long_id).value(), "");
}

TEST_F(MemoryStore, RulesFileStartsWithTheDefaultText) {
  auto text = rules_read(home());
  ASSERT_TRUE(text) << text.error();
  // The size is in bytes of UTF-8, not characters. Any edit to the default text has to adjust this
  // number.
  EXPECT_EQ(text->size(), 1192u);
  EXPECT_EQ(*text, default_rules());
  ASSERT_TRUE(rules_write(home(), "mine\n"));
  // Shows that an existing file is read back and not seeded again.
  EXPECT_EQ(rules_read(home()).value(), "mine\n");
  // The temporary file of the replacement must not stay behind.
  EXPECT_FALSE(stdfs::exists(home() / ".claude/memory-hub/RULES.md.korvane-tmp"));
  EXPECT_EQ(rules_read(stdfs::path()).error(), "no home");
  EXPECT_EQ(rules_write(stdfs::path(), "x").error(), "no home");
}

TEST_F(MemoryStore, RulesSwitchEditsItsMarkedSection) {
  const auto claude_md = home() / ".claude/CLAUDE.md";
  const std::string section = rules_section();
  // On: a file without a final line feed gets one, an empty line and the section.
  write_raw(".claude/CLAUDE.md", "# mine");
  EXPECT_EQ(rules_status(home()).value(), false);
  EXPECT_EQ(rules_apply(home(), true).value(), true);
  EXPECT_EQ(slurp(claude_md), "# mine\n\n" + section);
  EXPECT_TRUE(stdfs::exists(home() / ".claude/memory-hub/RULES.md"));
  EXPECT_EQ(rules_status(home()).value(), true);
  // Switching on a second time has to give the same bytes, with no second section and no extra
  // blank lines.
  ASSERT_TRUE(rules_apply(home(), true));
  EXPECT_EQ(slurp(claude_md), "# mine\n\n" + section);

  // Off with the section in the middle: the two sides joined and the end tidied.
  write_raw(".claude/CLAUDE.md", "top\n\n" + section + "bottom  \n\n\n");
  EXPECT_EQ(rules_apply(home(), false).value(), false);
  // Of the three line feeds after "top", two stood before the section and one followed its end
  // marker. The spaces and line feeds after "bottom" shrink to one line feed.
  EXPECT_EQ(slurp(claude_md), "top\n\n\nbottom\n");
  EXPECT_EQ(rules_status(home()).value(), false);

  // End marker before the start marker: nothing removed, a second section appended.
  const std::string odd = std::string(kRulesEnd) + "\nx\n" + std::string(kRulesStart) + "\n";
  write_raw(".claude/CLAUDE.md", odd);
  ASSERT_TRUE(rules_apply(home(), true));
  // The old markers stay where they were, so the file now holds two start markers.
  EXPECT_EQ(slurp(claude_md), odd + "\n" + section);

  // A start marker alone counts as on.
  write_raw(".claude/CLAUDE.md", std::string(kRulesStart));
  EXPECT_EQ(rules_status(home()).value(), true);
}

TEST_F(MemoryStore, RulesSwitchWithoutAFile) {
  // No ~/.claude: off cannot write; on makes the folder through the rules file first.
  EXPECT_TRUE(rules_apply(home(), false).error().starts_with("write tmp: No such file"));
  EXPECT_EQ(rules_status(home()).value(), false);
  ASSERT_TRUE(rules_apply(home(), true));
  // An empty text first gets its missing final line feed and then the blank line, hence two before
  // the section.
  EXPECT_EQ(slurp(home() / ".claude/CLAUDE.md"), "\n\n" + rules_section());
  EXPECT_EQ(rules_apply(stdfs::path(), true).error(), "no home");
  EXPECT_EQ(rules_status(stdfs::path()).error(), "no home");
}

TEST_F(MemoryStore, RulesSwitchLeavesAnUnreadableFileAlone) {
  // The byte e9 followed by a space is not valid UTF-8, so the file exists but cannot be taken as
  // text.
  write_raw(".claude/CLAUDE.md", "caf\xe9 notes\n");
  EXPECT_EQ(rules_apply(home(), true).error(), "read: stream did not contain valid UTF-8");
  // The refusal has to come before any write, so the bytes are unchanged.
  EXPECT_EQ(slurp(home() / ".claude/CLAUDE.md"), "caf\xe9 notes\n");
  EXPECT_EQ(rules_status(home()).value(), false);
  // Root reads files whatever their mode, so the denied case can be produced only as another user.
  if (::geteuid() != 0) {
    write_raw(".claude/CLAUDE.md", "private\n");
    ::chmod((home() / ".claude/CLAUDE.md").c_str(), 0);
    EXPECT_TRUE(rules_apply(home(), false).error().starts_with("read: Permission denied"));
    ::chmod((home() / ".claude/CLAUDE.md").c_str(), 0644);
    // The mode is restored first, since slurp could not read the file otherwise.
    EXPECT_EQ(slurp(home() / ".claude/CLAUDE.md"), "private\n");
  }
}

TEST_F(MemoryStore, RulesSwitchWritesThroughALinkedInstructionFile) {
  auto target = write_raw("dotfiles/CLAUDE.md", "# shared\n");
  // The link made next is relative and resolves from this folder, so "../dotfiles" leads to the
  // one directly below home.
  stdfs::create_directories(home() / ".claude");
  ::symlink("../dotfiles/CLAUDE.md", (home() / ".claude/CLAUDE.md").c_str());
  ASSERT_TRUE(rules_apply(home(), true));
  // The link must survive; replacing it with a regular file would cut the tie to the dotfiles
  // copy.
  EXPECT_TRUE(stdfs::is_symlink(home() / ".claude/CLAUDE.md"));
  EXPECT_EQ(slurp(target), "# shared\n\n" + rules_section());
  // One item in the folder means that no temporary file was left beside the target.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home() / "dotfiles"), stdfs::directory_iterator{}), 1);
}

TEST_F(MemoryStore, OnboardingFlag) {
  EXPECT_TRUE(onboarded(stdfs::path()));
  // A real home without the flag file is the only case here that answers no.
  EXPECT_FALSE(onboarded(home()));
  ASSERT_TRUE(mark_onboarded(home()));
  EXPECT_TRUE(onboarded(home()));
  EXPECT_EQ(slurp(home() / ".claude/memory-hub/.onboarded"), "1");
  EXPECT_EQ(mark_onboarded(stdfs::path()).error(), "no home");
}

TEST_F(MemoryStore, WriteAtomicRemovesItsTemporaryWhenTheRenameFails) {
  // A file cannot be renamed over a folder, so this lets the temporary be written and makes just
  // the last step fail.
  stdfs::create_directories(home() / "dir/RULES.md");
  std::ofstream(home() / "dir/RULES.md/inner") << "x";
  auto w = write_atomic(home() / "dir/RULES.md", "new");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with("rename: ")) << w.error();
  // Only the blocking folder may remain, which shows that the temporary was removed.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home() / "dir"), stdfs::directory_iterator{}), 1);
}

TEST_F(MemoryStore, WriteAtomicReportsAFailureBeforeTheRenameAsTheTemporarys) {
  // "create tmp: …" from the rewrite reaches the memory commands as the temporary's write.
  auto w = write_atomic(home() / "missing/RULES.md", "new");
  ASSERT_FALSE(w);
  // The parent folder does not exist, so the failure comes before the rename and carries the
  // shared prefix with the bare system message.
  EXPECT_EQ(w.error(), "write tmp: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvane::memory_hub
