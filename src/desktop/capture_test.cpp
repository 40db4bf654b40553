// The primary-monitor choice, previews and the private image files, without a display.
#include "desktop/capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "base/base64.hpp"
#include "desktop/test_support.hpp"

namespace korvane::desktop {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Builds an image of one repeated RGBA pixel, so a test can check any pixel of the result against
// a known colour.
Image filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  Image img{w, h, {}};
  img.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i)
    img.rgba.insert(img.rgba.end(), px.begin(), px.end());
  return img;
}

TEST(PrimaryMonitor, TheFirstMainDisplayElseTheFirst) {
  using List = std::vector<MonitorInfo>;
  // A row with `chosen` expects that id; a row without it expects a failure with exactly `error`.
  struct Row {
    const char* name;
    Result<List> listing;
    std::optional<Monitor> chosen;
    std::string error;
  };
  const Row rows[] = {
      {"main display second", List{{7, false}, {8, true}, {9, true}}, 8, {}},
      {"none reports main", List{{7, false}, {8, false}}, 7, {}},
      {"empty list", List{}, {}, "モニタが見つかりません"},
      {"listing failed",
       std::unexpected(std::string("モニタ一覧の取得に失敗: X error 1")),
       {},
       "モニタ一覧の取得に失敗: X error 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two displays claim to be main in the first row, and 8 must win over 9 because it comes
    // earlier in the list.
    auto m = choose_primary(row.listing);
    if (row.chosen) {
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->id, *row.chosen);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), row.error);
    }
  }
}

TEST(PrimaryMonitor, WithoutADisplayEveryOperationAnswersPlainly) {
  ScopedEnv display("DISPLAY", std::nullopt);
  TempDir dir;
  auto shot = screenshot((dir.path() / "s.png").string());
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "モニタ一覧の取得に失敗: cannot open display: DISPLAY is not set");
  // Both calls fail while opening the connection and share its lead, so the texts must be equal.
  EXPECT_EQ(primary_monitor().error(), shot.error());
  EXPECT_EQ(primary_scale(), 1.0);
  EXPECT_FALSE(screen_recording_granted());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.png"));
  // Now a display is named but cannot be reached. Only the start of the message is compared,
  // leaving the reason after it free.
  ScopedEnv bad("DISPLAY", ":65000");
  EXPECT_EQ(screenshot((dir.path() / "s.png").string())
                .error()
                .rfind("モニタ一覧の取得に失敗: cannot open display :65000", 0),
            0u);
}

// Covers the order of the two variables and the difference between unreadable and unusual values:
// "0" and "-1" are returned as they are, while "abc" gives nothing. A fraction is fine in the
// override but not in GDK_SCALE. The "0.1" row expects the widened float, which differs from the
// double 0.1.
TEST(Scale, OverrideThenGdkScaleThenOne) {
  struct Row {
    std::optional<std::string> override_value, gdk;
    std::optional<double> expected;
  };
  const Row rows[] = {
      {{}, {}, 1.0},
      {{}, "2", 2.0},
      {"1.5", "2", 1.5},
      {"0", {}, 0.0},
      {"-1", {}, -1.0},
      {"abc", {}, std::nullopt},
      {{}, "1.5", std::nullopt},
      {"0.1", {}, static_cast<double>(0.1f)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.override_value.value_or("-") + " / " + row.gdk.value_or("-"));
    // Both variables are set or cleared for each row, so values from the surrounding environment
    // cannot decide the result.
    ScopedEnv o("KORVANE_SCREEN_SCALE", row.override_value);
    ScopedEnv g("GDK_SCALE", row.gdk);
    EXPECT_EQ(scale_query(), row.expected);
  }
}

TEST(Preview, ShrinksOnlyWiderImagesToTheLimit) {
  struct Row {
    std::uint32_t w, h, max_w, out_w, out_h;
  };
  // 3000 x 2000 rounds 666.67 up to 667. 1000 x 10 sits exactly on the limit and stays. 800 x 600
  // has no limit, and 1 x 1000 is tall but narrow. 5000 x 1 would round to height 0 and is held at
  // 1, and 1401 x 3 gives 2.998, so 3.
  const Row rows[] = {
      {3000, 2000, 1000, 1000, 667}, {1000, 10, 1000, 1000, 10}, {800, 600, 0, 800, 600},
      {1, 1000, 5, 1, 1000},         {5000, 1, 1000, 1000, 1},   {1401, 3, 1400, 1400, 3},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{}x{} max {}", row.w, row.h, row.max_w));
    const std::string path = (dir.path() / "p.png").string();
    ASSERT_TRUE(save_image(filled(row.w, row.h, {200, 100, 50, 255}), path));
    auto url = preview_data_url(path, row.max_w);
    ASSERT_TRUE(url) << url.error();
    const std::string prefix = "data:image/jpeg;base64,";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    ASSERT_EQ(url->rfind(prefix, 0), 0u);
    auto jpeg = base64::decode(url->substr(prefix.size()));
    ASSERT_TRUE(jpeg);
    // The decoded bytes go back to disk under a .jpg name because load_image picks its decoder by
    // the extension.
    const std::string jpg_path = (dir.path() / "p.jpg").string();
    ASSERT_TRUE(replace_file_private(jpg_path, *jpeg));
    auto back = load_image(jpg_path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, row.out_w);
    EXPECT_EQ(back->height, row.out_h);
  }
}

