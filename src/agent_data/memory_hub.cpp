/*
 * Reads Markdown memory files below ~/.claude into one tree, renders that tree as JSON or as
 * HUB.md, and keeps the small files beside it: tab pages, the rules text and the onboarding flag.
 * A listing runs from scan through scan_dir to read_entry, which drops a file it cannot parse
 * instead of failing the whole scan. build feeds the tree to hub_text and writes the result.
 * Nothing is cached between calls, so the files on disk are the only state. Failures travel up as
 * Result text, with the layer that knows the step adding its prefix.
 */
#include "agent_data/memory_hub.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace korvane::memory_hub {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

stdfs::path claude_dir(const stdfs::path& home) { return home / ".claude"; }
stdfs::path hub_dir(const stdfs::path& home) { return home / ".claude" / "memory-hub"; }

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

/// Reads a whole file as UTF-8 text; the error is the description alone.
Result<std::string> read_text(const stdfs::path& p) {
  auto bytes = fs::read_file(p);
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) return fail(std::string(kNotUtf8));
  return bytes;
}

// Milliseconds since the epoch, with times before 1970 clamped to 0. For example 1234 s and
// 567000000 ns give 1234567.
std::int64_t mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

/// Creates a folder with its parents. Error: "mkdir: …".
Result<void> make_dirs(const stdfs::path& dir) {
  // The error_code overload reports failure without throwing. A folder that already exists is no
  // error, so callers can run this before each write.
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail("mkdir: " + fs::os_error(ec.value()));
  return ok();
}

