#include "commands/git.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/proc.hpp"
#include "base/text.hpp"

namespace korvane::commands {

namespace {

// A hook or a credential prompt that never ends must not hold the command for ever: the child
// (with its process group) is killed at the limit and the action fails with what it printed.
constexpr std::chrono::seconds kGitLimit{120};

Result<proc::RunOutput> run_git(const std::string& git, const std::string& cwd, std::vector<std::string> args) {
  proc::RunRequest spec;
  spec.timeout = kGitLimit;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(git);
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.cwd = cwd;
  return proc::run(spec);
}

// A query whose every failure only means "no answer".
std::optional<std::string> git_out(const std::string& git, const std::string& cwd, std::vector<std::string> args) {
  auto run = run_git(git, cwd, std::move(args));
  if (!run || !run->success()) return std::nullopt;
  return std::string(text::trim(text::lossy_utf8(run->out)));
}

std::string trimmed_stderr(const proc::RunOutput& run) { return std::string(text::trim(text::lossy_utf8(run.err))); }

// An action whose failure carries git's own words to the user.
Result<void> git_run(const std::string& cwd, std::vector<std::string> args, std::string_view start_failure) {
  const auto git = proc::which("git");
  if (!git) return fail("git が見つかりません");
  const std::string args_verb = args.empty() ? std::string() : args.front();
  auto run = run_git(*git, cwd, std::move(args));
  if (!run) return fail(std::string(start_failure) + run.error());
  if (run->timed_out) return fail(fmt::format("git {} timed out after {} s", args_verb, kGitLimit.count()));
  if (!run->success()) return fail(trimmed_stderr(*run));
  return ok();
}

std::vector<std::string> with_paths(std::vector<std::string> head, const std::vector<std::string>& paths) {
  head.push_back("--");
  head.insert(head.end(), paths.begin(), paths.end());
  return head;
}

}  // namespace

nlohmann::ordered_json to_json(const GitInfo& info) {
  nlohmann::ordered_json j;
  j["branch"] = info.branch;
  j["dirty"] = info.dirty;
  j["detached"] = info.detached;
  j["branches"] = info.branches;
  return j;
}

nlohmann::ordered_json to_json(const GitFile& file) {
  nlohmann::ordered_json j;
  j["path"] = file.path;
  j["x"] = file.x;
  j["y"] = file.y;
  j["staged"] = file.staged;
  j["untracked"] = file.untracked;
  if (!file.exact.empty()) j["exact"] = file.exact;
  return j;
}

std::optional<GitInfo> git_info(const std::string& cwd) {
  if (cwd.empty()) return std::nullopt;
  const auto git = proc::which("git");
  if (!git) return std::nullopt;
  if (git_out(*git, cwd, {"rev-parse", "--is-inside-work-tree"}) != "true") return std::nullopt;

  GitInfo info;
  const auto head = git_out(*git, cwd, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (head && !head->empty() && *head != "HEAD") {
    info.branch = *head;
  } else {
    info.detached = true;
    const auto short_id = git_out(*git, cwd, {"rev-parse", "--short", "HEAD"});
    info.branch = short_id && !short_id->empty() ? *short_id : "detached";
  }
  const auto status = git_out(*git, cwd, {"status", "--porcelain"});
  info.dirty = status && !status->empty();
  if (const auto listing = git_out(*git, cwd, {"branch", "--format=%(refname:short)"})) {
    std::string_view rest = *listing;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      line = text::trim(line);
      // In a detached state git lists "(HEAD detached at 1a2b3c4)" among the branches. No branch
      // name can hold a blank, so such a line is no branch the panel could check out.
      if (!line.empty() && line.find(' ') == std::string_view::npos) info.branches.emplace_back(line);
    }
  }
  return info;
}

std::vector<GitFile> parse_porcelain_status(const std::string& output) {
  std::vector<GitFile> rows;
  std::string_view rest = output;
  while (true) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // Lines of three bytes or fewer hold no path (and the empty piece after the last line feed).
    if (line.size() >= 4) {
      GitFile row;
      // Each status byte becomes the character of that code point, so git's ASCII letters stay
      // themselves and a stray high byte still gives valid text.
      text::append_utf8(row.x, static_cast<unsigned char>(line[0]));
      text::append_utf8(row.y, static_cast<unsigned char>(line[1]));
      const std::string_view path = line.substr(3);
      const auto arrow = path.find(" -> ");
      row.path = text::lossy_utf8(arrow == std::string_view::npos ? path : path.substr(arrow + 4));
      row.staged = line[0] != '?' && line[0] != ' ';
      row.untracked = line[0] == '?' && line[1] == '?';
      rows.push_back(std::move(row));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return rows;
}

std::vector<GitFile> parse_porcelain_z(const std::string& output) {
  std::vector<GitFile> rows;
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (record.size() < 4) continue;
    GitFile row;
    text::append_utf8(row.x, static_cast<unsigned char>(record[0]));
    text::append_utf8(row.y, static_cast<unsigned char>(record[1]));
    // The path stands as it is on disk: no quoting, so it can be handed back to git as one argument.
    const std::string_view path = record.substr(3);
    row.path = text::lossy_utf8(path);
    if (!text::is_valid_utf8(path)) row.exact = text::exact_form(path);
    row.staged = record[0] != '?' && record[0] != ' ';
    row.untracked = record[0] == '?' && record[1] == '?';
    // A rename or copy is followed by its source path, which names no file of the list.
    if (record[0] == 'R' || record[0] == 'C') {
      const auto skip = rest.find('\0');
      rest.remove_prefix(skip == std::string_view::npos ? rest.size() : skip + 1);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<GitFile>> git_status_files(const std::string& cwd) {
  if (cwd.empty()) return std::vector<GitFile>{};
  const auto git = proc::which("git");
  if (!git) return fail("git が見つかりません");
  // Every untracked file on its own row (the view draws folders itself), paths unquoted.
  auto run = run_git(*git, cwd, {"status", "--porcelain", "-z", "--untracked-files=all"});
  if (!run) return fail("git status 失敗: " + run.error());
  if (!run->success()) return std::vector<GitFile>{};
  return parse_porcelain_z(run->out);
}

Result<void> git_checkout(const std::string& cwd, const std::string& branch) {
  // A branch starting with "-" would be read by git as an option.
  if (cwd.empty() || branch.empty() || branch.starts_with('-')) return fail("invalid argument");
  return git_run(cwd, {"checkout", branch}, "git checkout 実行に失敗: ");
}

Result<void> git_add(const std::string& cwd, const std::vector<std::string>& paths) {
  if (cwd.empty()) return fail("invalid cwd");
  if (paths.empty()) return git_run(cwd, {"add", "-A"}, "git 実行に失敗: ");
  return git_run(cwd, with_paths({"add"}, paths), "git 実行に失敗: ");
}

Result<void> git_reset(const std::string& cwd, const std::vector<std::string>& paths) {
  if (cwd.empty()) return fail("invalid cwd");
  if (paths.empty()) return git_run(cwd, {"reset", "-q", "HEAD"}, "git 実行に失敗: ");
  return git_run(cwd, with_paths({"reset", "-q", "HEAD"}, paths), "git 実行に失敗: ");
}

Result<void> git_commit(const std::string& cwd, const std::string& message) {
  if (cwd.empty() || text::trim(text::lossy_utf8(message)).empty()) return fail("コミットメッセージが空です");
  return git_run(cwd, {"commit", "-m", message}, "git 実行に失敗: ");
}

}  // namespace korvane::commands
