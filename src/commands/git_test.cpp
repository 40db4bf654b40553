/*
 * Exercises the git commands against real repositories made by the installed git, checking both
 * what each call returns and what the repository holds afterwards. The fixture's set-up only
 * writes a configuration and an empty folder, so a test must initialise that folder before it
 * acts, and tests of the "no work tree" case simply leave it alone. Expected states are read
 * through the fixture's own git helper, which runs the program without the code under test. The
 * two status parsers also get literal bytes, and the failure test swaps PATH to remove git or
 * replace it with a script.
 */
#include "commands/git.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "commands/test_env.hpp"

namespace korvane::commands {
namespace {

using namespace korvane::commands::testing;

// Real repositories, made by the real git in a temporary HOME whose configuration names an
// author and the default branch.
class Git : public TempHome {
 public:
  // The base set-up comes first because home_ and root_ are used right after it. Without an author
  // git refuses to commit, and the fixed default branch is what lets the tests expect "main" on
  // every machine.
  void SetUp() override {
    TempHome::SetUp();
    write_file(home_ / ".gitconfig",
               "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
    repo_ = root_ / "repo";
    stdfs::create_directories(repo_);
  }
  // Runs in repo_ unless another folder is given. A failing git is recorded with its stderr but
  // does not stop the test, and the output comes back untrimmed, so expected texts end in "\n".
  std::string git(std::vector<std::string> args, const stdfs::path& cwd = {}) {
    proc::RunRequest spec;
    spec.argv = {"git"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = (cwd.empty() ? repo_ : cwd).string();
    auto run = proc::run(spec);
    EXPECT_TRUE(run && run->success()) << (run ? run->err : run.error());
    return run ? run->out : "";
  }
  // Leaves a clean tree on main with two committed files: tests change a.txt, and old.txt serves
  // as the source of a rename.
  void init_with_commit() {
    git({"init", "-q"});
    write_file(repo_ / "a.txt", "a\n");
    write_file(repo_ / "old.txt", "old\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "first"});
  }
  std::string cwd() const { return repo_.string(); }
  // Public because the prepare functions reach it through a Git&; protected access from a test
  // class derived from Git would not allow that.
  stdfs::path repo_;
};

// Each row prepares a work tree and names the whole GitInfo it must give; nullopt means that
// git_info gives no answer.
TEST_F(Git, InfoOfRealWorkTrees) {
  struct Row {
    const char* name;
    std::function<void(Git&)> prepare;
    std::optional<GitInfo> want;  // branch "<short>" stands for the short id of HEAD
  };
  const std::vector<Row> rows = {
      {"no repository", [](Git&) {}, std::nullopt},
      {"clean with two branches",
       [](Git& t) {
         t.init_with_commit();
         // git lists branches by name, so "feature" is expected before "main" although it was made
         // later.
         t.git({"branch", "feature"});
       },
       GitInfo{"main", false, false, {"feature", "main"}}},
      {"changed file",
       [](Git& t) {
         t.init_with_commit();
         write_file(t.repo_ / "a.txt", "changed\n");
       },
       GitInfo{"main", true, false, {"main"}}},
      {"untracked file only",
       [](Git& t) {
         t.init_with_commit();
         write_file(t.repo_ / "new.txt", "n\n");
       },
       GitInfo{"main", true, false, {"main"}}},
      {"detached at a commit; git's \"(HEAD detached at …)\" line is no branch",
       [](Git& t) {
         t.init_with_commit();
         // Detaching at the current commit changes no file, so the tree must still count as clean.
         t.git({"checkout", "-q", "--detach"});
       },
       GitInfo{"<short>", false, true, {"main"}}},
      {"no commit yet: neither name nor id answers",
       [](Git& t) {
         // HEAD points to a main that has no commit, so both rev-parse queries fail and the branch
         // falls back to the word "detached". The untracked file still makes the tree dirty, and
         // the branch list is empty.
         t.git({"init", "-q"});
         write_file(t.repo_ / "a.txt", "a\n");
       },
       GitInfo{"detached", true, true, {}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so the folder goes with its .git; otherwise a row would start
    // with the commits and branches of the one before.
    stdfs::remove_all(repo_);
    stdfs::create_directories(repo_);
    row.prepare(*this);
    const auto info = git_info(cwd());
    ASSERT_EQ(info.has_value(), row.want.has_value());
    // Both sides are known to agree here, so an empty answer is the expected one and there is
    // nothing more to compare.
    if (!info) continue;
    GitInfo want = *row.want;
    // A commit id depends on the commit time and differs from run to run, so it is asked of git
    // after the row is prepared. The trim removes the line feed that the helper keeps.
    if (want.branch == "<short>") want.branch = std::string(text::trim(git({"rev-parse", "--short", "HEAD"})));
    // GitInfo has no equality operator; comparing the JSON forms covers all four fields at once.
    EXPECT_EQ(to_json(*info), to_json(want));
  }
  EXPECT_FALSE(git_info("").has_value());
  // The child cannot start in a folder that does not exist, and git_info takes that like any other
  // failed query.
  EXPECT_FALSE(git_info((root_ / "missing").string()).has_value());
  // Comparing the dumped text also pins the key order, which the interface gets as it stands.
  EXPECT_EQ(to_json(GitInfo{"main", true, false, {"main"}}).dump(),
            R"({"branch":"main","dirty":true,"detached":false,"branches":["main"]})");
}

// Builds one file for each kind of state and compares complete rows. Changed tracked files come
// first in path order, then the untracked ones.
TEST_F(Git, StatusFilesOfARealWorkTree) {
  init_with_commit();
  write_file(repo_ / "both.txt", "1\n");
  git({"add", "both.txt"});
  git({"commit", "-q", "-m", "both"});
  write_file(repo_ / "a.txt", "staged\n");
  git({"add", "a.txt"});
  // With "1" committed, "2" staged and "3" only on disk, the index differs from HEAD and the work
  // tree from the index, which gives "M" in both columns.
  write_file(repo_ / "both.txt", "2\n");
  git({"add", "both.txt"});
  write_file(repo_ / "both.txt", "3\n");
  // The move is staged with unchanged content, so git reports a rename. Its record is followed by
  // one for old.txt, which must not become a row.
  git({"mv", "old.txt", "new.txt"});
  write_file(repo_ / "with blank.txt", "u\n");
  std::filesystem::create_directories(repo_ / "dir");
  // This name has a dash, a blank, both kinds of quote and a line feed. The backslashes in the
  // expected row come from the JSON text, not from quoting by git.
  write_file(repo_ / "dir" / "-dash \"q'\nline", "u\n");

  const auto files = git_status_files(cwd());
  ASSERT_TRUE(files.has_value()) << files.error();
  std::vector<std::string> got;
  for (const auto& f : *files) got.push_back(to_json(f).dump());
  const std::vector<std::string> want = {
      R"({"path":"a.txt","x":"M","y":" ","staged":true,"untracked":false})",
      R"({"path":"both.txt","x":"M","y":"M","staged":true,"untracked":false})",
      R"({"path":"new.txt","x":"R","y":" ","staged":true,"untracked":false})",
      R"({"path":"dir/-dash \"q'\nline","x":"?","y":"?","staged":false,"untracked":true})",
      R"({"path":"with blank.txt","x":"?","y":"?","staged":false,"untracked":true})",
  };
  // Paths come unquoted and untracked folders are listed file by file, so each path can be
  // handed back to git as it is.
  EXPECT_EQ(got, want);
  // Row 3 is the awkward name. Staging it from the listed path, with no conversion, must put
  // exactly that file in the index.
  ASSERT_TRUE(git_add(cwd(), {(*files)[3].path}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only", "-z", "--", "dir"}), std::string("dir/-dash \"q'\nline") + '\0');
}

// Nine lines give six rows: "A", "ab" and the empty line are too short to hold a path. The status
// bytes 0xff and 0xfe become U+00FF and U+00FE, written in UTF-8 as c3 bf and c3 be, and such a
// row counts as staged because its first byte is neither "?" nor a blank.
TEST_F(Git, PorcelainLinesBecomeRows) {
  const auto rows = parse_porcelain_status(
      " M work.txt\nMM both.txt\nR  old.txt -> new.txt\n?? new dir/\nA\n"
      "ab\n\nD  gone.txt\n\xff\xfe x.bin\n");
  std::vector<std::string> got;
  for (const auto& f : rows) got.push_back(to_json(f).dump());
  const std::vector<std::string> want = {
      R"({"path":"work.txt","x":" ","y":"M","staged":false,"untracked":false})",
      R"({"path":"both.txt","x":"M","y":"M","staged":true,"untracked":false})",
      R"({"path":"new.txt","x":"R","y":" ","staged":true,"untracked":false})",
      R"({"path":"new dir/","x":"?","y":"?","staged":false,"untracked":true})",
      R"({"path":"gone.txt","x":"D","y":" ","staged":true,"untracked":false})",
      "{\"path\":\"x.bin\",\"x\":\"\xc3\xbf\",\"y\":\"\xc3\xbe\",\"staged\":true,\"untracked\":false}",
  };
  EXPECT_EQ(got, want);
  // Empty output still passes once through the loop, as a single empty piece that is too short for
  // a row.
  EXPECT_TRUE(parse_porcelain_status("").empty());

  // With -z a rename's source follows as a record of its own and names no row.
  const auto z = parse_porcelain_z(std::string("R  new.txt\0old.txt\0 M a\nb\0?? x\0", 31));
  // The input is built with its length, 11 + 8 + 7 + 5 = 31 bytes, since a plain C string would
  // end at the first NUL. Its four records give three rows because the rename consumes "old.txt".
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0].path, "new.txt");
  EXPECT_EQ(z[1].path, "a\nb");
  EXPECT_EQ(z[2].path, "x");
  EXPECT_TRUE(parse_porcelain_z("").empty());
}

// Follows the index through both forms of add and reset, with named paths and with an empty list,
// before it commits.
TEST_F(Git, StagingUnstagingAndCommittingInARealRepository) {
  init_with_commit();
  write_file(repo_ / "a b.txt", "blank in name\n");
  write_file(repo_ / "c.txt", "c\n");
  ASSERT_TRUE(git_add(cwd(), {"a b.txt"}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a b.txt\n");
  ASSERT_TRUE(git_add(cwd(), {}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a b.txt\nc.txt\n");
  ASSERT_TRUE(git_reset(cwd(), {"c.txt"}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a b.txt\n");
  // Only the index goes back to HEAD; both files stay on disk, and the next add needs them there.
  ASSERT_TRUE(git_reset(cwd(), {}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");

  // Something is staged before the refusals below, so they come from their arguments and not from
  // an empty index.
  ASSERT_TRUE(git_add(cwd(), {}));
  // The blank message is refused before git starts. An empty folder shares the same error text.
  EXPECT_EQ(git_commit(cwd(), " \t\n").error(), "コミットメッセージが空です");
  EXPECT_EQ(git_commit("", "message").error(), "コミットメッセージが空です");
  ASSERT_TRUE(git_commit(cwd(), "  spaced message  "));
  // git keeps inner and leading blanks of the subject; only its own cleanup trims the end.
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "  spaced message\n");
  // git reports a clean tree on stdout, and the error carries only stderr, so the failure arrives
  // with an empty text.
  EXPECT_EQ(git_commit(cwd(), "nothing to commit").error(), "");
}

// Takes each name through listing, staging, unstaging and committing. Three names are not valid
// UTF-8: the ones with \xff, \xe9 and the cut-off \xe3\x82. The literal with \xe9 is split because
// the "1" after it would otherwise be read as part of the hex escape.
TEST_F(Git, EveryFileNameIsListedStagedUnstagedAndCommittedByItsExactBytes) {
  init_with_commit();
  // Any bytes but "/" and NUL make a name on Linux; the listing must give each back exactly.
  const std::vector<std::string> names = {
      "bad\xffname.txt",
      "a b.txt",
      "new\nline.txt",
      "q\"uo'te.txt",
      "-dash.txt",
      "--force",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.md",
      "100%.txt",
      "%ff.txt",
      "sub/lat\xe9"
      "1.txt",
      "trunc\xe3\x82",
  };
  stdfs::create_directories(repo_ / "sub");
  for (const auto& n : names) write_file(repo_ / n, n + "\n");
  auto listed = git_status_files(cwd());
  ASSERT_TRUE(listed);
  std::vector<std::string> exact_paths;
  for (const auto& f : *listed) {
    SCOPED_TRACE(f.path);
    // What the interface sends back: the exact form where there is one, the path otherwise.
    const std::string bytes = f.exact.empty() ? f.path : text::from_exact_form(f.exact).value_or("?");
    // The exact form must be there just when the bytes are not UTF-8. A form that cannot be
    // decoded became "?", which equals none of the names, so the sorted comparison would fail.
    EXPECT_EQ(f.exact.empty(), text::is_valid_utf8(bytes));
    EXPECT_EQ(f.path, text::lossy_utf8(bytes));
    exact_paths.push_back(bytes);
  }
  // git's listing order is not the order of the names above, so both sides are sorted before they
  // are compared.
  std::vector<std::string> sorted_names = names, sorted_listed = exact_paths;
  std::sort(sorted_names.begin(), sorted_names.end());
  std::sort(sorted_listed.begin(), sorted_listed.end());
  EXPECT_EQ(sorted_listed, sorted_names);
  // Each name in -z output is closed by a NUL, so a name with a line feed stays whole. For
  // "a\0bc\0" the position goes from 0 to 2 to 5, the size, and the loop ends.
  const auto staged = [&] {
    std::vector<std::string> out;
    const std::string z = git({"diff", "--cached", "--name-only", "-z"});
    for (std::size_t at = 0; at < z.size();) {
      const auto end = z.find('\0', at);
      out.push_back(z.substr(at, end - at));
      at = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // One call for each path lets the trace name the one that fails. "--force" and "-dash.txt" are
  // taken as files only because git_add puts "--" before the paths.
  for (const auto& p : exact_paths) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(git_add(cwd(), {p}));
  }
  EXPECT_EQ(staged(), sorted_names);
  // One call unstages a name that is not UTF-8 and one that looks like an option; all the others
  // must stay staged.
  ASSERT_TRUE(git_reset(cwd(), {"bad\xffname.txt", "--force"}));
  std::vector<std::string> rest = sorted_names;
  std::erase(rest, "bad\xffname.txt");
  std::erase(rest, "--force");
  EXPECT_EQ(staged(), rest);
  // Only the first of the two returns to the index, so the commit should hold the names in rest
  // and this one, while "--force" stays untracked.
  ASSERT_TRUE(git_add(cwd(), {"bad\xffname.txt"}));
  ASSERT_TRUE(git_commit(cwd(), "names"));
  // The empty format drops the commit header and leaves just the names. Searching for a name with
  // its NUL makes the match reach the end of an entry.
  const std::string tree = git({"show", "--name-only", "-z", "--format=", "HEAD"});
  for (const auto& n : rest) EXPECT_NE(tree.find(n + '\0'), std::string::npos) << n;
  EXPECT_NE(tree.find(std::string("bad\xffname.txt") + '\0'), std::string::npos);
}

TEST_F(Git, CheckoutRefusesOptionLikeBranchesAndCarriesGitsError) {
  init_with_commit();
  git({"branch", "feature"});
  ASSERT_TRUE(git_checkout(cwd(), "feature"));
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");
  // The first two branches start with a dash, the third is empty, and the last pair has a good
  // branch but no folder. The branch read afterwards shows that no checkout took place.
  for (const auto& [dir, branch] : std::vector<std::pair<std::string, std::string>>{
           {cwd(), "-b"}, {cwd(), "--orphan=x"}, {cwd(), ""}, {"", "main"}}) {
    SCOPED_TRACE(branch);
    EXPECT_EQ(git_checkout(dir, branch).error(), "invalid argument");
  }
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");
  // git did start here, so its trimmed stderr is the whole error, without the prefix used for a
  // failed start.
  EXPECT_EQ(git_checkout(cwd(), "nope").error(), "error: pathspec 'nope' did not match any file(s) known to git");
}

// Separates four outcomes: git cannot start, the arguments are refused, git is not found, and git
// runs but exits non-zero.
TEST_F(Git, FailuresToFindOrStartGit) {
  // git is found on PATH, but its working folder does not exist, so the start itself fails. Each
  // action puts its own prefix before the same system error.
  const std::string missing = (root_ / "missing").string();
  const std::string no_such = "No such file or directory (os error 2)";
  EXPECT_EQ(git_status_files(missing).error(), "git status 失敗: " + no_such);
  EXPECT_EQ(git_checkout(missing, "main").error(), "git checkout 実行に失敗: " + no_such);
  EXPECT_EQ(git_add(missing, {}).error(), "git 実行に失敗: " + no_such);
  EXPECT_EQ(git_reset(missing, {"x"}).error(), "git 実行に失敗: " + no_such);
  EXPECT_EQ(git_commit(missing, "m").error(), "git 実行に失敗: " + no_such);
  EXPECT_EQ(git_add("", {}).error(), "invalid cwd");
  EXPECT_EQ(git_reset("", {}).error(), "invalid cwd");
  EXPECT_TRUE(git_status_files("")->empty());
  // Outside a work tree git exits non-zero: an empty list, not an error.
  EXPECT_TRUE(git_status_files(cwd())->empty());

  {
    // PATH names a folder that this test never creates. The commands look git up on every call, so
    // the change takes effect at once.
    ScopedEnv path("PATH", (root_ / "empty-bin").string());
    EXPECT_FALSE(git_info(cwd()).has_value());
    EXPECT_EQ(git_status_files(cwd()).error(), "git が見つかりません");
    EXPECT_EQ(git_checkout(cwd(), "main").error(), "git が見つかりません");
    EXPECT_EQ(git_add(cwd(), {}).error(), "git が見つかりません");
    EXPECT_EQ(git_commit(cwd(), "m").error(), "git が見つかりません");
  }
  {
    // A git that fails without a word gives an empty error text; it gets every path as one
    // argument, in order, after "--".
    const auto bin = root_ / "fake-bin";
    // The script writes one argument per line and replaces the log on each call, so a log shows
    // the last call only. It exits with 3 and prints nothing to stderr, which is why the errors
    // below are empty.
    write_script(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_GIT_LOG\"\nexit 3\n");
    ScopedEnv path("PATH", bin.string());
    ScopedEnv log("FAKE_GIT_LOG", (root_ / "git.log").string());
    EXPECT_EQ(git_add(cwd(), {"b c.txt", "-a", "a"}).error(), "");
    EXPECT_EQ(slurp(root_ / "git.log"), "add\n--\nb c.txt\n-a\na\n");
    EXPECT_EQ(git_reset(cwd(), {"z"}).error(), "");
    EXPECT_EQ(slurp(root_ / "git.log"), "reset\n-q\nHEAD\n--\nz\n");
  }
}

}  // namespace
}  // namespace korvane::commands
