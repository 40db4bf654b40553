/*
 * Tests how client paths are confined to the plugin folder, and how files there are read and
 * replaced. The fixture lays out a temporary home with a plugin root, a folder outside it and
 * symbolic links crossing in both directions. The path tests go through scoped_plugin_path, while
 * the read and write tests pass paths straight to read_plugin_text and atomic_write, which do no
 * confinement of their own. Error texts are part of what is checked, because clients receive them
 * unchanged.
 */
#include "mobile/plugin_files.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "mobile/test_support.hpp"

namespace korvane::mobile {
namespace {

using ::testing::StartsWith;
using testing::TempHome;

// The root has to be korvane/plugins below the folder HOME names, since scoped_plugin_path derives
// it from there on every call.
class PluginFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "korvane" / "plugins";
    std::filesystem::create_directories(root_ / "ws" / "sub");
    std::filesystem::create_directories(home_.path() / "outside");
    std::ofstream(home_.path() / "outside" / "secret.txt") << "secret";
    // A folder outside that links into the root, and links inside that lead out.
    std::filesystem::create_directory_symlink(root_ / "ws", home_.path() / "outside" / "into-root");
    std::filesystem::create_directory_symlink(home_.path() / "outside", root_ / "ws" / "out-dir");
    std::filesystem::create_symlink(home_.path() / "outside" / "secret.txt", root_ / "ws" / "out-file");
    std::filesystem::create_symlink(root_ / "ws" / "sub", root_ / "ws" / "in-dir");
    // Creating a link does not require its target, so this one points at nothing.
    std::filesystem::create_symlink(root_ / "missing-target", root_ / "ws" / "dangling");
    std::ofstream(root_ / "ws" / "sub" / "a.txt") << "a";
  }
  std::string in_root(const std::string& rel) const { return (root_ / rel).string(); }

  TempHome home_;
  std::filesystem::path root_;
};

// The parent folder is resolved first and must exist, while the last name may be new: "x.json" is
// accepted though no such file is there. The root itself is refused because its parent lies
// outside. A bare name has no parent to resolve and fails as a missing folder would.
TEST_F(PluginFilesTest, PathsAreResolvedAndKeptBelowTheRoot) {
  struct Row {
    std::string name, path;
    std::string want;  // the resolved path below the root, or the error's beginning after "!"
  };
  // Results are built from resolved paths, so the expected ones must be too; otherwise a temporary
  // folder reached through a link would make every comparison fail.
  const std::string r = std::filesystem::canonical(root_).string();
  const std::string h = std::filesystem::canonical(home_.path()).string();
  const std::vector<Row> rows = {
      {"file in the root", in_root("x.json"), r + "/x.json"},
      {"file in a workspace", in_root("ws/state.json"), r + "/ws/state.json"},
      {"dot segments", in_root("ws/./sub/a.txt"), r + "/ws/sub/a.txt"},
      {"trailing slash", in_root("ws/sub/a.txt/"), r + "/ws/sub/a.txt"},
      {"dot-dot inside", in_root("ws/sub/../x"), r + "/ws/x"},
      {"the root itself", r, "!path outside plugins root"},
      {"dot-dot out", in_root("ws/../../x"), "!path outside plugins root"},
      {"absolute elsewhere", "/tmp/x.txt", "!path outside plugins root"},
      {"folder link out", in_root("ws/out-dir/secret.txt"), "!path outside plugins root"},
      {"link from outside in", h + "/outside/into-root/x", r + "/ws/x"},
      {"folder link inside", in_root("ws/in-dir/a.txt"), r + "/ws/sub/a.txt"},
      // The last component is followed too, so a link cannot carry a read or write out.
      {"file link out", in_root("ws/out-file"), "!path outside plugins root"},
      {"file link inside", in_root("ws/in-dir"), r + "/ws/sub"},
      {"dangling link", in_root("ws/dangling"), "!path outside plugins root"},
      {"missing folder", in_root("nope/x"), "!canonicalize: No such file or directory"},
      {"bare name", "x.txt", "!canonicalize: "},
      {"root", "/", "!invalid path"},
      {"empty", "", "!invalid path"},
      {"ends in dot-dot", in_root("ws/.."), "!invalid path"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = scoped_plugin_path(row.path);
    if (row.want.starts_with("!")) {
      // ASSERT leaves the test here, so error() is not asked of a result that holds a path.
      ASSERT_FALSE(got) << *got;
      EXPECT_THAT(got.error(), StartsWith(row.want.substr(1)));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->string(), row.want);
    }
  }
}

// The order of the checks shows in the errors: HOME is looked at first, then the root, and only
// then the client's path. So "/tmp/x", which lies outside, is still answered with the root's
// error.
TEST_F(PluginFilesTest, RootMustExistAndHomeMustBeSet) {
  std::filesystem::remove_all(home_.path() / "korvane");
  EXPECT_THAT(scoped_plugin_path("/tmp/x").error(), StartsWith("plugins root: No such file or directory"));
  ::unsetenv("HOME");
  EXPECT_EQ(scoped_plugin_path("/tmp/x").error(), "HOME unset");
}