/// Writes a file directly, creating or truncating it. Error: the description alone.
Result<void> write_plain(const stdfs::path& p, std::string_view bytes) {
  // The mode 0644 counts only when the file is created (less the umask); an existing file keeps
  // its own.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fs::os_error(errno));
  if (auto written = send_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  // Some filesystems report a delayed write error only at close, so its result is part of the
  // write's result.
  if (::close(fd) != 0) return fail(fs::os_error(errno));
  return ok();
}

// stat follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool stat_ok(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Without the separator the whole string comes back; a trailing separator gives an empty string,
// so "/x/y/" cut at '/' yields "".
std::string after_last(std::string_view s, char sep) {
  const auto at = s.rfind(sep);
  return std::string(at == std::string_view::npos ? s : s.substr(at + 1));
}

// Collects the [[slug]] targets in the order they first appear, trimmed and without duplicates:
// "[[b]] [[ b ]] [[c]]" gives b, c.
std::vector<std::string> body_links(std::string_view body) {
  std::vector<std::string> links;
  std::size_t i = 0;
  while (i + 1 < body.size()) {
    if (body[i] == '[' && body[i + 1] == '[') {
      // The nearest "]]" ends the link, so an extra opening bracket stays in the slug: "[[[x]]"
      // gives "[x".
      const auto close = body.find("]]", i + 2);
      if (close == std::string_view::npos) {
        ++i;
        continue;
      }
      std::string slug = trimmed(body.substr(i + 2, close - i - 2));
      if (!slug.empty() && std::find(links.begin(), links.end(), slug) == links.end()) links.push_back(std::move(slug));
      i = close + 2;
      continue;
    }
    ++i;
  }
  return links;
}

// Turns one file into an entry. nullopt means "not a memory file" and carries no reason, because
// scan_dir simply moves on to the next name.
std::optional<MemoryEntry> read_entry(const stdfs::path& dir, const std::string& file_name) {
  // The comparison is case-sensitive: MEMORY.md is left out while memory.md is an ordinary entry.
  if (file_name.size() < 3 || !file_name.ends_with(".md") || file_name == "MEMORY.md") return std::nullopt;
  // The file name can become e.name, which ends up in JSON, and nlohmann's dump throws by default
  // on invalid UTF-8.
  if (!text::is_valid_utf8(file_name)) return std::nullopt;
  const stdfs::path full = dir / file_name;
  struct stat st {};
  // stat follows links, so a link to a regular file is an entry and carries its target's time; a
  // folder called x.md is not one.
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto content = read_text(full);
  if (!content || !content->starts_with("---")) return std::nullopt;
  // The search starts on the line feed right after the opening dashes, so an empty front matter
  // ("---\n---") is found too.
  const auto close = content->find("\n---", 3);
  if (close == std::string::npos) return std::nullopt;
  // Both parts are views into content, which therefore has to stay alive and unchanged until the
  // fields are copied out.
  const std::string_view text_view(*content);
  const std::string_view front = text_view.substr(3, close - 3);
  const std::string_view body = text_view.substr(close + 4);

  MemoryEntry e;
  if (auto name = front_val(front, "name")) {
    e.name = std::move(*name);
  } else {
    // The suffix is stripped as often as it occurs: "ok.md.md" becomes "ok".
    std::string_view n(file_name);
    while (n.ends_with(".md")) n.remove_suffix(3);
    e.name = std::string(n);
  }
  const std::string d = trimmed(front_val(front, "description").value_or(""));
  // A tag needs both brackets at the start of the description. In "[rule] short answers" the
  // closing one is at 5, which leaves the tag "rule" and the description "short answers"; "[open"
  // has none and stays a plain description.
  const auto bracket = d.size() > 1 && d[0] == '[' ? d.find(']', 1) : std::string::npos;
  if (bracket != std::string::npos) {
    e.tag = trimmed(std::string_view(d).substr(1, bracket - 1));
    e.description = trimmed(std::string_view(d).substr(bracket + 1));
  } else {
    e.description = d;
  }
  e.type_ = front_val(front, "type").value_or("note");
  e.links = body_links(body);
  e.path = path_text(full);
  e.updated_ms = mtime_of(st);
  return e;
}

void sort_newest_first(std::vector<MemoryEntry>& entries) {
  // The stable sort keeps entries with equal times in the order they came in, which scan relies on
  // when it joins two folders.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MemoryEntry& a, const MemoryEntry& b) { return a.updated_ms > b.updated_ms; });
}

/// The working folder recorded in a transcript's first lines, if one decides.
std::optional<std::string> transcript_cwd(const stdfs::path& file) {
  // The "e" flag sets close-on-exec, and the deleter closes the stream on each return below.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "re"), &std::fclose);
  if (!f) return std::nullopt;
  // getline allocates this buffer and grows it as needed. It is shared by all rounds of the loop
  // and freed once after it.
  char* line = nullptr;
  std::size_t cap = 0;
  std::optional<std::string> found;
  for (int n = 0; n < kLabelLines && !found; ++n) {
    const ssize_t got = ::getline(&line, &cap, f.get());
    if (got < 0) break;
    std::string_view l(line, static_cast<std::size_t>(got));
    if (l.ends_with('\n')) l.remove_suffix(1);
    if (l.ends_with('\r')) l.remove_suffix(1);
    // Invalid UTF-8 ends the search in this file instead of passing over the one line.
    if (!text::is_valid_utf8(l)) break;
    // Only lines that mention the member can decide: the rest need no parse.
    if (l.find("\"cwd\"") == std::string_view::npos) continue;
    // With false as the third argument a malformed line gives a discarded value instead of an
    // exception.
    auto v = nlohmann::json::parse(l, nullptr, false);
    if (v.is_discarded() || !v.is_object()) continue;
    const nlohmann::json* cwd = nullptr;
    // A top-level member hides the payload's even when it is no string:
    // {"cwd":5,"payload":{"cwd":"/no"}} decides nothing and the next line is tried.
    if (auto it = v.find("cwd"); it != v.end()) {
      cwd = &*it;
    } else if (auto p = v.find("payload"); p != v.end() && p->is_object()) {
      if (auto c = p->find("cwd"); c != p->end()) cwd = &*c;
    }
    if (cwd && cwd->is_string()) found = cwd->get<std::string>();
  }
  std::free(line);
  return found;
}

// Takes label and path from the first transcript, in directory order, that yields a folder. That
// order is unspecified, so with several differing transcripts any one of them may decide.
void project_label(const stdfs::path& project, const std::string& folder_name, MemoryGroup& group) {
  std::error_code ec;
  stdfs::directory_iterator it(project, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".jsonl") continue;
    if (auto cwd = transcript_cwd(it->path())) {
      group.label = after_last(*cwd, '/');
      group.path = *cwd;
      return;
    }
  }
  // Reached also when the folder cannot be listed. "-Users-me-src-myapp" gives the label "myapp",
  // and path then holds the folder's name, not a real location.
  group.label = after_last(folder_name, '-');
  group.path = folder_name;
}

}  // namespace

