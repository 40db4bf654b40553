// The vision commands through the real command table, with stand-ins for xclip, the selection
// program and the OCR helper, and no display.
#include "app/vision_rows.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/startup.hpp"
#include "commands/test_env.hpp"
#include "desktop/capture.hpp"
#include "desktop/image.hpp"

namespace korvane::app {
namespace {

using namespace korvane::commands::testing;

// Runs each command through the full table, as the application would, with every path kept under
// the temporary home. The members are built in the order written and destroyed in reverse, so
// moving one changes which environment the runtime is created and torn down in.
class VisionRows : public TempHome {
 public:
  // Turns the callback answer into a return value, so rows of either run mode read alike in a
  // test. The callback refers to the promise in this frame, so get() has to return before the
  // frame ends; a command that never answers leaves the test waiting here.
  Reply call(const std::string& name, const std::string& args = "{}") {
    std::promise<Reply> answered;
    auto reply = answered.get_future();
    Call c{name, nlohmann::json::parse(args), Caller{}};
    EXPECT_EQ(dispatch_command(table_, app_, std::move(c), [&](Reply r) { answered.set_value(std::move(r)); }),
              Dispatch::Handled);
    return reply.get();
  }
  std::string script(const std::string& name, const std::string& body) {
    const auto path = root_ / "bin" / name;
    stdfs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement. The script is therefore
    // complete before it is made executable, and Linux refuses to run a file that is still open
    // for writing. A second call with the same name replaces the earlier body.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    stdfs::permissions(path, stdfs::perms::owner_all);
    return path.string();
  }
  std::string png(std::uint32_t w, std::uint32_t h) {
    // Four bytes a pixel, all of value 200. The cast comes first so that the product is computed
    // in size_t: 3000 by 2000 gives 24,000,000 bytes.
    desktop::Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 200)};
    const std::string path = (root_ / "sample.png").string();
    EXPECT_TRUE(desktop::save_image(img, path));
    return path;
  }
  /// Where the commands leave a picture: the process's private folder, made under TMPDIR here.
  stdfs::path picture(const std::string& name) {
    // The folder is asked of the same function the commands use, then checked to lie directly
    // under the temporary root, so a test never looks at a real user folder.
    auto dir = desktop::private_folder();
    EXPECT_TRUE(dir) << dir.error();
    EXPECT_EQ(stdfs::path(*dir).parent_path(), root_ / "tmp");
    return stdfs::path(*dir) / name;
  }
  const CommandTable table_{command_rows()};
  // Stands before app_ so that the variable is already unset when the runtime is built and is put
  // back only after the runtime is gone.
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", std::nullopt};
  AppHandle app_{std::make_shared<Runtime>(1, 2)};
  ScopedEnv display_{"DISPLAY", std::nullopt};
};

TEST_F(VisionRows, RowsRunWhereTheirKindSays) {
  for (const std::string name : {"vision_permissions", "vision_open_privacy", "vision_request_screen_recording",
                                 "vision_list_learned", "vision_delete_learned", "vision_rename_learned"}) {
    // ASSERT rather than EXPECT: a missing row ends the test here instead of dereferencing null on
    // the next line.
    ASSERT_NE(table_.find(name), nullptr) << name;
    EXPECT_EQ(table_.find(name)->mode, RunMode::Main) << name;
  }
  for (const std::string name : {"vision_screen_ocr", "vision_ocr_image", "vision_find_text", "vision_find_learned",
                                 "vision_learn_image", "vision_read_clipboard", "vision_capture_interactive"}) {
    ASSERT_NE(table_.find(name), nullptr) << name;
    EXPECT_EQ(table_.find(name)->mode, RunMode::Pool) << name;
  }
}

TEST_F(VisionRows, AnswersWithoutADisplayAndRefusesMissingArguments) {
  EXPECT_EQ(call("vision_permissions"), R"({"accessibility":false,"screen_recording":false})");
  EXPECT_EQ(call("vision_request_screen_recording"), "false");
  // An empty pane name is accepted like the others and also answers null.
  for (const char* pane : {R"({"pane":"accessibility"})", R"({"pane":"screen"})", R"({"pane":""})"}) {
    EXPECT_EQ(call("vision_open_privacy", pane), "null");
  }
  EXPECT_EQ(call("vision_screen_ocr").error(), "モニタ一覧の取得に失敗: cannot open display: DISPLAY is not set");
  EXPECT_EQ(call("vision_find_text", R"({"query":"x"})").error(),
            "モニタ一覧の取得に失敗: cannot open display: DISPLAY is not set");
  // Arguments are reported one at a time: with both absent the answer names `name`, and once that
  // is given the next call names `path`.
  EXPECT_EQ(
      call("vision_learn_image").error(),
      "invalid args `name` for command `vision_learn_image`: command vision_learn_image missing required key name");
  EXPECT_EQ(
      call("vision_learn_image", R"({"name":"a"})").error(),
      "invalid args `path` for command `vision_learn_image`: command vision_learn_image missing required key path");
  ScopedEnv helper("KORVANE_OCR_BIN", script("ocr", R"(printf '{"r": {"lines": [], "path": "%s"}}' "$1")"));
  EXPECT_EQ(call("vision_ocr_image", R"({"path":"/x y.png"})"), R"({"lines":[],"path":"/x y.png"})");
}

