#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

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
  struct stat st{};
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
  auto r = proc::run({.argv = {"sh", "-c", "printf out; printf err >&2; printf %s \"$K1\"; exit 3"},
                      .env = {{"K1", "v1"}}});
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

// The shell's notifications once put the title straight after the options: a title such as
// "-1 new message" was taken by notify-send for an option and the notification failed.
TEST(Run, NotificationTextsBeginningWithADashAreShownAsText) {
  for (const std::string title : {"-1 new message", "--help", "plain"}) {
    SCOPED_TRACE(title);
    auto argv = proc::notify_send_argv("Korvane", title, "-body");
    ASSERT_EQ(argv.front(), "notify-send");
    // A stand-in with the same reading of options: everything after "--" is text.
    argv.front() = "sh";
    argv.insert(argv.begin() + 1, {"-c", R"(for a; do [ "$a" = -- ] && shift && break; shift; done; printf '%s|' "$@")", "notify"});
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
  auto child = proc::start({.argv = {"sh", "-c", "cat; cut -d' ' -f5 /proc/$$/stat; echo done >&2"}},
                           proc::Stdin::Null);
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
