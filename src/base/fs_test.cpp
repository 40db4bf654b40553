#include "base/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/proc.hpp"

namespace korvane {
namespace {

namespace stdfs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "korvane-fs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(TempDir, AtomicReplaceWritesEveryModeAndLeavesNoTemporary) {
  for (auto mode : {fs::ReplaceMode::HiddenSynced, fs::ReplaceMode::FixedName, fs::ReplaceMode::FixedNameSynced}) {
    const auto target = dir_ / "file.json";
    std::ofstream(target) << "old";
    ASSERT_TRUE(fs::atomic_replace(target, "new content", {mode, 0644}));
    EXPECT_EQ(*fs::read_file(target), "new content");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator{}), 1);
  }
}

TEST_F(TempDir, AtomicReplaceNarrowsAWiderExistingFile) {
  // A secret written over a world-readable file must not stay world-readable.
  const auto target = dir_ / "secret.json";
  std::ofstream(target) << "{}";
  ::chmod(target.c_str(), 0666);
  ASSERT_TRUE(fs::atomic_replace(target, "token", {fs::ReplaceMode::HiddenSynced, 0600}));
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(TempDir, FixedNameOverwritesALeftoverTemporary) {
  const auto target = dir_ / "config.toml";
  std::ofstream(dir_ / "config.toml.tmp") << "stale leftover from a crash";
  ASSERT_TRUE(fs::atomic_replace(target, "a = 1\n", {fs::ReplaceMode::FixedName, 0644}));
  EXPECT_EQ(*fs::read_file(target), "a = 1\n");
  EXPECT_FALSE(stdfs::exists(dir_ / "config.toml.tmp"));
}

TEST_F(TempDir, AtomicReplaceReportsAMissingFolder) {
  auto r = fs::atomic_replace(dir_ / "no" / "such" / "file", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "create tmp: No such file or directory (os error 2)");
}

// Every name in `dir` and below, "name" for a file, "name@target" for a link, "name/" for a folder.
std::vector<std::string> tree_of(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (e.is_symlink()) out.push_back(rel + "@" + stdfs::read_symlink(e.path()).string());
    else if (e.is_directory()) out.push_back(rel + "/");
    else out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string slurp(const stdfs::path& p) { return fs::read_file(p).value_or("<missing>"); }

TEST_F(TempDir, ReplaceUserFileKeepsLinksAndPermissionsForEveryShapeOfFile) {
  struct Row {
    const char* name;
    // Set-up inside the folder: what `target` ("home/f") is.
    std::function<void(const stdfs::path&)> make;
    const char* written;  // where the bytes land, relative to the folder
    unsigned mode;        // its bits afterwards
    std::vector<std::string> tree;
  };
  const auto file = [](const stdfs::path& p, unsigned mode) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << "old";
    ::chmod(p.c_str(), mode);
  };
  const Row rows[] = {
      {"plain private file",
       [&](const stdfs::path& d) { file(d / "home/f", 0600); },
       "home/f",
       0600,
       {"home/", "home/f"}},
      {"runnable file", [&](const stdfs::path& d) { file(d / "home/f", 0755); }, "home/f", 0755, {"home/", "home/f"}},
      {"missing file",
       [&](const stdfs::path& d) { stdfs::create_directories(d / "home"); },
       "home/f",
       0644,
       {"home/", "home/f"}},
      {"absolute link into dotfiles",
       [&](const stdfs::path& d) {
         file(d / "dotfiles/f.json", 0600);
         stdfs::create_directories(d / "home");
         stdfs::create_symlink(d / "dotfiles/f.json", d / "home/f");
       },
       "dotfiles/f.json",
       0600,
       {"dotfiles/", "dotfiles/f.json", "home/", "home/f@" + (dir_ / "dotfiles/f.json").string()}},
      {"relative link",
       [&](const stdfs::path& d) {
         file(d / "dotfiles/f.json", 0640);
         stdfs::create_directories(d / "home");
         stdfs::create_symlink("../dotfiles/f.json", d / "home/f");
       },
       "dotfiles/f.json",
       0640,
       {"dotfiles/", "dotfiles/f.json", "home/", "home/f@../dotfiles/f.json"}},
      {"chain of two links",
       [&](const stdfs::path& d) {
         file(d / "real/f", 0600);
         stdfs::create_directories(d / "mid");
         stdfs::create_directories(d / "home");
         stdfs::create_symlink("../real/f", d / "mid/f");
         stdfs::create_symlink("../mid/f", d / "home/f");
       },
       "real/f",
       0600,
       {"home/", "home/f@../mid/f", "mid/", "mid/f@../real/f", "real/", "real/f"}},
      {"dangling link creates its target",
       [&](const stdfs::path& d) {
         stdfs::create_directories(d / "dotfiles");
         stdfs::create_directories(d / "home");
         stdfs::create_symlink("../dotfiles/f", d / "home/f");
       },
       "dotfiles/f",
       0644,
       {"dotfiles/", "dotfiles/f", "home/", "home/f@../dotfiles/f"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    row.make(dir_);
    const auto written = fs::replace_user_file(dir_ / "home/f", "new bytes");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(slurp(dir_ / row.written), "new bytes");
    EXPECT_EQ(mode_of(dir_ / row.written), row.mode);
    // The link is still a link and no temporary is left in either folder.
    EXPECT_EQ(tree_of(dir_), row.tree);
  }
}

TEST_F(TempDir, ReplaceUserFileForcesPermissionsWhenAskedAndCleansUpAFailedRename) {
  std::ofstream(dir_ / "secret.json") << "{}";
  ::chmod((dir_ / "secret.json").c_str(), 0644);
  ASSERT_TRUE(
      fs::replace_user_file(dir_ / "secret.json", "token", {.new_permissions = 0600, .force_permissions = true}));
  EXPECT_EQ(mode_of(dir_ / "secret.json"), 0600u);

  stdfs::create_directories(dir_ / "taken/inner");
  const auto failed = fs::replace_user_file(dir_ / "taken", "x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("rename: ")) << failed.error();
  EXPECT_EQ(tree_of(dir_), (std::vector<std::string>{"secret.json", "taken/", "taken/inner/"}));
  EXPECT_EQ(fs::replace_user_file(dir_ / "missing/f", "x").error(),
            "create tmp: No such file or directory (os error 2)");

  // The same failures as steps, for callers that branch on them.
  const auto at_rename = fs::replace_user_file_steps(dir_ / "taken", "x");
  ASSERT_FALSE(at_rename);
  EXPECT_EQ(at_rename.error().step, fs::ReplaceStep::Rename);
  EXPECT_EQ("rename: " + at_rename.error().reason, failed.error());
  const auto at_create = fs::replace_user_file_steps(dir_ / "missing/f", "x");
  ASSERT_FALSE(at_create);
  EXPECT_EQ(at_create.error().step, fs::ReplaceStep::CreateTmp);
  EXPECT_EQ(at_create.error().reason, "No such file or directory (os error 2)");
}

TEST_F(TempDir, AKilledReplaceLeavesTheOldOrNewFileAndAtMostAPrivateTemporaryThatIsSweptAway) {
  // The target is world-readable; what the writer leaves behind while writing must not be.
  const std::string old_text(1 << 20, 'o');
  const std::string new_text(16 << 20, 'n');
  stdfs::create_directories(dir_ / "dotfiles");
  std::ofstream(dir_ / "dotfiles/conf") << old_text;
  ::chmod((dir_ / "dotfiles/conf").c_str(), 0644);
  stdfs::create_symlink("dotfiles/conf", dir_ / "conf");
  int leftovers = 0;
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)fs::replace_user_file(dir_ / "conf", new_text);
    }
    ::usleep(20'000 + round * 15'000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = slurp(dir_ / "conf");
    EXPECT_TRUE(now == old_text || now == new_text) << now.size();
    EXPECT_TRUE(stdfs::is_symlink(dir_ / "conf"));
    for (const auto& e : stdfs::directory_iterator(dir_ / "dotfiles")) {
      if (e.path().filename() == "conf") continue;
      ++leftovers;
      EXPECT_TRUE(e.path().filename().string().starts_with(".conf.korvane-")) << e.path();
      // Private while partial; the target's own mode only in the moment between the whole text's
      // sync and the rename, when it holds nothing the target will not show.
      if (mode_of(e.path()) != 0600u) {
        EXPECT_EQ(mode_of(e.path()), 0644u) << e.path();
        EXPECT_EQ(stdfs::file_size(e.path()), new_text.size()) << e.path();
      }
    }
    fs::remove_user_file_leftovers(dir_ / "conf");
    EXPECT_EQ(tree_of(dir_), (std::vector<std::string>{"conf@dotfiles/conf", "dotfiles/", "dotfiles/conf"}));
  }
  // The kills come in the middle of a 16 MiB write nearly every time.
  RecordProperty("leftovers", leftovers);
}

ino_t inode_of(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// The copies of old content a link-keeping rewrite left beside `dir / name`.
std::vector<stdfs::path> old_copies(const stdfs::path& dir, const std::string& name) {
  std::vector<stdfs::path> out;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("." + name + ".korvane-") && n.ends_with(".old")) out.push_back(e.path());
  }
  return out;
}

TEST_F(TempDir, AFileWithTwoNamesGetsTheEditUnderEveryNameAndKeepsItsInode) {
  // Dotfiles managers hard-link the home name into their folder; a rename over the home name
  // used to split it into two files that drift apart.
  stdfs::create_directories(dir_ / "dotfiles");
  stdfs::create_directories(dir_ / "home");
  std::ofstream(dir_ / "dotfiles/conf.json") << "old content";
  ::chmod((dir_ / "dotfiles/conf.json").c_str(), 0640);
  stdfs::create_hard_link(dir_ / "dotfiles/conf.json", dir_ / "home/conf.json");
  stdfs::create_symlink("conf.json", dir_ / "home/via-link.json");
  const ino_t inode = inode_of(dir_ / "dotfiles/conf.json");
  const char* names[] = {"home/conf.json", "dotfiles/conf.json", "home/via-link.json"};
  for (const char* through : names) {
    SCOPED_TRACE(through);
    const std::string text = std::string("written through ") + through;
    const auto written = fs::replace_user_file(dir_ / through, text);
    ASSERT_TRUE(written) << written.error();
    for (const char* name : names) EXPECT_EQ(slurp(dir_ / name), text) << name;
    EXPECT_EQ(inode_of(dir_ / "home/conf.json"), inode);
    EXPECT_EQ(stdfs::hard_link_count(dir_ / "home/conf.json"), 2u);
    EXPECT_EQ(mode_of(dir_ / "home/conf.json"), 0640u);
    EXPECT_EQ(tree_of(dir_), (std::vector<std::string>{"dotfiles/", "dotfiles/conf.json", "home/", "home/conf.json",
                                                       "home/via-link.json@conf.json"}));
  }
  // Shorter content leaves no tail of the longer one; secrets narrow the shared file's bits.
  ASSERT_TRUE(
      fs::replace_user_file(dir_ / "home/conf.json", "{}", {.new_permissions = 0600, .force_permissions = true}));
  EXPECT_EQ(slurp(dir_ / "dotfiles/conf.json"), "{}");
  EXPECT_EQ(mode_of(dir_ / "dotfiles/conf.json"), 0600u);
  EXPECT_EQ(inode_of(dir_ / "dotfiles/conf.json"), inode);
}

TEST_F(TempDir, ARewriteOfAHardLinkedFileStoppedAtAnyStepLeavesEveryNameWholeOrTheOldContentBeside) {
  const std::string old_text(200'000, 'o');
  const std::string new_text(300'000, 'n');
  struct Row {
    fs::RewriteStep step;
    const char* name;
    bool file_is_new;  // else old, or cut (with the old content whole beside it)
    bool copy_left;
  };
  const Row rows[] = {
      {fs::RewriteStep::CopyWritten, "copy written", false, false},
      {fs::RewriteStep::CopyKept, "copy kept", false, true},
      {fs::RewriteStep::HalfWritten, "half written", false, true},
      {fs::RewriteStep::NewSynced, "new content synced", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_ / "home");
    std::ofstream(dir_ / "home/conf") << old_text;
    stdfs::create_hard_link(dir_ / "home/conf", dir_ / "conf");
    static fs::RewriteStep stop_at;
    stop_at = row.step;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      fs::rewrite_step_hook = [](fs::RewriteStep step) {
        if (step == stop_at) ::raise(SIGKILL);
      };
      (void)fs::replace_user_file(dir_ / "conf", new_text);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto copies = old_copies(dir_, "conf");
    ASSERT_EQ(copies.size(), row.copy_left ? 1u : 0u);
    for (const char* name : {"conf", "home/conf"}) {
      const std::string now = slurp(dir_ / name);
      if (row.file_is_new) EXPECT_EQ(now, new_text) << name;
      else if (!row.copy_left) EXPECT_EQ(now, old_text) << name;
      else EXPECT_TRUE(now == old_text || now.starts_with(new_text.substr(0, new_text.size() / 2))) << name;
    }
    if (row.copy_left) {
      EXPECT_EQ(slurp(copies[0]), old_text);
      EXPECT_EQ(mode_of(copies[0]), 0600u);
    }
    // The sweep takes the private temporaries and keeps the copy, which may be the only whole text.
    fs::remove_user_file_leftovers(dir_ / "conf");
    EXPECT_EQ(old_copies(dir_, "conf").size(), copies.size());
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator{}),
              2 + static_cast<long>(copies.size()));
    EXPECT_EQ(stdfs::hard_link_count(dir_ / "conf"), 2u);
  }
}

TEST_F(TempDir, AHardLinkedFileKilledMidRewriteIsWholeOrHasItsOldContentBeside) {
  const std::string old_text(1 << 20, 'o');
  const std::string new_text(16 << 20, 'n');
  stdfs::create_directories(dir_ / "dotfiles");
  std::ofstream(dir_ / "dotfiles/conf") << old_text;
  stdfs::create_hard_link(dir_ / "dotfiles/conf", dir_ / "conf");
  int cut = 0;
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // One rewrite from the old content, then a wait for the kill.
      (void)fs::replace_user_file(dir_ / "conf", new_text);
      for (;;) ::pause();
    }
    // Killed once the new content has begun to reach the file, a little later each round.
    const int watch = ::open((dir_ / "conf").c_str(), O_RDONLY | O_CLOEXEC);
    char first = 'o';
    for (int waited = 0; first != 'n' && waited < 100'000 && ::pread(watch, &first, 1, 0) >= 0; ++waited) ::usleep(100);
    ::close(watch);
    ::usleep(round * 1'000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = slurp(dir_ / "conf");
    EXPECT_EQ(slurp(dir_ / "dotfiles/conf"), now);
    EXPECT_EQ(stdfs::hard_link_count(dir_ / "conf"), 2u);
    const auto copies = old_copies(dir_, "conf");
    if (now != old_text && now != new_text) {
      ++cut;
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(slurp(copies[0]), old_text);
    }
    fs::remove_user_file_leftovers(dir_ / "conf");
    for (const auto& c : copies) stdfs::remove(c);
    EXPECT_EQ(tree_of(dir_), (std::vector<std::string>{"conf", "dotfiles/", "dotfiles/conf"}));
    // The next round starts from the old content again.
    ASSERT_TRUE(fs::replace_user_file(dir_ / "conf", old_text));
    for (const auto& c : old_copies(dir_, "conf")) ADD_FAILURE() << c;
  }
  RecordProperty("cut", cut);
}

TEST_F(TempDir, LeftoverSweepRemovesOnlyThisUsersTemporariesOfThatFile) {
  const auto touch = [&](const char* name) { std::ofstream(dir_ / name) << "user data"; };
  touch("f");
  touch(".f.korvane-AbCdEf012345.tmp");  // a crashed write of f
  touch(".f.korvane-short.tmp");         // not a name this writer makes
  touch(".g.korvane-AbCdEf012345.tmp");  // another file's
  touch("f.korvane.tmp");                // an older writer's fixed name
  stdfs::create_directory(dir_ / ".f.korvane-folder123456.tmp");
  stdfs::create_symlink("f", dir_ / ".f.korvane-link12345678.tmp");
  fs::remove_user_file_leftovers(dir_ / "f", {dir_ / "f.korvane.tmp"});
  EXPECT_EQ(tree_of(dir_), (std::vector<std::string>{".f.korvane-folder123456.tmp/", ".f.korvane-link12345678.tmp@f",
                                                     ".f.korvane-short.tmp", ".g.korvane-AbCdEf012345.tmp", "f"}));
}

TEST(HomeDir, PrefersANonEmptyHome) {
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(fs::home_dir(), "/some/where");
  setenv("HOME", "", 1);
  EXPECT_FALSE(fs::home_dir().empty());  // from the user database
  EXPECT_NE(fs::home_dir(), "");
  if (old) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

TEST(Run, CapturesOutputCodeAndEnvironment) {
  auto r =
      proc::run({.argv = {"sh", "-c", "printf out; printf err >&2; printf %s \"$K1\"; exit 3"}, .env = {{"K1", "v1"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 3);
  EXPECT_EQ(r->out, "outv1");
  EXPECT_EQ(r->err, "err");
  EXPECT_FALSE(r->timed_out);
}

TEST(Run, GivesStdinAndAnEmptyStdinWhenNone) {
  auto r = proc::run({.argv = {"cat"}, .stdin_data = std::string(200000, 'x')});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 200000u);
  auto empty = proc::run({.argv = {"cat"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->out, "");
  EXPECT_TRUE(empty->success());
}

TEST(Run, KillsAndReapsAChildPastItsTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  // The grandchild holds the pipes too: the whole group must go.
  auto r = proc::run({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->code);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A program that closed its output and went on once held run() past its limit, until it ended:
// the wait on its end had no bound.
TEST(Run, TimeLimitHoldsForAProgramThatClosedItsOutput) {
  const auto start = std::chrono::steady_clock::now();
  auto r = proc::run({.argv = {"sh", "-c", "exec >&- 2>&-; sleep 5"}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // One that ends after closing its output is not cut short.
  auto quiet =
      proc::run({.argv = {"sh", "-c", "exec >&- 2>&-; sleep 0.1; exit 4"}, .timeout = std::chrono::seconds(20)});
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->timed_out);
  EXPECT_EQ(quiet->code, 4);
}

// The shell's notifications once put the title straight after the options: a title such as
// "-1 new message" was taken by notify-send for an option and the notification failed.
TEST(Run, NotificationTextsBeginningWithADashAreShownAsText) {
  for (const std::string title : {"-1 new message", "--help", "plain"}) {
    SCOPED_TRACE(title);
    auto argv = proc::notify_send_argv("Korvane", title, "-body");
    ASSERT_EQ(argv.front(), "notify-send");
    // A stand-in with the same reading of options: everything after "--" is text.
    argv.front() = "sh";
    argv.insert(argv.begin() + 1,
                {"-c", R"(for a; do [ "$a" = -- ] && shift && break; shift; done; printf '%s|' "$@")", "notify"});
    auto r = proc::run({.argv = argv});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, title + "|-body|");
  }
}

TEST(Run, MissingProgramIsAnError) {
  auto r = proc::run({.argv = {"korvane-no-such-program"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(proc::which("korvane-no-such-program"));
  EXPECT_TRUE(proc::which("sh"));
}

TEST(Run, WorkingFolder) {
  auto r = proc::run({.argv = {"pwd"}, .cwd = "/"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "/\n");
}

// A started program whose input is /dev/null reads its end at once, runs in a group of its
// own and leaves the parent only its output ends.
TEST(Start, InputFromNullEndsAtOnceInAGroupOfItsOwn) {
  auto child =
      proc::start({.argv = {"sh", "-c", "cat; cut -d' ' -f5 /proc/$$/stat; echo done >&2"}}, proc::Stdin::Null);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->in, -1);
  const auto drain = [](int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  };
  EXPECT_EQ(drain(child->out), std::to_string(child->pid) + "\n");
  EXPECT_EQ(drain(child->err), "done\n");
  int status = 0;
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Start, MissingProgramLeavesNothingOpen) {
  const auto fds_open = [] {
    return std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator{});
  };
  const auto before = fds_open();
  auto child = proc::start({.argv = {"no-such-program-korvane"}}, proc::Stdin::Null);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(fds_open(), before);
}

}  // namespace
}  // namespace korvane
