// The fuzzy text search over OCR lines and the OCR helper bridge, with fake helpers.
#include "desktop/text_search.hpp"

#include <gtest/gtest.h>

#include "desktop/capture.hpp"
#include "desktop/ocr.hpp"
#include "desktop/test_support.hpp"

namespace korvane::desktop {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

// The box members are JSON values, not integers, so that a test can also pass a fraction, a string
// or null.
json::Value line(const std::string& text, json::Value x = 0, json::Value y = 0, json::Value w = 10,
                 json::Value h = 10) {
  return {{"conf", 0.9}, {"h", h}, {"text", text}, {"w", w}, {"x", x}, {"y", y}};
}

// Each expected score is 1 - edits / length of the normalised query. "Save" against "save" needs
// one edit in four characters, hence 0.75; "new file" shrinks to seven characters and needs two
// edits for the capitals, hence 1 - 2/7.
TEST(TextSearch, ScoresFollowTheApproximateSubstringDistance) {
  struct Row {
    const char* name;
    std::string query;
    std::string line;
    double score;
  };
  const Row rows[] = {
      {"substring of a Japanese line", "保存", "ファイルを保存する", 1.0},
      {"case counts", "Save", "save", 0.75},
      {"full-width letters fold by NFKC", "ＡＢＣ", "ABC", 1.0},
      {"blanks never count", "new file", "New  File", 1.0 - 2.0 / 7.0},
      {"ideographic space removed", "保　存", "保存", 1.0},
      {"one wrong character", "probe", "prcbe 1234", 0.8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = best_match({{"lines", {line(row.line)}}}, row.query);
    ASSERT_TRUE(r) << r.error();
    EXPECT_DOUBLE_EQ((*r)["match"]["score"].get<double>(), row.score);
    // Normalisation serves the scoring only: the answer carries the line and the query as they
    // were given, blanks and full-width letters included.
    EXPECT_EQ((*r)["match"]["text"], row.line);
    EXPECT_EQ((*r)["query"], row.query);
  }
  // The bare distance behind the "blanks never count" row: n/N and f/F.
  EXPECT_EQ(substring_distance(search_normalise("newfile"), search_normalise("NewFile")), 2u);
  // With no text to match, each query character costs one deletion.
  EXPECT_EQ(substring_distance(U"abc", U""), 3u);
}

TEST(TextSearch, PicksTheFirstBestLineAndReadsBoxesAsIntegers) {
  // "other" shares only its e with the query and scores 0.25, so a later, better line has to
  // replace it. The other three all contain "Save" and tie at 1.0.
  const json::Value ocr = {{"lines",
                            {line("other", 1, 1), line("Save all", 101, 20, 51, 31), line("Save", 5, 5),
                             line("Save it", json::Value(10.5), "7", nullptr)}}};
  auto r = best_match(ocr, "Save");
  ASSERT_TRUE(r) << r.error();
  // Equal scores: the earliest line wins.
  EXPECT_EQ((*r)["match"]["text"], "Save all");
  // 101 + 51 / 2 with the half cut to 25; below, 20 + 31 / 2 with the half cut to 15.
  EXPECT_EQ((*r)["match"]["center_x"], 126);
  EXPECT_EQ((*r)["match"]["center_y"], 35);
  // Comparing the serialised text also fixes the set of members, their order and the integer form
  // of the box. The line's "conf" is not carried over.
  EXPECT_EQ(json::to_string((*r)["match"]),
            R"({"center_x":126,"center_y":35,"h":31,"score":1.0,"text":"Save all","w":51,"x":101,"y":20})");

  // Malformed members count as 0 and do not fail the search.
  auto odd = best_match({{"lines", {line("Save it", json::Value(10.5), "7", nullptr)}}}, "Save");
  ASSERT_TRUE(odd);
  // In turn a fraction, a string and null.
  EXPECT_EQ((*odd)["match"]["x"], 0);
  EXPECT_EQ((*odd)["match"]["y"], 0);
  EXPECT_EQ((*odd)["match"]["w"], 0);
}

TEST(TextSearch, RefusalsNameTheQuery) {
  struct Row {
    const char* name;
    json::Value ocr;
    std::string query;
    std::string error;
  };
  // The blank query comes with a line to search, so the refusal can only be due to the query. In
  // the last row both lines cost three edits for three characters: a line is chosen, but its score
  // is 0.
  const Row rows[] = {
      {"blank query", {{"lines", {line("x")}}}, " \t", "query が空"},
      {"no lines member", json::Value::object(), "abc", "'abc' に一致するテキストが見つかりません"},
      {"lines not a list", {{"lines", "x"}}, "abc", "'abc' に一致するテキストが見つかりません"},
      {"nothing in common", {{"lines", {line("xyz"), line("")}}}, "abc", "'abc' に一致するテキストが見つかりません"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = best_match(row.ocr, row.query);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.error);
  }
}

// 125 / 2 is 62.5 and goes to 63, -62.5 goes to -63. Rounding to even would give 62 and -62.
TEST(TextSearch, ClickPointsRoundHalvesAwayFromZero) {
  EXPECT_EQ(to_points(126, 2.0), 63);
  EXPECT_EQ(to_points(125, 2.0), 63);
  EXPECT_EQ(to_points(-125, 2.0), -63);
  EXPECT_EQ(to_points(300, 1.5), 200);
  EXPECT_EQ(to_points(7, 1.0), 7);
  EXPECT_EQ(to_points(5, std::nan("")), 0);
}

// Each test gets its own folder of shell scripts that play the OCR helper; the folder goes away
// with the fixture.
class OcrBridge : public ::testing::Test {
 protected:
  TempDir dir_;
  // Returns the path to put into KORVANE_OCR_BIN. A second call with the same name overwrites the
  // earlier script.
  std::string helper(const std::string& name, const std::string& body) {
    return write_script(dir_.path() / name, "#!/bin/sh\n" + body);
  }
};

// Each row sets either value or error, and the loop picks its checks by which one is there.
TEST_F(OcrBridge, AnswersTheFirstMemberOrTheErrorOfEachFault) {
  struct Row {
    const char* name;
    std::string script;
    std::optional<std::string> value;  // compact JSON of the answer
    std::optional<std::string> error;
  };
  // "First" means first in key order, not in printed order: "error" comes before "result", so its
  // null is the answer. In the row with text after the object, the x is the tenth character, hence
  // column 10. A helper killed by a signal has written nothing to stderr, so its message ends
  // after the prefix.
  const Row rows[] = {
      {"single member",
       R"(echo '{"result": {"width": 4, "height": 3, "lines": []}}')",
       R"({"height":3,"lines":[],"width":4})",
       {}},
      {"error sorts before result", R"(echo '{"result": {"width": 4}, "error": null}')", "null", {}},
      {"white space around", "printf '\\n  {\"a\": 5}  \\n'", "5", {}},
      {"the image path is the only argument",
       R"(printf '{"r": {"argc": %s, "arg": "%s"}}' "$#" "$1")",
       R"({"arg":"/img.png","argc":1})",
       {}},
      {"empty object", "echo '{}'", {}, "OCR出力が空"},
      {"empty array", "echo '[]'", {}, "OCR出力が空"},
      {"nothing printed", "true", {}, "OCR出力のJSON解析失敗: EOF while parsing a value at line 1 column 0"},
      {"text after the object",
       R"(echo '{"a": 1} x')",
       {},
       "OCR出力のJSON解析失敗: trailing characters at line 1 column 10"},
      {"exit 2 with a message", "echo 'no language data' >&2; exit 2", {}, "korvane-ocr 異常終了: no language data\n"},
      {"invalid UTF-8 on stderr",
       "printf 'bad \\377 byte' >&2; exit 1",
       {},
       "korvane-ocr 異常終了: bad \xEF\xBF\xBD byte"},
      {"killed by a signal", "kill -9 $$", {}, "korvane-ocr 異常終了: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set anew for each row and dropped at the end of the loop body. The image need not exist,
    // since no script opens it.
    ScopedEnv bin("KORVANE_OCR_BIN", helper("ocr.sh", row.script));
    auto r = ocr("/img.png");
    if (row.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(json::to_string(*r), *row.value);
    } else {
      // The streamed part is evaluated only when the assertion fails, that is, when r does hold a
      // value to print.
      ASSERT_FALSE(r) << json::to_string(*r);
      EXPECT_EQ(r.error(), *row.error);
    }
  }
}

// A set variable is final: a path that does not exist gives an error naming it, with no fallback
// to another helper.
TEST_F(OcrBridge, TheVariableWinsAndAWrongValueIsNamed) {
  const std::string missing = (dir_.path() / "absent-helper").string();
  ScopedEnv bin("KORVANE_OCR_BIN", missing);
  EXPECT_EQ(ocr_helper(), missing);
  auto r = ocr("/img.png");
  ASSERT_FALSE(r);
  // rfind from position 0 tests for a prefix; the reason that follows it is left open.
  EXPECT_EQ(r.error().rfind("korvane-ocr 起動失敗 (" + missing + "): ", 0), 0u) << r.error();
  {
    // Empty still counts as set, so the parentheses in the error are empty too. The block ends
    // this override before the next case.
    ScopedEnv empty("KORVANE_OCR_BIN", "");
    auto e = ocr("/img.png");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("korvane-ocr 起動失敗 (): ", 0), 0u) << e.error();
  }
  ScopedEnv unset("KORVANE_OCR_BIN", std::nullopt);
  // The test executable has no helper beside it: the copy built with the program is next.
  EXPECT_EQ(ocr_helper(), std::string(KORVANE_BINARY_DIR) + "/src/bin/korvane-ocr");
}

// The root is the edge case: it loses its only slash and becomes the empty string, and the slash
// put before the name makes the path absolute again.
TEST(Folders, TrailingSlashesAreRemovedBeforeTheName) {
  EXPECT_EQ(join_folder("/tmp/", "korvane_screen_ocr.png"), "/tmp/korvane_screen_ocr.png");
  EXPECT_EQ(join_folder("/tmp/x///", "a.png"), "/tmp/x/a.png");
  EXPECT_EQ(join_folder("/", "korvane_screenshot.png"), "/korvane_screenshot.png");
  ScopedEnv tmp("TMPDIR", "/tmp/x///");
  EXPECT_EQ(temp_folder(), "/tmp/x");
  ScopedEnv root("TMPDIR", "/");
  EXPECT_EQ(temp_folder(), "");
}

}  // namespace
}  // namespace korvane::desktop