std::string path_text(const stdfs::path& p) { return text::lossy_utf8(p.native()); }

// The first line with this key and a non-empty value wins. Indentation is ignored, so "  type:
// person" nested under another key is found as well.
std::optional<std::string> front_val(std::string_view front, std::string_view key) {
  std::size_t start = 0;
  while (start <= front.size()) {
    auto nl = front.find('\n', start);
    std::string_view line = front.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // One past the end stops the loop after the last line; start equal to the size is still valid
    // and yields an empty line.
    start = nl == std::string_view::npos ? front.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (!line.starts_with(key)) continue;
    // A matching prefix is not enough, a colon has to follow: "names: x" does not answer for
    // "name", while "name : x" does.
    std::string_view rest = text::trim_start(line.substr(key.size()));
    if (!rest.starts_with(':')) continue;
    // Double quotes go before single ones, so "'both'" wrapped in double quotes loses both layers,
    // while double quotes inside single ones remain.
    std::string_view v = text::trim(rest.substr(1));
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
    while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
    v = text::trim(v);
    // An empty value does not end the search: "name:\nname: real" gives "real".
    if (v.empty()) continue;
    return std::string(v);
  }
  return std::nullopt;
}

std::vector<MemoryEntry> scan_dir(const stdfs::path& dir) {
  std::vector<MemoryEntry> entries;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  // A folder that cannot be opened sets ec and skips the loop; an error part way ends the listing
  // and keeps the entries gathered so far.
  for (; !ec && it != end; it.increment(ec)) {
    if (auto e = read_entry(dir, it->path().filename().native())) entries.push_back(std::move(*e));
  }
  sort_newest_first(entries);
  return entries;
}

Result<MemoryTree> scan(const stdfs::path& home) {
  // The one failure of a scan. Missing folders below home just contribute nothing.
  if (home.empty()) return fail("no home dir");
  MemoryTree tree;
  const stdfs::path claude = claude_dir(home);
  tree.global.key = "global";
  tree.global.label = std::string(kGlobalLabel);
  // The group's path names dev-memory alone, although its entries come from two folders.
  tree.global.path = path_text(claude / "dev-memory");
  tree.global.entries = scan_dir(claude / "dev-memory");
  auto more = scan_dir(claude / "memory-hub" / "global");
  tree.global.entries.insert(tree.global.entries.end(), std::make_move_iterator(more.begin()),
                             std::make_move_iterator(more.end()));
  // Each list is sorted on its own, so the joined one needs sorting again before front() can stand
  // for the newest entry.
  sort_newest_first(tree.global.entries);
  tree.global.last_ms = tree.global.entries.empty() ? 0 : tree.global.entries.front().updated_ms;

  std::error_code ec;
  stdfs::directory_iterator it(claude / "projects", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const stdfs::path memory = it->path() / "memory";
    // A separate error code keeps a failed check on one project from ending the outer loop, which
    // stops on ec.
    std::error_code dir_ec;
    if (!stdfs::is_directory(memory, dir_ec)) continue;
    auto entries = scan_dir(memory);
    // Projects without entries form no group, and the front() below needs at least one.
    if (entries.empty()) continue;
    const std::string name = it->path().filename().native();
    MemoryGroup group;
    // The key is the exact folder name or empty, never a repaired one; only the label and path may
    // hold replacement characters.
    group.key = text::is_valid_utf8(name) ? name : std::string();
    project_label(it->path(), text::lossy_utf8(name), group);
    // Has to be read before the entries are moved into the group.
    group.last_ms = entries.front().updated_ms;
    group.entries = std::move(entries);
    tree.projects.push_back(std::move(group));
  }
  std::stable_sort(tree.projects.begin(), tree.projects.end(),
                   [](const MemoryGroup& a, const MemoryGroup& b) { return a.last_ms > b.last_ms; });
  tree.total = tree.global.entries.size();
  for (const auto& g : tree.projects) tree.total += g.entries.size();
  tree.project_count = tree.projects.size();
  return tree;
}