// JPEG has no alpha channel, so the colour under fully transparent pixels must come through
// instead of being blended with black or white.
TEST(Preview, TransparentAreasKeepTheirStoredColour) {
  TempDir dir;
  const std::string path = (dir.path() / "t.png").string();
  ASSERT_TRUE(save_image(filled(16, 16, {10, 20, 200, 0}), path));
  auto url = preview_data_url(path, 0);
  ASSERT_TRUE(url);
  auto jpeg = base64::decode(url->substr(std::string("data:image/jpeg;base64,").size()));
  ASSERT_TRUE(replace_file_private((dir.path() / "t.jpg").string(), *jpeg));
  auto back = load_image((dir.path() / "t.jpg").string());
  ASSERT_TRUE(back);
  // JPEG is lossy, so the colour may drift by up to 6 steps. Index 0 is red and index 2 is blue.
  EXPECT_NEAR(back->rgba[0], 10, 6);
  EXPECT_NEAR(back->rgba[2], 200, 6);
  EXPECT_EQ(preview_data_url((dir.path() / "none.png").string(), 0).error().rfind("プレビュー読込: ", 0), 0u);
  // No t.gif exists either, yet the message is about the format: the extension is judged before
  // the file is opened.
  EXPECT_EQ(preview_data_url((dir.path() / "t.gif").string(), 0).error(),
            "プレビュー読込: unsupported image format: gif");
}

