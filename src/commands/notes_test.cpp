/*
 * Runs save_note, note_digest and the history builder against real files below a temporary home,
 * and note_history_with also on plain strings. Time is passed in as kNoon or a moment near it, so
 * expected history lines can be compared byte for byte. The two request helpers cover both ways of
 * saving, by changed ranges or by whole text. After a save the tests read the note and its history
 * back from disk, so a refusal has to show as unchanged bytes as well as in the returned outcome.
 */
#include "commands/notes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "commands/test_env.hpp"

namespace korvane::commands {
namespace {

using namespace korvane::commands::testing;
using namespace std::chrono_literals;

// Binary mode keeps CR LF pairs and invalid bytes as they are on disk. A file that cannot be
// opened reads as an empty string, so absence has to be tested with stdfs::exists instead.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 2026-12-16T12:00:00.000Z
const auto kNoon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + 12h;

// The text goes through the JSON encoder, so quotes and newlines are escaped and a version stays
// on one physical line. The key order and the lack of spaces are part of the expectation; `at` is
// inserted as given.
std::string line(std::string_view at, std::string_view md) {
  return R"({"at":")" + std::string(at) + R"(","md":)" + nlohmann::json(std::string(md)).dump() + "}\n";
}

class Notes : public TempHome {
 protected:
  // The base has to set up first, because root_ is used right after it. Only the note's folder is
  // made: .history stays missing, so a save that records a version has to create it.
  void SetUp() override {
    TempHome::SetUp();
    note_ = root_ / "ws" / "notes" / "a.md";
    history_ = root_ / "ws" / ".history" / "a.jsonl";
    stdfs::create_directories(note_.parent_path());
  }
  // An empty list of edits is still a list: it differs from the std::nullopt that whole() passes,
  // which makes `contents` count.
  NoteSaveRequest edits(std::string expect, std::vector<NoteEdit> e) const {
    return {note_.string(), history_.string(), std::move(expect), std::move(e), {}};
  }
  NoteSaveRequest whole(std::optional<std::string> expect, std::string text) const {
    return {note_.string(), history_.string(), std::move(expect), std::nullopt, std::move(text)};
  }
  stdfs::path note_;
  stdfs::path history_;
};

TEST(NoteHistory, TimesAreWrittenAsTheInterfaceWritesThem) {
  // 1234 ms has to carry into the seconds: one second and 234 ms.
  EXPECT_EQ(iso_millis(kNoon + 1234ms), "2026-12-16T12:00:01.234Z");
  // A leap day's last second, with 7 ms padded to three digits.
  EXPECT_EQ(iso_millis(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + 23h + 59min + 59s + 7ms),
            "2024-02-29T23:59:59.007Z");
}

TEST(NoteHistory, VersionsAreAppendedWhileNothingHasToGoElseTheFileIsWrittenAnew) {
  const std::string a = line("2026-12-16T11:00:00.000Z", "one");
  // With `now` at noon on the 16th the 24-hour limit is noon on the 15th, so this version is one
  // second too old.
  const std::string old = line("2026-12-15T11:59:59.000Z", "a day and more ago");
  const std::string added = line("2026-12-16T12:00:00.000Z", "two \"quoted\"\n日本語");
  struct Row {
    const char* name;
    std::string file;
    std::string md;
    bool changed;
    std::string want;
    bool appended;
  };
  const Row rows[] = {
      {"an empty history takes the version", "", "two \"quoted\"\n日本語", true, added, true},
      {"a version is appended after the kept ones", a, "two \"quoted\"\n日本語", true, a + added, true},
      {"the newest version held again is not recorded", a, "one", false, "", false},
      {"the newest in another key order counts too",
       R"({"md":"one","at":"2026-12-16T11:00:00.000Z"})"
       "\n",
       "one", false, "", false},
      {"versions older than a day are left out", old + a, "two \"quoted\"\n日本語", true, a + added, false},
      {"lines the reader skips are left out",
       "not json\n\n" + a +
           R"({"at":1,"md":"x"})"
           "\n",
       "two \"quoted\"\n日本語", true, a + added, false},
      {"a last line cut short is not joined to the new one", a + R"({"at":"2026-12-16T11:30)", "two \"quoted\"\n日本語",
       true, a + added, false},
      {"a time in another form is kept for the reader to judge", line("Wed Dec 16 2026", "x"), "two \"quoted\"\n日本語",
       true, line("Wed Dec 16 2026", "x") + added, true},
  };
  // Rows that expect no change leave `want` empty, since only `changed` is checked for them. For
  // the others, a kept prefix as long as the old file means that the new line can simply be
  // appended; the empty history meets this with 0 == 0.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto u = note_history_with(row.file, row.md, kNoon);
    EXPECT_EQ(u.changed, row.changed);
    if (!row.changed) continue;
    EXPECT_EQ(u.file, row.want);
    EXPECT_EQ(u.kept_prefix == row.file.size(), row.appended);
  }
}