// ordered_json keeps insertion order, so the order of these statements is the order of the members
// in the output.
nlohmann::ordered_json to_json(const MemoryEntry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  j["description"] = e.description;
  j["type_"] = e.type_;
  j["tag"] = e.tag;
  j["links"] = e.links;
  j["path"] = e.path;
  j["updated_ms"] = e.updated_ms;
  return j;
}

nlohmann::ordered_json to_json(const MemoryGroup& g) {
  nlohmann::ordered_json j;
  j["key"] = g.key;
  j["label"] = g.label;
  j["path"] = g.path;
  // ordered_json stores its members in a vector, so adding another key may move them. This
  // reference must be finished with before last_ms is set.
  auto& entries = j["entries"] = nlohmann::ordered_json::array();
  for (const auto& e : g.entries) entries.push_back(to_json(e));
  j["last_ms"] = g.last_ms;
  return j;
}

nlohmann::ordered_json to_json(const MemoryTree& t) {
  nlohmann::ordered_json j;
  j["global"] = to_json(t.global);
  // As in the group above, the array is filled before the next key can invalidate the reference.
  auto& projects = j["projects"] = nlohmann::ordered_json::array();
  for (const auto& g : t.projects) projects.push_back(to_json(g));
  j["total"] = t.total;
  j["project_count"] = t.project_count;
  return j;
}

// Lays out the index: shared entries show tag, description and file path, while project entries
// show name and description under a heading with the project's path.
std::string hub_text(const MemoryTree& tree) {
  std::string out;
  out += "# Memory Hub — 横断レジストリ\n\n";
  out += "> Claude Code の記憶を全プロジェクト横断で俯瞰する目次。korvane が自動生成。\n";
  out += "> 本文はここに書かない。各記憶の実体は path のファイル。\n\n";
  out += fmt::format("記憶 {} 件 / プロジェクト {} 個 / 共有 {} 件\n\n", tree.total, tree.project_count,
                     tree.global.entries.size());
  out += "## 共有 (global) — どのフォルダでも効く\n\n";
  for (const auto& e : tree.global.entries) {
    // The space belongs to the tag, so an untagged entry shows no gap.
    const std::string tag = e.tag.empty() ? std::string() : fmt::format("[{}] ", e.tag);
    out += fmt::format("- **{}** — {}{}\n", e.name, tag, e.description);
    out += fmt::format("  `{}`\n", e.path);
  }
  out += "\n## プロジェクト別\n\n";
  for (const auto& g : tree.projects) {
    out += fmt::format("### {} ({} 件)\n", g.label, g.entries.size());
    out += fmt::format("`{}`\n\n", g.path);
    for (const auto& e : g.entries) out += fmt::format("- **{}** — {}\n", e.name, e.description);
    out += "\n";
  }
  return out;
}

// The markers enclose the text so that rules_apply can find the section again and cut it out.
// Changing either marker would orphan sections already written.
std::string rules_section() {
  return std::string(kRulesStart) +
         "\n## 記憶の自動運用 (korvane)\n"
         "どのディレクトリでも作業中、`~/.claude/memory-hub/RULES.md` の運用ルールに従い、**指示されなくても**"
         "該当する学びを記憶に保存する。「覚えない」に該当するものは保存しない。判断に迷うものだけ確認する。\n" +
         std::string(kRulesEnd) + "\n";
}

