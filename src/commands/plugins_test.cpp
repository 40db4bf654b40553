/*
 * Exercises the plugin file commands against real files, links and modes in a temporary home
 * folder. A test first lays out workspaces, outside files or symbolic links, then calls a command
 * and checks both its answer or error text and what is left on disk. The error strings are
 * compared whole, so a changed wording breaks a test just as a changed behaviour does. Containment
 * runs through the whole suite: paths are refused when they leave the plugin root by text, by
 * component or through a link. A second fixture covers settings.json, where file modes and linked
 * targets matter as much as the contents.
 */
#include "commands/plugins.hpp"

#include <gtest/gtest.h>

#include "commands/test_env.hpp"

namespace korvane::commands {
namespace {

using namespace korvane::commands::testing;

// Adds the plugin root's path to the temporary home. The path is kept as a string because the
// commands take and answer strings, so expected values can be built by plain concatenation.
class Plugins : public TempHome {
 public:
  void SetUp() override {
    // The base must run first: it sets home_, from which the next line derives the root.
    TempHome::SetUp();
    // Only the path is computed and no folder is created. Tests rely on that to see how the
    // commands behave while the root does not exist yet.
    root_dir_ = (home_ / "korvane" / "plugins").string();
  }
  std::string in_root(const std::string& rel) const { return root_dir_ + "/" + rel; }
  std::string root_dir_;
};

// Covers the three parts of the rule one by one: the text check for "..", the comparison by
// components, and the resolution through links.
TEST_F(Plugins, ContainmentRule) {
  stdfs::create_directories(in_root("notes/sub"));
  stdfs::create_directories(root_ / "outside");
  write_file(root_ / "outside" / "secret.txt", "secret");
  // One link leads to a folder and the other to a file, so a link is met both in the middle of a
  // path and as its last component.
  stdfs::create_directory_symlink(root_ / "outside", in_root("notes/escape"));
  stdfs::create_symlink(root_ / "outside" / "secret.txt", in_root("notes/secret-link"));
  const std::string home = home_.string();
  struct Row {
    std::string path;
    LastLink last;
    bool inside;
  };
  // Comparison by component explains the less obvious rows. Doubled slashes and "." do not matter,
  // while "plugins2" is refused although its text starts with "plugins". "a..b.md" is a harmless
  // name but still refused, since the check looks for ".." anywhere in the text. Files that do not
  // exist yet may pass, as writes need that. LastLink::Itself spares only the last component, so
  // notes/escape/secret.txt stays refused in both modes.
  const Row rows[] = {
      {root_dir_, LastLink::Follow, true},
      {root_dir_ + "/", LastLink::Follow, true},
      {in_root("notes/a.md"), LastLink::Follow, true},
      {home + "//korvane/./plugins///notes/new/deeper.md", LastLink::Follow, true},
      {in_root("notes/../notes/a.md"), LastLink::Follow, false},
      {in_root("notes/a..b.md"), LastLink::Follow, false},
      {in_root(".."), LastLink::Follow, false},
      {home + "/korvane/plugins2/x", LastLink::Follow, false},
      {home + "/korvane", LastLink::Follow, false},
      {"korvane/plugins/notes", LastLink::Follow, false},
      {"/", LastLink::Follow, false},
      // Resolved through links: a link inside the root does not carry a read or write outside.
      {in_root("notes/escape/secret.txt"), LastLink::Follow, false},
      {in_root("notes/escape/secret.txt"), LastLink::Itself, false},
      {in_root("notes/secret-link"), LastLink::Follow, false},
      // Renaming or removing the link itself stays inside.
      {in_root("notes/secret-link"), LastLink::Itself, true},
      {in_root("notes/escape"), LastLink::Itself, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path + (row.last == LastLink::Follow ? " (following)" : " (link itself)"));
    EXPECT_EQ(inside_plugin_root(row.path, row.last), row.inside);
  }
}

TEST_F(Plugins, ALinkedWorkspaceIsWorkedInsideItsRealFolder) {
  // A workspace entry that is a link was listed as installed while every read, write and
  // update of it answered "path escapes plugins dir".
  write_file(root_ / "checkout" / "CLAUDE.md", "x");
  // These files live outside the plugin root and become reachable only through the link "mine"
  // made below.
  write_file(root_ / "checkout" / "notes" / "a.md", "a");
  write_file(root_ / "outside" / "secret.txt", "s");
  stdfs::create_directories(root_dir_);
  stdfs::create_directory_symlink(root_ / "checkout", in_root("mine"));
  // This link sits inside the linked workspace and leaves it again, which is the case the second
  // half of the test must see refused.
  stdfs::create_directory_symlink(root_ / "outside", root_ / "checkout" / "escape");

  // The answered path keeps the spelling the caller used, "mine/notes/a.md", instead of the
  // resolved checkout folder, so it can be handed back to the other commands.
  EXPECT_EQ(read_dir_files(in_root("mine/notes")),
            Result<std::vector<std::string>>(std::vector<std::string>{in_root("mine/notes/a.md")}));
  // "aGk=" is base64 for "hi". The file is then read through the checkout folder, which proves
  // that the write reached the link's real target.
  ASSERT_TRUE(write_plugin_file_b64(in_root("mine/notes/b.md"), "aGk="));
  EXPECT_EQ(slurp(root_ / "checkout" / "notes" / "b.md"), "hi");
  // The steps build on each other: b.md was written above, becomes c.md here and is deleted by the
  // next line.
  ASSERT_TRUE(plugin_rename_file(in_root("mine/notes/b.md"), in_root("mine/notes/c.md")));
  ASSERT_TRUE(plugin_delete_file("mine", "notes/c.md"));
  auto updated = plugin_ensure_workspace("mine", {{"CLAUDE.md", "new"}}, {});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(slurp(root_ / "checkout" / "CLAUDE.md"), "new");

  // Inside the linked folder, a further link still does not carry anything outside it.
  EXPECT_FALSE(inside_plugin_root(in_root("mine/escape/secret.txt"), LastLink::Follow));
  EXPECT_EQ(write_plugin_file_b64(in_root("mine/escape/secret.txt"), "aGk=").error(), "path escapes plugins dir");
  EXPECT_EQ(slurp(root_ / "outside" / "secret.txt"), "s");
  // The source is allowed here, so the refusal comes from the target: a rename checks both ends.
  EXPECT_EQ(plugin_rename_file(in_root("mine/notes/a.md"), (root_ / "outside" / "a.md").string()).error(),
            "path escapes plugins dir");
  // The link "mine" may itself be renamed or removed, even though its target lies outside the
  // root.
  EXPECT_TRUE(inside_plugin_root(in_root("mine"), LastLink::Itself));
}

TEST_F(Plugins, InvalidPluginIdsAreRefusedBeforeAnythingIsTouched) {
  // An id has to be a single folder name. "a..b" holds no separator and could not climb anywhere,
  // yet it is refused as well, because any ".." in the text counts.
  for (const std::string id : {"", ".", "..", "a/b", "a..b", "../x"}) {
    SCOPED_TRACE(id);
    const std::string error = "invalid plugin_id: " + id;
    EXPECT_EQ(plugin_ensure_workspace(id, {{"CLAUDE.md", "x"}}, {}).error(), error);
    EXPECT_EQ(plugin_workspace_path(id).error(), error);
    EXPECT_EQ(plugin_uninstall(id).error(), error);
    EXPECT_EQ(plugin_delete_file(id, "a.md").error(), error);
  }
  // SetUp creates the home folder but not korvane, so its absence shows that none of the refused
  // calls created a folder on the way.
  EXPECT_FALSE(stdfs::exists(home_ / "korvane"));
}

// Templates belong to the program and are overwritten by each call; data files belong to the user
// and are written only when absent.
TEST_F(Plugins, EnsureWorkspaceUpdatesTemplatesAndKeepsData) {
  const auto first =
      plugin_ensure_workspace("notes", {{"CLAUDE.md", "v1"}, {"tools/run.md", "run v1"}}, {{"data/items.json", "[]"}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, in_root("notes"));
  // The second call offers "[1]" for items.json, which must stay "[]", and a new.json that does
  // not exist yet and must be created.
  const auto second = plugin_ensure_workspace("notes", {{"CLAUDE.md", "v2"}, {"tools/run.md", "run v2"}},
                                              {{"data/items.json", "[1]"}, {"data/new.json", "{}"}});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(slurp(in_root("notes/CLAUDE.md")), "v2");
  EXPECT_EQ(slurp(in_root("notes/tools/run.md")), "run v2");
  EXPECT_EQ(slurp(in_root("notes/data/items.json")), "[]");
  EXPECT_EQ(slurp(in_root("notes/data/new.json")), "{}");
  EXPECT_EQ(*plugin_workspace_path("notes"), in_root("notes"));
  EXPECT_EQ(plugin_workspace_path("other").error(), "workspace not installed: " + in_root("other"));
  // Asking for the path of a workspace that is not installed must not create it as a side effect.
  EXPECT_FALSE(stdfs::exists(in_root("other")));
}

TEST_F(Plugins, EnsureWorkspaceStopsAtTheFirstInvalidRelativePath) {
  // Templates are written before data, and within a map "/b" and "b/../x" come before "c.md".
  for (const std::string bad : {"b/../x", "/b"}) {
    SCOPED_TRACE(bad);
    // Each pass starts without a workspace; otherwise a.md from the first pass would satisfy the
    // check in the second.
    stdfs::remove_all(home_ / "korvane");
    const auto result = plugin_ensure_workspace("p", {{"a.md", "a"}}, {{bad, "x"}, {"c.md", "c"}});
    EXPECT_EQ(result.error(), "invalid relative path: " + bad);
    // Nothing is rolled back: what was written before the bad path stays, and what follows it is
    // not written.
    EXPECT_EQ(slurp(in_root("p/a.md")), "a");
    EXPECT_FALSE(stdfs::exists(in_root("p/c.md")));
  }
}

TEST_F(Plugins, ListInstalledKeepsFoldersWithClaudeMdOrManifest) {
  // The root does not exist at this point, and that counts as an empty list instead of an error.
  EXPECT_TRUE(plugin_list_installed()->empty());
  write_file(in_root("with-claude/CLAUDE.md"), "x");
  write_file(in_root("with-manifest/manifest.json"), "{}");
  // CLAUDE.md is a folder here, and the workspace is listed all the same: the name has to exist,
  // whatever its kind.
  stdfs::create_directories(in_root("folder-named/CLAUDE.md"));
  stdfs::create_directories(in_root("empty"));
  write_file(in_root("plain-file"), "x");
  // A manifest lying directly in the root makes neither the root nor the file a plugin.
  write_file(in_root("manifest.json"), "{}");
  write_file(root_ / "elsewhere" / "CLAUDE.md", "x");
  stdfs::create_directory_symlink(root_ / "elsewhere", in_root("linked"));

  auto ids = *plugin_list_installed();
  // The listing order is not part of what is tested, so the ids are sorted before the comparison.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"folder-named", "linked", "with-claude", "with-manifest"}));
}

TEST_F(Plugins, UninstallAndDeleteFile) {
  // Removing something that is already gone succeeds, for a workspace as for a file, so a repeated
  // request does no harm.
  EXPECT_TRUE(plugin_uninstall("absent"));
  EXPECT_TRUE(plugin_delete_file("absent", "a.md"));

  write_file(in_root("notes/notes/a.md"), "a");
  write_file(in_root("notes/keep.md"), "k");
  ASSERT_TRUE(plugin_delete_file("notes", "notes/a.md"));
  EXPECT_FALSE(stdfs::exists(in_root("notes/notes/a.md")));
  EXPECT_TRUE(plugin_delete_file("notes", "notes/a.md"));
  // Only files can be deleted this way. A folder yields the system's error 21 and keeps its place.
  const auto folder = plugin_delete_file("notes", "notes");
  EXPECT_EQ(folder.error(), "remove_file " + in_root("notes/notes") + ": Is a directory (os error 21)");
  EXPECT_TRUE(stdfs::is_directory(in_root("notes/notes")));
  // The file must be a non-empty relative path without ".." or a backslash. "../keep.md" names no
  // file of the workspace, and keep.md is checked afterwards to be still there.
  for (const std::string bad : {"", "/etc/passwd", "../keep.md", "a..b", "sub\\file"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(plugin_delete_file("notes", bad).error(), "invalid file: " + bad);
  }
  EXPECT_TRUE(stdfs::exists(in_root("notes/keep.md")));

  // A workspace that is a link goes away as a link; what it points to stays.
  write_file(root_ / "elsewhere" / "CLAUDE.md", "x");
  stdfs::create_directory_symlink(root_ / "elsewhere", in_root("linked"));
  ASSERT_TRUE(plugin_uninstall("linked"));
  // symlink_status looks at the link itself. A plain exists() follows it, and would also answer
  // false for a leftover link whose target had been deleted.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(in_root("linked"))));
  EXPECT_TRUE(stdfs::exists(root_ / "elsewhere" / "CLAUDE.md"));

  ASSERT_TRUE(plugin_uninstall("notes"));
  EXPECT_FALSE(stdfs::exists(in_root("notes")));
}

TEST_F(Plugins, RenameFile) {
  write_file(in_root("p/a.md"), "a");
  write_file(in_root("p/b.md"), "b");
  // The POSIX rename call would silently replace b.md, so the command has to refuse an existing
  // target itself. Both files must keep their contents.
  EXPECT_EQ(plugin_rename_file(in_root("p/a.md"), in_root("p/b.md")).error(), "同名のファイルが既にあります");
  EXPECT_EQ(slurp(in_root("p/a.md")), "a");
  EXPECT_EQ(slurp(in_root("p/b.md")), "b");
  ASSERT_TRUE(plugin_rename_file(in_root("p/a.md"), in_root("p/c.md")));
  EXPECT_EQ(slurp(in_root("p/c.md")), "a");
  // Folders can be renamed too, unlike deletion, which takes files only.
  stdfs::create_directories(in_root("p/dir"));
  EXPECT_TRUE(plugin_rename_file(in_root("p/dir"), in_root("p/dir2")));
  EXPECT_EQ(plugin_rename_file(in_root("p/missing.md"), in_root("p/x.md")).error(),
            "rename: No such file or directory (os error 2)");
  // A missing target folder is not created, in contrast to write_plugin_file_b64. The error is the
  // same as for a missing source.
  EXPECT_EQ(plugin_rename_file(in_root("p/c.md"), in_root("p/no-folder/x.md")).error(),
            "rename: No such file or directory (os error 2)");
  EXPECT_EQ(plugin_rename_file(in_root("p/c.md"), (root_ / "stolen.md").string()).error(), "path escapes plugins dir");
  EXPECT_EQ(plugin_rename_file(in_root("p/../p/c.md"), in_root("p/d.md")).error(), "path escapes plugins dir");
  EXPECT_TRUE(stdfs::exists(in_root("p/c.md")));
}

TEST_F(Plugins, WriteBase64DecodesStrictlyAndCreatesFolders) {
  struct Row {
    const char* name;
    std::string data;
    // An empty optional marks a refusal, which keeps it apart from the "empty" row, where a file
    // with no bytes is written successfully.
    std::optional<std::string> written;  // nullopt: refused with `error`
    std::string error;
  };
  // The "bits after the last byte" row differs from valid "aGVsbG8=" in one symbol. Before a
  // single "=", the last symbol gives 4 bits to the final byte and its 2 low bits must be zero:
  // "8" is 60 (111100), but "9" is 61 (111101). The error shows the character code, 57, and the
  // offset 6. Five symbols fail by length, since one symbol left over after a group of four holds
  // only 6 bits.
  const Row rows[] = {
      {"data URL", "data:image/png;base64,aGVsbG8=", "hello", ""},
      {"data URL keeps what follows the first comma", "data:text/plain;a=b,aGk=", "hi", ""},
      {"plain text surrounded by blanks and line ends", " \n\taGVsbG8gd29ybGQ=\r\n ", "hello world", ""},
      {"empty", "", "", ""},
      {"data URL without comma", "data:image/png;base64", std::nullopt, "invalid data URL"},
      {"missing padding", "aGVsbG8", std::nullopt, "base64 decode: Invalid padding"},
      {"symbol outside the alphabet", "aGV*bG8=", std::nullopt, "base64 decode: Invalid symbol 42, offset 3."},
      {"bits after the last byte", "aGVsbG9=", std::nullopt, "base64 decode: Invalid last symbol 57, offset 6."},
      {"a single symbol too many", "aGVsb", std::nullopt, "base64 decode: Invalid input length: 5"},
  };
  const std::string target = in_root("p/deep/er/file.bin");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing the tree makes each row create the parent folders anew and keeps a file from an
    // earlier row out of the checks.
    stdfs::remove_all(home_ / "korvane");
    const auto result = write_plugin_file_b64(target, row.data);
    if (!row.written) {
      EXPECT_EQ(result.error(), row.error);
      // Input that cannot be decoded must leave no file behind, not even an empty one.
      EXPECT_FALSE(stdfs::exists(target));
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(slurp(target), *row.written);
  }

  // Writing through a link inside the root that points outside is refused.
  stdfs::create_directories(in_root("p"));
  write_file(root_ / "outside.txt", "keep");
  stdfs::create_symlink(root_ / "outside.txt", in_root("p/link.txt"));
  EXPECT_EQ(write_plugin_file_b64(in_root("p/link.txt"), "aGk=").error(), "path escapes plugins dir");
  EXPECT_EQ(slurp(root_ / "outside.txt"), "keep");
  EXPECT_EQ(write_plugin_file_b64((home_ / "korvane/plugins2/x").string(), "aGk=").error(), "path escapes plugins dir");
}

TEST_F(Plugins, ReadDirFilesListsVisibleRegularFilesByteSorted) {
  // A folder that does not exist reads as empty, while the path of a file, further below, is an
  // error.
  EXPECT_TRUE(read_dir_files(in_root("absent"))->empty());
  for (const char* f : {"a.md", "B.md", ".hidden", "c.txt"}) write_file(in_root("p/" + std::string(f)), "x");
  stdfs::create_directories(in_root("p/folder"));
  // link.md points to a regular file inside the same folder and is still left out: the entry's own
  // kind counts, not that of its target.
  stdfs::create_symlink(in_root("p/a.md"), in_root("p/link.md"));
  const auto files = read_dir_files(in_root("p"));
  ASSERT_TRUE(files.has_value()) << files.error();
  // Byte order puts "B.md" before "a.md", because "B" is 66 and "a" is 97.
  EXPECT_EQ(*files, (std::vector<std::string>{in_root("p/B.md"), in_root("p/a.md"), in_root("p/c.txt")}));
  EXPECT_EQ(read_dir_files(in_root("p/a.md")).error(), "read_dir: Not a directory (os error 20)");
  EXPECT_EQ(read_dir_files(root_.string()).error(), "path escapes plugins dir");
}

TEST_F(Plugins, MasterWorkspaceIsCreatedAndAnsweredCanonically) {
  stdfs::create_directory_symlink(home_, root_ / "home-link");
  // HOME now goes through a link, so the answer equals the expected path only if the command
  // resolves it.
  ScopedEnv home("HOME", (root_ / "home-link").string());
  const auto path = master_workspace_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (stdfs::canonical(home_) / "korvane" / "master").string());
  EXPECT_TRUE(stdfs::is_directory(home_ / "korvane" / "master"));
  // A second call finds the folder already there and must give the same answer.
  EXPECT_EQ(*master_workspace_path(), *path);

  // With a plain file named korvane in the way, the folder below it cannot be created, which
  // brings out the error text with the full path.
  write_file(root_ / "file-home" / "korvane", "not a folder");
  ScopedEnv file_home("HOME", (root_ / "file-home").string());
  EXPECT_EQ(master_workspace_path().error(),
            "create master dir " + (root_ / "file-home/korvane/master").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace korvane::commands

namespace korvane::commands {
namespace {

// Adds nothing to the temporary home; TEST_F takes the suite's name from the fixture class, so a
// suite of its own needs its own class.
class PluginSettings : public TempHome {};

// Keys typed into setup forms land in settings.json; a file or folder others can read would
// hand them to every local account.
TEST_F(PluginSettings, WritesThePrivateSettingsFile) {
  const auto ws = home_ / "korvane" / "plugins" / "clickup";
  stdfs::create_directories(ws);
  ::chmod(ws.c_str(), 0755);
  // Folder and file start out readable by others, so the checks below prove that existing modes
  // are tightened, not just that new files are created privately.
  write_file(ws / "settings.json", "{\"api_key\": \"\"}\n");
  ::chmod((ws / "settings.json").c_str(), 0644);

  const auto path = plugin_write_settings("clickup", "{\n  \"api_key\": \"pk_1\"\n}\n");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (ws / "settings.json").string());
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(ws.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(*path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\n  \"api_key\": \"pk_1\"\n}\n");
  // No temporary file may remain beside the settings, since it would hold the same keys.
  EXPECT_FALSE(stdfs::exists(ws / ".settings.json.korvane.tmp"));

  EXPECT_EQ(plugin_write_settings("../x", "{}").error(), "invalid plugin_id: ../x");
  EXPECT_EQ(plugin_write_settings("", "{}").error(), "invalid plugin_id: ");
}

TEST_F(PluginSettings, ALinkedSettingsFileIsWrittenThroughWhileItStaysBelowThePluginRoot) {
  const auto plugins = home_ / "korvane" / "plugins";
  stdfs::create_directories(plugins / "clickup");
  stdfs::create_directories(plugins / "shared");
  write_file(plugins / "shared" / "settings.json", "{}");
  // A relative link target is resolved from the link's own folder, so this one leads from clickup
  // to shared and stays below the root.
  stdfs::create_symlink("../shared/settings.json", plugins / "clickup" / "settings.json");
  ASSERT_TRUE(plugin_write_settings("clickup", R"({"api_key":"pk_2"})"));
  // The link has to survive the write. Putting a new file in its place would cut clickup off from
  // the shared settings.
  EXPECT_TRUE(stdfs::is_symlink(plugins / "clickup" / "settings.json"));
  std::ifstream in(plugins / "shared" / "settings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"api_key":"pk_2"})");

  // A link out of the root would let a plugin's folder steer a token into any file of the user.
  write_file(home_ / ".bashrc", "export A=1\n");
  stdfs::create_directories(plugins / "slack");
  stdfs::create_symlink(home_ / ".bashrc", plugins / "slack" / "settings.json");
  EXPECT_EQ(plugin_write_settings("slack", R"({"token":"x"})").error(), "path escapes plugins dir");
  // The refusal must come before any write: the target outside keeps its exact contents.
  std::ifstream rc(home_ / ".bashrc");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(rc), {}), "export A=1\n");
}

}  // namespace
}  // namespace korvane::commands