TEST(NoteHistory, TheOldestVersionsGiveWayToTheBoundAndATooLargeOneIsNotRecorded) {
  // Four texts of a quarter of the bound fill it exactly, before the JSON around them and the
  // trailing words are counted. So three versions fit, and the fourth forces exactly one out.
  const std::string big(kNoteHistoryMaxBytes / 4, 'x');
  std::string file;
  // All three carry the same time, well within the day, so only their order in the file can decide
  // which one goes.
  for (const char* md : {"first", "second", "third"}) file += line("2026-12-16T11:00:00.000Z", big + md);
  const auto u = note_history_with(file, big + "fourth", kNoon);
  ASSERT_TRUE(u.changed);
  EXPECT_LE(u.file.size(), kNoteHistoryMaxBytes);
  EXPECT_EQ(u.file.find("first"), std::string::npos);
  EXPECT_NE(u.file.find("second"), std::string::npos);
  EXPECT_NE(u.file.find("fourth"), std::string::npos);
  // The text alone is as long as the bound, so its line with the keys and quotes exceeds it even
  // in an empty history.
  EXPECT_FALSE(note_history_with(file, std::string(kNoteHistoryMaxBytes, 'y'), kNoon).changed);
}

TEST_F(Notes, EditsChangeOnlyTheirRangesAndEveryOtherByteStays) {
  // Line ends, a byte-order mark and text in several scripts, none of which the editor touched.
  const std::string text = "\xEF\xBB\xBF# 見出し\r\n\r\n本文 one\r\n\r\n* list\ttab\r\n\r\nend";
  write_file(note_, text);
  const std::string at_one = "\xEF\xBB\xBF# 見出し\r\n\r\n本文 ";
  // Ranges count bytes of the old text, not characters. The prefix is 25 bytes (3 for the mark, 2
  // for "# ", 9 for the heading, 4 for line ends, 7 for the rest), so the first edit replaces [25,
  // 28).
  const auto saved = save_note(
      edits(note_digest_of(text), {{at_one.size(), at_one.size() + 3, "二"}, {text.size() - 3, text.size(), "おわり"}}),
      kNoon);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->outcome, NoteSaveOutcome::Saved);
  const std::string want = "\xEF\xBB\xBF# 見出し\r\n\r\n本文 二\r\n\r\n* list\ttab\r\n\r\nおわり";
  EXPECT_EQ(slurp(note_), want);
  EXPECT_EQ(saved->digest, note_digest_of(want));
  EXPECT_EQ(note_digest(note_.string()), note_digest_of(want));
  EXPECT_EQ(slurp(history_), line("2026-12-16T12:00:00.000Z", want));
}