std::string_view default_rules() {
  // The view refers to static storage, so callers may keep it.
  static constexpr std::string_view text =
      "# 記憶の運用ルール (auto-save policy)\n"
      "\n"
      "このファイルは「何を自動で覚えるか」を決める。korvane を入れた全セッションが\n"
      "起動時にこれを読み、**指示されなくても**該当する学びを記憶に保存する。\n"
      "\n"
      "## 自動で覚える (指示不要)\n"
      "- ユーザーの好み・こだわり・作業の進め方 (feedback)\n"
      "- 確定した方針・設計判断とその理由 (project)\n"
      "- ハマった罠・非自明な原因と回避策 (project / reference)\n"
      "- 外部リソースの場所 (URL / ID / ダッシュボード) (reference)\n"
      "- 人物: 役割・呼び方・関係。本人が話した事実のみ (person)\n"
      "\n"
      "## 確認してから覚える\n"
      "- 個人の機微・第三者に関する推測\n"
      "- まだ揺れている・一時的な判断\n"
      "\n"
      "## 覚えない\n"
      "- コード構造・git 履歴など、コードを見れば分かること\n"
      "- 秘密情報 (トークン・パスワード・鍵)\n"
      "- そのセッションでしか意味のない作業ログ\n"
      "\n"
      "## 粒度\n"
      "- 1 ファイル 1 事実。既存と重複させず、古くなったら更新 / 削除。\n"
      "- ~/dev 配下なら共有ストア、それ以外はそのプロジェクトの memory へ。\n";
  return text;
}

Result<void> write_atomic(const stdfs::path& target, std::string_view bytes) {
  // A link (dotfiles kept elsewhere) stays a link: the file it leads to is what gets replaced.
  auto written = fs::replace_user_file_steps(target, bytes);
  if (written) return ok();
  const fs::ReplaceFailure& failure = written.error();
  // A rename failure keeps its own text, so callers see two distinct prefixes.
  if (failure.step == fs::ReplaceStep::Rename) return fail(failure.text());
  // Every step before the rename is the temporary file's, as the memory commands report it.
  return fail("write tmp: " + failure.reason);
}

Result<std::string> build(const stdfs::path& home) {
  if (home.empty()) return fail("no home dir");
  // Creating the global folder also creates its parent, which HUB.md needs below.
  if (auto m = make_dirs(hub_dir(home) / "global"); !m) return fail(m.error());
  auto tree = scan(home);
  if (!tree) return fail(tree.error());
  const stdfs::path hub = hub_dir(home) / "HUB.md";
  // The index is replaced in full on each build, so edits made by hand do not last.
  if (auto w = write_plain(hub, hub_text(*tree)); !w) return fail("write: " + w.error());
  return path_text(hub);
}

Result<std::string> read(const stdfs::path& home, std::string_view path) {
  if (home.empty()) return fail("no home dir");
  std::error_code ec;
  // Links and ".." are resolved on both sides, so the comparison below works on real locations.
  // Should ~/.claude itself not resolve, its plain path is used.
  stdfs::path root = stdfs::canonical(claude_dir(home), ec);
  if (ec) root = claude_dir(home);
  const stdfs::path resolved = stdfs::canonical(stdfs::path(std::string(path)), ec);
  if (ec) return fail("not found: " + fs::os_error(ec.value()));
  // Compares whole path components, not characters: ".claude-other" does not count as ".claude".
  // The path is inside only when the root is used up entirely.
  const auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (r != root.end()) return fail("~/.claude の外は読めません");
  auto content = read_text(resolved);
  if (!content) return fail("read: " + content.error());
  return content;
}

// The id is checked before the home folder and before anything is created, so a refused id leaves
// no trace on disk. The permitted characters exclude '.' and '/', which keeps the id a single file
// name. The limit of 64 counts bytes.
Result<stdfs::path> tab_path(const stdfs::path& home, std::string_view id) {
  if (id.empty() || id.size() > 64) return fail("タブidが不正です");
  for (const char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return fail("タブidに使えない文字が含まれています");
  }
  if (home.empty()) return fail("no home dir");
  const stdfs::path tabs = hub_dir(home) / "tabs";
  if (auto m = make_dirs(tabs); !m) return fail(m.error());
  return tabs / (std::string(id) + ".html");
}

Result<std::string> tab_read(const stdfs::path& home, std::string_view id) {
  auto p = tab_path(home, id);
  if (!p) return fail(p.error());
  // A page that was never written reads as empty text, not as an error.
  if (!stat_ok(*p)) return std::string();
  auto content = read_text(*p);
  if (!content) return fail("read: " + content.error());
  return content;
}

Result<std::string> tab_write(const stdfs::path& home, std::string_view id, std::string_view html) {
  auto p = tab_path(home, id);
  if (!p) return fail(p.error());
  if (auto w = write_plain(*p, html); !w) return fail("write: " + w.error());
  return path_text(*p);
}