TEST_F(VisionRows, LearnedTemplatesAreListedRenamedAndDeleted) {
  EXPECT_EQ(call("vision_list_learned"), "{}");
  const std::string sample = png(12, 8);
  const std::string dir = (home_ / ".config/korvane/desktop-templates").string();
  EXPECT_EQ(call("vision_learn_image", R"({"name":"アイコン","path":")" + sample + R"("})"),
            R"({"file":")" + dir + R"(/アイコン.png","h":8,"learned":"アイコン","w":12})");
  // The object is keyed by the learned name, and a new template starts with zero hits and null for
  // the last match. Keys appear in sorted order because nlohmann::json sorts them by default.
  EXPECT_EQ(call("vision_list_learned"),
            R"({"アイコン":{"file":")" + dir +
                R"(/アイコン.png","h":8,"hits":0,"last_center":null,"last_score":null,"name":"アイコン","w":12}})");
  // The new name is trimmed: "  設定 " is stored as "設定", the name the delete below succeeds with.
  // The refused rename to "a/b" leaves that entry in place.
  EXPECT_EQ(call("vision_rename_learned", R"({"from":"アイコン","to":"  設定 "})"), "null");
  EXPECT_EQ(call("vision_rename_learned", R"({"from":"設定","to":"a/b"})").error(), "名前に / や .. は使えません");
  EXPECT_EQ(
      call("vision_rename_learned", R"({"from":"x"})").error(),
      "invalid args `to` for command `vision_rename_learned`: command vision_rename_learned missing required key to");
  EXPECT_EQ(call("vision_delete_learned", R"({"name":"アイコン"})").error(), "未学習: アイコン");
  EXPECT_EQ(call("vision_delete_learned", R"({"name":"設定"})"), "null");
  EXPECT_EQ(call("vision_list_learned"), "{}");
  // Nothing is learned under this name any more, yet the answer is about the monitors: the screen
  // is needed before the template is missed.
  EXPECT_EQ(call("vision_find_learned", R"({"name":"設定"})").error(),
            "モニタ一覧の取得に失敗: cannot open display: DISPLAY is not set");
}

TEST_F(VisionRows, TheClipboardImageIsSavedPrivatelyWithAPreview) {
  const std::string sample = png(3000, 2000);
  ScopedEnv path("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
  ScopedEnv tmp("TMPDIR", (root_ / "tmp").string() + "///");
  script("xclip", "exit 1\n");
  EXPECT_EQ(call("vision_read_clipboard").error(), "クリップボードに画像がありません(先に ⌃⌘⇧4 で範囲をコピー)");
  EXPECT_FALSE(stdfs::exists(picture("korvane_vision_clip.png")));

  // Exits with 3 unless the arguments are exactly these, so a changed xclip command line shows up
  // as a failed read.
  script("xclip", "[ \"$*\" = \"-selection clipboard -t image/png -o\" ] || exit 3\ncat '" + sample + "'\n");
  auto r = call("vision_read_clipboard");
  ASSERT_TRUE(r) << r.error();
  auto v = nlohmann::json::parse(*r);
  std::string keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "height path preview width ");
  EXPECT_EQ(v["path"], picture("korvane_vision_clip.png").string());
  EXPECT_EQ(v["width"], 3000);
  EXPECT_EQ(v["height"], 2000);
  // rfind with position 0 matches at the very start or not at all, so this is a prefix test. The
  // preview is a JPEG although the saved file is a PNG.
  EXPECT_EQ(v["preview"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(stdfs::status(picture("korvane_vision_clip.png")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(VisionRows, InteractiveCaptureTellsCancelFromFailureAndNeverAnswersAnOldImage) {
  const std::string sample = png(40, 30);
  const auto target = picture("korvane_vision_capture.png");
  struct Row {
    const char* name;
    std::string body;
    std::optional<std::string> error;
  };
  // The order matters. The first two rows leave a file at the target, so the cancelled row after
  // them passes only if the old file was removed before the program ran. Exit status 1 alone does
  // not decide: the text on stderr separates a cancel from a failure.
  const Row rows[] = {
      {"selection saved", "cp '" + sample + "' \"$2\"\n", {}},
      {"unreadable file", "echo nope > \"$2\"\n", "読込: "},
      {"cancelled: status 0, no file", "exit 0\n", "キャンセルされました"},
      {"cancelled the way maim says it", "echo 'Selection was cancelled by keystroke or right-click.' >&2; exit 1\n",
       "キャンセルされました"},
      {"failed", "echo 'cannot grab' >&2; exit 1\n",
       "キャプチャに失敗しました(sel-programの画面収録権限を確認してください)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The setting holds a program and its own arguments. "-s" becomes $1, and the target path is
    // added after it as $2, where the scripts write.
    ScopedEnv program("KORVANE_CAPTURE_PROGRAM", script("sel-program", row.body) + " -s");
    auto r = call("vision_capture_interactive");
    if (!row.error) {
      ASSERT_TRUE(r) << r.error();
      auto v = nlohmann::json::parse(*r);
      EXPECT_EQ(v["path"], target.string());
      EXPECT_EQ(v["width"], 40);
      EXPECT_EQ(v["height"], 30);
      EXPECT_EQ(v["preview"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
      EXPECT_TRUE(stdfs::exists(target));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(*row.error, 0), 0u) << r.error();
    }
  }
  // The cancelled captures after the first one removed its file first.
  EXPECT_FALSE(stdfs::exists(target));
  // A program that cannot be started is named by its full path, while one that ran and failed is
  // named by its file name only.
  ScopedEnv missing("KORVANE_CAPTURE_PROGRAM", (root_ / "bin" / "absent").string());
  EXPECT_EQ(call("vision_capture_interactive").error().rfind((root_ / "bin" / "absent").string() + " 起動失敗: ", 0),
            0u);
}

}  // namespace
}  // namespace korvane::app