// The limit is inclusive: 4194304 bytes are read and 4194305 are refused. The byte 0xFF cannot
// occur in UTF-8, so that row passes the size check and fails only once the content has been read.
TEST_F(PluginFilesTest, ReadsUpToTheLimitAsUtf8Text) {
  struct Row {
    std::string name, content, want;  // want: the text, or the error's beginning after "!"
  };
  const std::vector<Row> rows = {
      {"empty", "", ""},
      {"text", "héllo\n", "héllo\n"},
      {"exactly the limit", std::string(kPluginFileLimit, 'x'), std::string(kPluginFileLimit, 'x')},
      {"one byte more", std::string(kPluginFileLimit + 1, 'x'), "!file too large"},
      {"not UTF-8", "a\xff", "!read: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = root_ / "f.txt";
    // Every row reuses one file, hence the truncation. The temporary stream closes at the end of
    // the statement, so the content is written out before it is read back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << row.content;
    auto got = read_plugin_text(path);
    if (row.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), StartsWith(row.want.substr(1)));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, row.want);
    }
  }
  // A missing file fails at the size lookup, a folder only after it, which is why the prefixes
  // differ.
  EXPECT_THAT(read_plugin_text(root_ / "missing").error(), StartsWith("stat: "));
  EXPECT_THAT(read_plugin_text(root_ / "ws").error(), StartsWith("read: "));
}

// A FIFO once blocked the reading thread until a writer came, and a device whose metadata says
// 0 bytes was read without end; only regular files are read, never past the limit.
TEST_F(PluginFilesTest, OnlyRegularFilesAreRead) {
  // Nobody opens the other end of this pipe. The read returns because the file type is checked
  // before the file is opened.
  const auto fifo = root_ / "ws" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {fifo, std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    auto got = read_plugin_text(path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "read: not a regular file");
  }
  // Folders are tested for ahead of the regular-file check, so they keep the system's own error
  // text.
  EXPECT_EQ(read_plugin_text(root_ / "ws").error(), "read: Is a directory (os error 21)");
}

// A full-size write replaces a short file, and one byte more is refused before the target is
// touched, so the earlier content must still be there.
TEST_F(PluginFilesTest, WritesReplaceTheTargetWholeAndLeaveNoTemporaryFile) {
  const auto target = root_ / "ws" / "state.json";
  ASSERT_TRUE(atomic_write(target, "one"));
  ASSERT_TRUE(atomic_write(target, std::string(kPluginFileLimit, 'y')));
  EXPECT_EQ(fs::read_file(target).value(), std::string(kPluginFileLimit, 'y'));

  auto refused = atomic_write(target, std::string(kPluginFileLimit + 1, 'z'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refusing to write > 4 MiB (4194305 bytes)");
  EXPECT_EQ(fs::read_file(target).value(), std::string(kPluginFileLimit, 'y'));

  // A directory is listed in no fixed order, so the names are sorted before comparing. Besides
  // state.json only the fixture's five entries may appear; a leftover temporary file would be one
  // name too many.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_ / "ws")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre("dangling", "in-dir", "out-dir", "out-file", "state.json", "sub"));
}

// Files that look like leftovers of an earlier write neither stop a new write nor get overwritten
// or removed by it.
TEST_F(PluginFilesTest, StaleTemporaryFilesAreLeftAlone) {
  const auto dir = root_ / "ws";
  std::ofstream(dir / ".state.json.korvane.tmp") << "stale";
  std::ofstream(dir / ".state.json.korvane.tmp.1") << "stale1";
  ASSERT_TRUE(atomic_write(dir / "state.json", "new"));
  EXPECT_EQ(fs::read_file(dir / "state.json").value(), "new");
  EXPECT_EQ(fs::read_file(dir / ".state.json.korvane.tmp").value(), "stale");
  EXPECT_EQ(fs::read_file(dir / ".state.json.korvane.tmp.1").value(), "stale1");
}

// A file cannot be renamed over a folder, so the failure comes only after the new content has been
// written to a temporary file, which then has to go.
TEST_F(PluginFilesTest, WritingOverAFolderFailsAtTheRenameAndCleansUp) {
  const auto dir = root_ / "ws";
  auto got = atomic_write(dir / "sub", "x");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("rename: "));
  EXPECT_FALSE(std::filesystem::exists(dir / ".sub.korvane.tmp"));
  // A bare name has an empty parent path and is refused before anything is written.
  EXPECT_EQ(atomic_write("x", "y").error(), "no parent");
}

}  // namespace
}  // namespace korvane::mobile