Result<void> tab_delete(const stdfs::path& home, std::string_view id) {
  auto p = tab_path(home, id);
  if (!p) return fail(p.error());
  struct stat st {};
  // lstat looks at the link itself, so a dangling one is still removed. An absent page counts as
  // deleted, which makes repeated calls succeed.
  if (::lstat(p->c_str(), &st) != 0) return ok();
  if (::unlink(p->c_str()) != 0) return fail("remove: " + fs::os_error(errno));
  return ok();
}

Result<std::string> rules_read(const stdfs::path& home) {
  if (home.empty()) return fail("no home");
  const stdfs::path rules = hub_dir(home) / "RULES.md";
  // The first read seeds the file with the default text. One that exists is left alone, even when
  // empty.
  if (!stat_ok(rules)) {
    if (auto m = make_dirs(hub_dir(home)); !m) return fail(m.error());
    if (auto w = write_atomic(rules, default_rules()); !w) return fail(w.error());
  }
  auto content = read_text(rules);
  if (!content) return fail("read: " + content.error());
  return content;
}

Result<void> rules_write(const stdfs::path& home, std::string_view content) {
  if (home.empty()) return fail("no home");
  if (auto m = make_dirs(hub_dir(home)); !m) return fail(m.error());
  return write_atomic(hub_dir(home) / "RULES.md", content);
}

// Cuts an existing section first and then, when enabling, appends a fresh one, so enabling twice
// still leaves one section.
Result<bool> rules_apply(const stdfs::path& home, bool enable) {
  if (home.empty()) return fail("no home");
  const stdfs::path claude_md = claude_dir(home) / "CLAUDE.md";
  // Only a missing file starts from nothing: a file that cannot be read is the user's and is
  // left as it stands.
  std::string text;
  if (auto content = read_text(claude_md)) {
    text = std::move(*content);
  } else {
    struct stat st {};
    // errno means something only after stat has failed, and && keeps that order. Other errors,
    // such as denied access, do not count as missing.
    const bool missing = ::stat(claude_md.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    if (!missing) return fail("read: " + content.error());
  }
  const auto start = text.find(kRulesStart);
  const auto end = text.find(kRulesEnd);
  // With a marker absent or the two reversed nothing is cut.
  if (start != std::string::npos && end != std::string::npos && start <= end) {
    // The line feed after the end marker stays, and only the end of the joined text is tidied:
    // "top", an empty line, the section and "bottom" leave two empty lines between top and bottom.
    std::string joined = text.substr(0, start) + text.substr(end + kRulesEnd.size());
    text = std::string(text::trim_end(joined)) + "\n";
  }
  // Seeding RULES.md first gives the section something to point to, and creates ~/.claude when it
  // is missing. Its result is dropped, so a failure there does not stop the switch.
  if (enable) {
    (void)rules_read(home);
    // Ends an unfinished last line, then adds an empty one: "# mine" becomes "# mine\n\n" plus the
    // section.
    if (text.empty() || text.back() != '\n') text += '\n';
    text += '\n';
    text += rules_section();
  }
  if (auto w = write_atomic(claude_md, text); !w) return fail(w.error());
  return enable;
}

Result<bool> rules_status(const stdfs::path& home) {
  if (home.empty()) return fail("no home");
  auto content = read_text(claude_dir(home) / "CLAUDE.md");
  // A missing or unreadable file reads as off, not as an error.
  if (!content) return false;
  return content->find(kRulesStart) != std::string::npos;
}

bool onboarded(const stdfs::path& home) {
  // Without a home folder there is nowhere to keep the flag, so the answer is yes.
  if (home.empty()) return true;
  // The file's presence decides; its content is not looked at.
  return stat_ok(hub_dir(home) / ".onboarded");
}

Result<void> mark_onboarded(const stdfs::path& home) {
  if (home.empty()) return fail("no home");
  if (auto m = make_dirs(hub_dir(home)); !m) return fail(m.error());
  if (auto w = write_plain(hub_dir(home) / ".onboarded", "1"); !w) return fail("write: " + w.error());
  return ok();
}

}  // namespace korvane::memory_hub
