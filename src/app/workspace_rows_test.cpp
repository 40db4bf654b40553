/*
 * Runs the workspace commands through the full command table and compares their answers with exact
 * reply text. Most checks hand JSON arguments to a fixture helper that waits for the reply, so
 * rows of either run mode read like plain calls. The cases cover run modes, argument decoding,
 * results and error texts, and file names that are not UTF-8. The tests work on real files below a
 * temporary root, and within one test the later calls rely on what the earlier ones wrote. The
 * last test dispatches a commit itself, because it has to act while the answer is still pending.
 */
#include "app/workspace_rows.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app/call_test_support.hpp"
#include "app/startup.hpp"
#include "commands/notes.hpp"
#include "commands/test_env.hpp"
#include "desktop/test_pdf.hpp"

namespace korvane::app {
namespace {

using namespace korvane::commands::testing;

// gtest builds a new fixture for each test, so files, plugins and repositories made in one test
// are not there in the next.
class WorkspaceRows : public TempHome {
 public:
  // Serves one call through the real table and waits for its answer, also for pool rows.
  Reply call(const std::string& name, const std::string& args) {
    // The arguments must be valid JSON, since `parse` throws otherwise. Cases for bad arguments
    // therefore use well-formed JSON with wrong types, ranges or missing keys.
    return testing::call_row(table_, app_, Call{name, nlohmann::json::parse(args), Caller{}});
  }
  // Taken from `command_rows()` and not filled by `add_workspace_rows` directly, so a lookup also
  // shows that the row reached the whole table.
  const CommandTable table_{command_rows()};
  AppHandle app_{std::make_shared<Runtime>(1, 2)};
};

// Pins the thread each command runs on: moving a row between Main and Pool has to be matched here.
// The names are listed by hand, so a new row is checked once it is added to one of the two lists.
TEST_F(WorkspaceRows, EveryCommandHasItsRowAndRunMode) {
  const std::vector<std::string> main_rows = {"create_dir",
                                              "read_dir",
                                              "read_image_data_url",
                                              "plugin_ensure_workspace",
                                              "plugin_write_settings",
                                              "plugin_workspace_path",
                                              "master_workspace_path",
                                              "plugin_list_installed",
                                              "plugin_uninstall",
                                              "plugin_delete_file",
                                              "plugin_rename_file",
                                              "write_plugin_file_b64",
                                              "read_dir_files",
                                              "mcp_already_configured",
                                              "mcp_cli_path",
                                              "snap_window",
                                              "toggle_maximize_no_anim",
                                              "open_url"};
  for (const auto& name : main_rows) {
    SCOPED_TRACE(name);
    const CommandRow* row = table_.find(name);
    // A fatal check, because the next line dereferences `row`.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, RunMode::Main);
  }
  for (const std::string name : {"read_text_file",
                                 "read_text_file_if_present",
                                 "read_text_files",
                                 "write_text_file",
                                 "stat_file",
                                 "read_file_data_url",
                                 "read_pdf_pages",
                                 "git_info",
                                 "git_status_files",
                                 "git_add",
                                 "git_reset",
                                 "git_commit",
                                 "git_checkout",
                                 "mcp_add_http",
                                 "mcp_server_exists",
                                 "mcp_server_connected",
                                 "mcp_connection_status",
                                 "notify_native",
                                 "mobile_diagnose",
                                 "note_digest",
                                 "note_save"}) {
    SCOPED_TRACE(name);
    const CommandRow* row = table_.find(name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, RunMode::Pool);
  }
}

// The order of the calls matters. `read_dir` comes first, before `b.txt` and `n.md` exist, and so
// lists just three entries. `note_digest` reads the `n.md` that the `note_save` before it wrote.
// `plugin_list_installed` expects an empty list as long as no plugin workspace has been made.
TEST_F(WorkspaceRows, ArgumentsAreReadInTableOrderAndResultsKeepRecordKeyOrder) {
  // Pasted unescaped into the JSON literals below, so the path must hold no quote or backslash.
  const std::string dir = (root_ / "work").string();
  // `sub` serves twice: as the directory entry in the listing, and as a path that exists but
  // cannot be read as text.
  stdfs::create_directories(root_ / "work" / "sub");
  write_file(root_ / "work" / "a.txt", "hello");
  write_file(root_ / "work" / "doc.pdf", korvane::testing::make_pdf({{10, 10}, {10, 10}}));
  // `want` is compared as text. A success is the exact JSON, so key order and spacing count and a
  // string keeps its quotes; an error is the bare message.
  struct Row {
    const char* command;
    std::string args;
    Reply want;
  };
  // Bad arguments are refused before the command's body runs: -1 does not fit u64, and 70000 is
  // above the u16 limit of 65535. A null optional counts as absent, so `mcp_add_http` with two
  // nulls gets as far as the command's own refusal of the server. An undeclared key such as
  // `ignored` does no harm. With several keys missing, the first in the table's order is named:
  // `git_checkout` with `{}` complains about `cwd`, not `branch`.
  const Row rows[] = {
      {"read_dir", R"({"path":")" + dir + R"("})",
       R"([{"name":"sub","is_dir":true},{"name":"a.txt","is_dir":false},{"name":"doc.pdf","is_dir":false}])"},
      {"read_text_file", R"({"path":")" + dir + R"(/a.txt"})", R"("hello")"},
      {"read_text_file", R"({"path":")" + dir + R"(/none"})",
       std::unexpected(std::string("open: No such file or directory (os error 2)"))},
      // A missing file is null; one that is there but cannot be read is its error.
      {"read_text_file_if_present", R"({"path":")" + dir + R"(/a.txt"})", R"("hello")"},
      {"read_text_file_if_present", R"({"path":")" + dir + R"(/none"})", "null"},
      {"read_text_file_if_present", R"({"path":")" + dir + R"(/none/a.txt"})", "null"},
      {"read_text_file_if_present", R"({"path":")" + dir + R"(/a.txt/x"})",
       std::unexpected(std::string("open: Not a directory (os error 20)"))},
      {"read_text_file_if_present", R"({"path":")" + dir + R"(/sub"})",
       std::unexpected(std::string("read: Is a directory (os error 21)"))},
      // One answer for many files, in the order asked; a file that cannot be read is null.
      {"read_text_files", R"({"paths":[")" + dir + R"(/none",")" + dir + R"(/a.txt",")" + dir + R"(/sub"]})",
       R"([null,"hello",null])"},
      {"read_text_files", R"({"paths":[]})", "[]"},
      {"read_text_files", R"({"paths":")" + dir + R"(/a.txt"})",
       std::unexpected(std::string("invalid args `paths` for command `read_text_files`: invalid type: string \"" + dir +
                                   "/a.txt\", expected a sequence"))},
      {"stat_file", R"({"path":")" + dir + R"(/none"})",
       std::unexpected(std::string("metadata: No such file or directory (os error 2)"))},
      {"write_text_file", R"({"path":")" + dir + R"(/b.txt","contents":"x"})", "null"},
      {"write_text_file", R"({"path":")" + dir + R"(/b.txt"})",
       std::unexpected(std::string("invalid args `contents` for command `write_text_file`: command write_text_file "
                                   "missing required key contents"))},
      {"read_file_data_url", R"({"path":")" + dir + R"(/a.txt"})",
       std::unexpected(std::string("対応していない形式です: .txt (画像/PDF/音声のみ)"))},
      {"read_pdf_pages", R"({"path":")" + dir + R"(/doc.pdf","maxPages":-1})",
       std::unexpected(std::string(
           "invalid args `maxPages` for command `read_pdf_pages`: invalid value: integer `-1`, expected u64"))},
      {"git_info", R"({"cwd":")" + dir + R"("})", "null"},
      {"git_status_files", R"({"cwd":""})", "[]"},
      {"git_checkout", "{}",
       std::unexpected(std::string(
           "invalid args `cwd` for command `git_checkout`: command git_checkout missing required key cwd"))},
      {"git_add", R"({"cwd":"","paths":[]})", std::unexpected(std::string("invalid cwd"))},
      {"plugin_workspace_path", R"({"pluginId":"a..b"})", std::unexpected(std::string("invalid plugin_id: a..b"))},
      {"plugin_list_installed", R"({"ignored":1})", "[]"},
      {"mcp_add_http", R"({"name":"v","url":"http://x","callbackPort":70000})",
       std::unexpected(std::string(
           "invalid args `callbackPort` for command `mcp_add_http`: invalid value: integer `70000`, expected u16"))},
      {"mcp_add_http", R"({"name":"v","url":"http://x","clientId":null,"callbackPort":null})",
       std::unexpected(std::string("invalid mcp server: v / http://x"))},
      {"mcp_server_exists", R"({"name":""})", std::unexpected(std::string("empty server name"))},
      {"mcp_already_configured", "{}", "false"},
      {"note_save", R"({"path":")" + dir + R"(/a.txt","expect":"0","edits":[{"from":0,"to":1}]})",
       std::unexpected(std::string("invalid args `edits` for command `note_save`: expected an edit {from, to, text}"))},
      {"note_save", R"({"path":")" + dir + R"(/a.txt","expect":"0","edits":[{"from":0,"to":1,"text":"j"}]})",
       R"({"changed":true})"},
      {"note_save", R"({"path":")" + dir + R"(/n.md","contents":"new"})",
       R"({"digest":")" + commands::note_digest_of("new") + R"("})"},
      {"note_digest", R"({"path":")" + dir + R"(/n.md"})", R"(")" + commands::note_digest_of("new") + R"(")"},
      {"mobile_diagnose", R"({"port":70000})",
       std::unexpected(std::string(
           "invalid args `port` for command `mobile_diagnose`: invalid value: integer `70000`, expected u16"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    // Not fatal, so one wrong answer does not hide the rows after it.
    EXPECT_EQ(call(row.command, row.args), row.want);
  }

  // Only the start of the record is compared, since the size and what follows depend on the bytes
  // of the generated PDF.
  const auto file = call("read_file_data_url", R"({"path":")" + dir + R"(/doc.pdf"})");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_TRUE(file->starts_with(R"({"name":"doc.pdf","mime":"application/pdf","size":)")) << *file;
  // A null `maxPages` is accepted as no value, unlike the -1 in the table, and both pages of the
  // document come back.
  const auto pages = call("read_pdf_pages", R"({"path":")" + dir + R"(/doc.pdf","maxPages":null})");
  ASSERT_TRUE(pages.has_value()) << pages.error();
  EXPECT_EQ(nlohmann::json::parse(*pages).size(), 2u);
  // Has to follow the table, whose `plugin_list_installed` row expects no plugins. The workspace
  // made here is what the next call lists. The expected path goes through `dump` to get the quotes
  // and escapes of a JSON string.
  EXPECT_EQ(call("plugin_ensure_workspace", R"({"pluginId":"p","templates":{"CLAUDE.md":"x"},"data":{}})"),
            Reply(nlohmann::json((home_ / "korvane/plugins/p").string()).dump()));
  EXPECT_EQ(call("plugin_list_installed", "{}"), Reply(R"(["p"])"));
}

TEST_F(WorkspaceRows, NamesThatAreNotUtf8ComeWithTheirExactFormAndAreFoundByIt) {
  const auto dir = root_ / "work";
  stdfs::create_directories(dir);
  // The byte 0xFF cannot occur in UTF-8, so this name has no faithful text form.
  write_file(dir / "bad\xffname.txt", "bytes");
  // A valid UTF-8 name, but the percent sign is the escape character of the exact form, where it
  // has to be written as %25.
  write_file(dir / "100%.txt", "pct");
  // The display text shows U+FFFD (bytes EF BF BD) where 0xFF stood, while `exact` keeps the byte
  // as %FF. `100%.txt` loses nothing as text and so has no `exact` key.
  EXPECT_EQ(call("read_dir", nlohmann::json{{"path", dir.string()}}.dump()),
            Reply(R"([{"name":"100%.txt","is_dir":false},{"name":"bad)"
                  "\xef\xbf\xbd"
                  R"(name.txt","is_dir":false,"exact":"bad%FFname.txt"}])"));
  // Where `exact` decodes, `path` is not used at all, hence the dummy "x". A broken one, such as
  // %F with a single hex digit, is an error and does not fall back to `path`.
  struct Row {
    const char* why;
    nlohmann::json args;
    Reply want;
  } rows[] = {
      {"the exact form wins over the display text",
       {{"path", dir.string() + "/bad\xef\xbf\xbdname.txt"}, {"exact", dir.string() + "/bad%FFname.txt"}},
       R"("bytes")"},
      {"a percent sign in the exact form", {{"path", "x"}, {"exact", dir.string() + "/100%25.txt"}}, R"("pct")"},
      {"the display text alone does not name the file",
       {{"path", dir.string() + "/bad\xef\xbf\xbdname.txt"}},
       std::unexpected(std::string("open: No such file or directory (os error 2)"))},
      {"a broken exact form",
       {{"path", "x"}, {"exact", "/a%F"}},
       std::unexpected(std::string("invalid args `exact` for command `read_text_file`: not a byte-exact path"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(call("read_text_file", row.args.dump()), row.want);
  }
  // Exact forms replace the whole list of paths, position by position: neither "x" nor "plain"
  // exists, yet both files are read, in the order of `exactPaths`.
  EXPECT_EQ(call("read_text_files",
                 nlohmann::json{{"paths", {"x", dir.string() + "/plain"}},
                                {"exactPaths", {dir.string() + "/bad%FFname.txt", dir.string() + "/100%25.txt"}}}
                     .dump()),
            Reply(R"(["bytes","pct"])"));
  // Two paths with one exact form cannot be paired, so the call is refused while its arguments are
  // read and git is not started.
  EXPECT_EQ(call("git_add", R"({"cwd":"/","paths":["a","b"],"exactPaths":["a"]})"),
            Reply(std::unexpected(
                std::string("invalid args `exactPaths` for command `git_add`: not one for each of `paths`"))));
}

}  // namespace
}  // namespace korvane::app

namespace korvane::app {
namespace {

TEST_F(WorkspaceRows, AGitHookThatWaitsDoesNotHoldTheCaller) {
  // git ran on the main thread: a commit hook that waited froze the whole window.
  const auto repo = root_ / "repo", gate = root_ / "gate";
  stdfs::create_directories(repo / ".git" / "hooks");
  // Returns the status of the shell command, 0 on success, and drops git's output. The single
  // quotes keep a space in the path from splitting it.
  auto git = [&](const std::string& args) {
    return std::system(("git -C '" + repo.string() + "' " + args + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(git("init -q"), 0);
  // A commit needs an author; setting it in the repository keeps the test independent of the
  // machine's own git settings.
  ASSERT_EQ(git("config user.email t@example.com"), 0);
  ASSERT_EQ(git("config user.name t"), 0);
  write_file(repo / "a.txt", "a");
  ASSERT_EQ(git("add a.txt"), 0);
  // The hook looks for the gate file every 20 ms and ends with status 0 once it exists, which lets
  // the commit go through.
  write_file(repo / ".git" / "hooks" / "pre-commit",
             "#!/bin/sh\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done\n");
  // git skips a hook that is not executable; the commit would then not wait and the check for a
  // pending answer would prove nothing.
  stdfs::permissions(repo / ".git" / "hooks" / "pre-commit", stdfs::perms::owner_all);

  // The callback holds `answered` by reference, so the test must not end before the answer has
  // come; `reply.get()` below sees to that.
  std::promise<Reply> answered;
  auto reply = answered.get_future();
  Call c{"git_commit", nlohmann::json{{"cwd", repo.string()}, {"message", "m"}}, Caller{}};
  // Dispatched directly, since the `call` helper would wait for the answer and the gate would not
  // be opened meanwhile. `Handled` says only that a row took the call, not that the commit
  // succeeded.
  ASSERT_EQ(dispatch_command(table_, app_, std::move(c), [&](Reply r) { answered.set_value(std::move(r)); }),
            Dispatch::Handled);
  // The caller is free while the hook waits; the answer comes once the hook lets go.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // An empty file is enough, as the hook tests only that it exists.
  write_file(gate, "");
  // Blocks until the pool job has answered. "null" is the row's success reply, so the commit
  // itself went through as well.
  EXPECT_EQ(reply.get(), Reply("null"));
}

}  // namespace
}  // namespace korvane::app