TEST_F(Notes, EditsOverAnotherVersionOrOutOfPlaceAreRefusedAndWriteNothing) {
  write_file(note_, "agent's text");
  const std::string mine = note_digest_of("my text");
  struct Row {
    const char* name;
    NoteSaveRequest request;
    // An empty outcome means that save_note has to return an error; Changed, by contrast, is a
    // successful result that tells the page to take another way.
    std::optional<NoteSaveOutcome> outcome;
  };
  const Row rows[] = {
      {"the file changed since the page's version", edits(mine, {{0, 2, "x"}}), NoteSaveOutcome::Changed},
      {"the file is gone",
       {(root_ / "none.md").string(), std::nullopt, mine, std::vector<NoteEdit>{}, {}},
       NoteSaveOutcome::Changed},
      {"ranges out of order", edits(note_digest_of("agent's text"), {{4, 6, "x"}, {0, 2, "y"}}), std::nullopt},
      {"a range past the end", edits(note_digest_of("agent's text"), {{4, 60, "x"}}), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto saved = save_note(row.request, kNoon);
    if (row.outcome) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(saved->outcome, *row.outcome);
    } else {
      EXPECT_FALSE(saved);
    }
    // Checked after each row, which also lets the rows share one fixture: none may leave anything
    // behind for the next.
    EXPECT_EQ(slurp(note_), "agent's text");
    EXPECT_FALSE(stdfs::exists(history_));
  }
  // Each of the two characters takes three bytes, so offset 1 falls inside the first one while
  // offset 3 is a proper boundary.
  write_file(note_, "日本");
  EXPECT_FALSE(save_note(edits(note_digest_of("日本"), {{1, 3, "x"}}), kNoon)) << "inside a character";
  EXPECT_EQ(slurp(note_), "日本");
}

TEST_F(Notes, AWholeTextOverAnotherWritersVersionKeepsThatVersionInTheHistoryFirst) {
  write_file(note_, "agent's text");
  // The digest named here is not that of the file, so the file's own text has to be recorded
  // before the new one. Both lines carry the same time; only their order tells which came first.
  const auto saved = save_note(whole(note_digest_of("what the page read"), "my text"), kNoon);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(slurp(note_), "my text");
  EXPECT_EQ(slurp(history_),
            line("2026-12-16T12:00:00.000Z", "agent's text") + line("2026-12-16T12:00:00.000Z", "my text"));
  // Over the version it knows, only its own text is recorded.
  ASSERT_TRUE(save_note(whole(saved->digest, "my next text"), kNoon + 1s));
  EXPECT_EQ(slurp(history_), line("2026-12-16T12:00:00.000Z", "agent's text") +
                                 line("2026-12-16T12:00:00.000Z", "my text") +
                                 line("2026-12-16T12:00:01.000Z", "my next text"));
}

TEST_F(Notes, AFileOrAHistoryThatCannotBeReadIsNeverWrittenOver) {
  write_file(note_, "bad \xff bytes");
  // With no expected version an existing file would have its text recorded first. The byte 0xFF
  // never occurs in UTF-8, so this text cannot be read and the save has to stop before writing.
  const auto unreadable = save_note(whole(std::nullopt, "mine"), kNoon);
  ASSERT_TRUE(unreadable) << unreadable.error();
  EXPECT_EQ(unreadable->outcome, NoteSaveOutcome::Unreadable);
  EXPECT_EQ(unreadable->error, "read: stream did not contain valid UTF-8");
  EXPECT_EQ(slurp(note_), "bad \xff bytes");

  write_file(note_, "text");
  stdfs::create_directories(history_.parent_path());
  write_file(history_, "history \xff that is not UTF-8\n");
  // A history that cannot be read does not hold up the note: the outcome is Saved, the reason
  // comes back in `error`, and the history keeps its bytes.
  const auto saved = save_note(whole(note_digest_of("text"), "mine"), kNoon);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->outcome, NoteSaveOutcome::Saved);
  EXPECT_EQ(saved->error, "history not read, this version is not recorded: read: stream did not contain valid UTF-8");
  EXPECT_EQ(slurp(note_), "mine");
  EXPECT_EQ(slurp(history_), "history \xff that is not UTF-8\n");
}

TEST_F(Notes, AHistoryBehindALinkIsAppendedThroughIt) {
  write_file(note_, "v1");
  stdfs::create_directories(history_.parent_path());
  const auto real = root_ / "elsewhere.jsonl";
  write_file(real, line("2026-12-16T11:00:00.000Z", "v0"));
  stdfs::create_symlink(real, history_);
  // The expected digest matches the file, so "v1" is not recorded. A rename onto the history's own
  // path would have put a plain file in place of the link, which the is_symlink check below would
  // catch.
  ASSERT_TRUE(save_note(whole(note_digest_of("v1"), "v2"), kNoon));
  EXPECT_TRUE(stdfs::is_symlink(history_));
  EXPECT_EQ(slurp(real), line("2026-12-16T11:00:00.000Z", "v0") + line("2026-12-16T12:00:00.000Z", "v2"));
}

}  // namespace
}  // namespace korvane::commands