// The fixed-name files live in the shared temporary folder: a link planted there by another
// user must be replaced, never written through, and the file must be private.
TEST(PrivateFiles, APlantedLinkIsReplacedAndTheFileIs0600) {
  TempDir dir;
  const auto victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  const auto target = dir.path() / "korvane_screenshot.png";
  // Writing through this link would overwrite "keep" in the victim file.
  std::filesystem::create_symlink(victim, target);
  ASSERT_TRUE(save_image(filled(4, 4, {1, 2, 3, 255}), target.string()));
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  std::ifstream in(victim);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep");
  struct stat st {};
  // stat follows links, but the check above has already shown that the target is a plain entry, so
  // this is the mode of the new file.
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = load_image(target.string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 4u);
  EXPECT_EQ(back->rgba[0], 1);
  // Nothing but the target is left in the folder.
  std::size_t entries = 0;
  // Counts everything except the victim; a temporary file left behind by the save would make it 2.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path() != victim;
  EXPECT_EQ(entries, 1u);
  auto bad = save_image(filled(1, 1, {0, 0, 0, 255}), (dir.path() / "x.bmp").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported image format: bmp");
}

// The folder of the pictures: XDG_RUNTIME_DIR only when it is a folder of ours that nobody else
// may enter (a link, a wider mode or a relative path is not taken), else the temporary folder;
// always a fresh mkdtemp folder, 0700.
TEST(PrivateFolder, UnderTheRuntimeFolderOnlyWhenItIsPrivate) {
  TempDir dir;
  const auto tmp = dir.path() / "tmp";
  const auto runtime = dir.path() / "run";
  const auto wide = dir.path() / "wide";
  const auto link = dir.path() / "link";
  const auto file = dir.path() / "file";
  std::filesystem::create_directories(tmp);
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(wide.c_str(), 0700), 0);
  // The mode is set by chmod because mkdir's mode is narrowed by the umask. 0755 leaves 055 for
  // group and others, which is enough to be refused.
  ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(runtime, link);
  std::ofstream(file) << "x";
  const struct {
    const char* name;
    // Without a value the function receives a null pointer, as getenv gives for an unset variable;
    // the "empty" row passes "" instead.
    std::optional<std::string> runtime_dir;
    std::filesystem::path under;
  } rows[] = {
      {"private runtime folder", runtime.string(), runtime},
      {"runtime folder with a trailing slash", runtime.string() + "/", runtime},
      {"no runtime folder", std::nullopt, tmp},
      {"empty", "", tmp},
      {"relative", "run", tmp},
      {"others may enter", wide.string(), tmp},
      {"a link to a private folder", link.string(), tmp},
      {"a file", file.string(), tmp},
      {"missing", (dir.path() / "absent").string(), tmp},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The two calls differ only in the slash after `tmp`, so the fallback rows also cover trimming
    // it.
    auto a = make_private_folder(row.runtime_dir ? row.runtime_dir->c_str() : nullptr, tmp.string() + "/");
    auto b = make_private_folder(row.runtime_dir ? row.runtime_dir->c_str() : nullptr, tmp.string());
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE(*a, *b) << "each folder is fresh";
    const std::filesystem::path made(*a);
    EXPECT_EQ(made.parent_path(), row.under);
    EXPECT_TRUE(made.filename().string().starts_with("korvane-")) << *a;
    struct stat st {};
    // lstat makes sure that the new entry is itself a directory and not a link to one.
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // mkdtemp creates only the last part of the path, so a missing parent fails with error 2, "No
  // such file or directory".
  auto none = make_private_folder(nullptr, (dir.path() / "absent").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "非公開フォルダの作成に失敗: No such file or directory (os error 2)");
}

// The process keeps one folder while it stays private, makes a new one when it has gone or was
// opened to others, and removes it at exit; a forked child that exits leaves it alone.
TEST(PrivateFolder, KeptForTheProcessAndRemovedAtItsExit) {
  TempDir dir;
  // With the runtime folder unset, TMPDIR decides where the folders go, and the test can check
  // their parent.
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", dir.path().string());
  // A folder an earlier test of this process made is given up, so that the next one is made here.
  if (auto earlier = private_folder()) std::filesystem::remove_all(*earlier);
  auto first = private_folder();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::filesystem::path(*first).parent_path(), dir.path());
  // Nothing has changed since the first call, so the same path must come back.
  EXPECT_EQ(private_folder(), first);
  // Opening the folder to others fails the privacy check on the next call, which has to give a
  // different folder.
  ASSERT_EQ(::chmod(first->c_str(), 0755), 0);
  auto second = private_folder();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // This time the folder disappears altogether; the next call must notice that too and make a
  // third.
  std::filesystem::remove_all(*second);
  auto third = private_folder();
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *second);
  EXPECT_TRUE(std::filesystem::is_directory(*third));

  // The child's folder name is known only in the child, and the parent needs it after the child's
  // exit to see whether the folder is gone. The pipe carries it over.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  // The child reports through its exit status: 2, 3 and 4 tell which step failed. Those paths use
  // _exit, which skips the exit handlers, while the good path ends with std::exit so that the
  // removal under test runs.
  if (child == 0) {
    // The child's own folder; a grandchild that exits must not remove it.
    auto own = private_folder();
    // The inherited state still names the parent's folder, but the pid no longer matches, so the
    // child must get a folder of its own.
    if (!own || *own == *third) ::_exit(2);
    const pid_t grandchild = ::fork();
    // std::exit runs the inherited handler here. It finds the child's pid as owner, not the
    // grandchild's, and must leave the folder alone.
    if (grandchild == 0) std::exit(0);
    int status = 0;
    ::waitpid(grandchild, &status, 0);
    if (!std::filesystem::is_directory(*own)) ::_exit(3);
    const std::string line = *own + "\n";
    if (::write(pipe_fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
    std::exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[512];
  // Reads until end of file, which comes only once no process holds the write end. That is why the
  // parent closes its own copy first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  // The existence checks below must wait for this: only after the child has ended has its exit
  // handler finished.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_FALSE(got.empty());
  // Drops the newline that the child wrote after the path.
  got.pop_back();
  EXPECT_FALSE(std::filesystem::exists(got)) << "the child's folder outlived it";
  EXPECT_TRUE(std::filesystem::is_directory(*third)) << "the child took its parent's folder";
}

TEST(Decoders, TiffIsReadByItsExtension) {
  TempDir dir;
  const std::string path = (dir.path() / "shot.tiff").string();
  // A 2 x 1 RGB strip written by hand: red, then blue.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Two pixels of three bytes each fill the single row.
  std::uint8_t row[6] = {255, 0, 0, 0, 0, 255};
  ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
  TIFFClose(tif);
  auto img = load_image(path);
  ASSERT_TRUE(img) << img.error();
  // The file stores no alpha, so the loader has to add 255 to each pixel.
  EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
  // At a limit of 1 the 2 x 1 image has the ratio 0.5; its height of 0.5 rounds up to 1, so a 1 x
  // 1 preview is made.
  EXPECT_TRUE(preview_data_url(path, 1));
  std::ofstream(dir.path() / "bad.tif") << "not a tiff";
  EXPECT_EQ(preview_data_url((dir.path() / "bad.tif").string(), 0).error().rfind("プレビュー読込: ", 0), 0u);
  // bad.png was never written, so this is the missing-file case, with the same lead as the
  // undecodable TIFF above.
  EXPECT_EQ(preview_data_url((dir.path() / "bad.png").string(), 0).error().rfind("プレビュー読込: ", 0), 0u);
}

TEST(Resize, TriangleFilterAveragesNeighbours) {
  Image img{2, 1, {0, 0, 0, 255, 200, 100, 50, 255}};
  const Image half = resize_triangle(img, 1, 1);
  // Both source pixels lie equally far from the centre of the single target pixel and count half
  // each: (0 + 200) / 2 = 100, then 50 and 25, with alpha staying 255.
  EXPECT_EQ(half.rgba, (std::vector<std::uint8_t>{100, 50, 25, 255}));
  // Resizing to the same size must not blur: each target pixel takes its own source pixel alone.
  const Image same = resize_triangle(img, 2, 1);
  EXPECT_EQ(same.rgba, img.rgba);
}

}  // namespace
}  // namespace korvane::desktop
