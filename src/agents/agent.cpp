#include "agents/agent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "agents/contract.hpp"
#include "agents/toml_edit.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"

namespace korvane::agent {

namespace stdfs = std::filesystem;
namespace contract = agents::contract;

namespace {

constexpr std::string_view kSessionIdVar = contract::kSessionIdVar;

void log_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

bool is_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);  // follows links
}

// The writer below recurses once per level; the claude program's own file is a few levels deep,
// and a file far deeper (10,000 levels fit in 20 KB) would overrun the thread's stack.
constexpr std::size_t kMaxClaudeJsonDepth = 2000;

// A number the product does not touch keeps the exact text the user's file gave it: floats (and
// integers beyond 64 bits, which the reader takes as floats) are held as their source text in a
// binary value, which JSON text itself can never produce. The parser itself keeps its open
// containers on the heap; the depth is counted here to refuse what the writer could not walk.
class NumberTextKeeper : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit NumberTextKeeper(nlohmann::json& root) : json_sax_dom_parser(root, false) {}
  bool number_float(double, const std::string& text) {
    nlohmann::json::binary_t raw(std::vector<std::uint8_t>(text.begin(), text.end()));
    return json_sax_dom_parser::binary(raw);
  }
  bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxClaudeJsonDepth) return true;
    too_deep_ = true;
    return false;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

enum class ParseFailure { Invalid, TooDeep };

std::expected<nlohmann::json, ParseFailure> parse_keeping_numbers(const std::string& text) {
  nlohmann::json doc;
  NumberTextKeeper keeper(doc);
  const bool parsed = nlohmann::json::sax_parse(text, &keeper);
  if (keeper.too_deep()) return std::unexpected(ParseFailure::TooDeep);
  if (!parsed || keeper.is_errored()) return std::unexpected(ParseFailure::Invalid);
  return doc;
}

// Compact, members in ascending byte order of their keys (the order nlohmann's map keeps).
void dump_keeping_numbers(const nlohmann::json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ':';
        dump_keeping_numbers(member, out);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        dump_keeping_numbers(value[i], out);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::binary: {
      const auto& raw = value.get_binary();
      out.append(raw.begin(), raw.end());
      return;
    }
    default:
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// The file's text; a missing file reads as empty. Any other failure, and bytes that are not
// UTF-8, are errors: such a file must not be replaced by one built from nothing.
Result<std::string> read_config(const stdfs::path& path) {
  auto content = fs::read_file(path);
  if (!content) {
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(path, ec))) return std::string();
    return fail("~/.codex/config.toml を読めません: " + content.error());
  }
  if (!text::is_valid_utf8(*content)) return fail("~/.codex/config.toml が UTF-8 ではありません");
  return content;
}

Result<toml_edit::Document> load_codex_config(const stdfs::path& path) {
  auto content = read_config(path);
  if (!content) return fail(content.error());
  auto doc = toml_edit::Document::parse(std::move(*content));
  if (!doc) return fail("~/.codex/config.toml の解析に失敗: " + doc.error());
  return doc;
}

// A parent that is a value, an array or an inline table cannot take a [header] child without
// losing or breaking what the user wrote, so the step is skipped instead.
Result<void> check_parent(const toml_edit::Document& doc, const std::string& name) {
  const auto k = doc.kind({name});
  if (k == toml_edit::NodeKind::Absent || k == toml_edit::NodeKind::Table) return ok();
  return fail(fmt::format("~/.codex/config.toml の {} がテーブルではありません", name));
}

Result<void> save_codex_config(const stdfs::path& dir, const stdfs::path& file, const toml_edit::Document& doc) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail("~/.codex の作成に失敗: " + fs::os_error(ec.value()));
  if (auto w = write_atomic(file, doc.text()); !w) return fail("~/.codex/config.toml の書き込みに失敗: " + w.error());
  return ok();
}

Result<void> register_mcp(const stdfs::path& home) {
  const auto mcp = locate_korvane_mcp();
  if (!mcp) return fail("korvane-mcp の実体が見つかりません");
  const std::string command = text::lossy_utf8(mcp->native());
  const stdfs::path dir = home / ".codex";
  const stdfs::path file = dir / "config.toml";

  auto doc = load_codex_config(file);
  if (!doc) return fail(doc.error());
  const toml_edit::Path entry{"mcp_servers", "korvane"};
  const toml_edit::Path env_vars{"mcp_servers", "korvane", "env_vars"};
  if (doc->get_string({"mcp_servers", "korvane", "command"}) == command &&
      doc->array_has_string(env_vars, kSessionIdVar))
    return ok();

  if (auto r = check_parent(*doc, "mcp_servers"); !r) return r;
  auto edit = [&]() -> Result<void> {
    // An inline or dotted entry is replaced by a table with a header of its own.
    if (auto r = doc->ensure_header_table(entry); !r) return r;
    if (auto r = doc->set_raw(entry, "command", toml_edit::quote(command)); !r) return r;
    if (doc->kind({"mcp_servers", "korvane", "args"}) == toml_edit::NodeKind::Absent)
      if (auto r = doc->set_raw(entry, "args", "[]"); !r) return r;
    if (!doc->array_has_string(env_vars, kSessionIdVar)) {
      if (doc->kind(env_vars) == toml_edit::NodeKind::Absent)
        if (auto r = doc->set_raw(entry, "env_vars", "[]"); !r) return r;
      if (doc->kind(env_vars) == toml_edit::NodeKind::Array)
        if (auto r = doc->array_push_raw(entry, "env_vars", toml_edit::quote(kSessionIdVar)); !r) return r;
    }
    return ok();
  };
  if (auto r = edit(); !r) return fail("~/.codex/config.toml を編集できません: " + r.error());
  if (auto r = save_codex_config(dir, file, *doc); !r) return r;
  log_line("[agent] codex に korvane MCP を登録しました: " + text::lossy_utf8(file.native()));
  return ok();
}

Result<void> trust_folder(const stdfs::path& home, const std::string& cwd) {
  const stdfs::path dir = home / ".codex";
  const stdfs::path file = dir / "config.toml";
  auto doc = load_codex_config(file);
  if (!doc) return fail(doc.error());
  const toml_edit::Path entry{"projects", cwd};
  if (doc->get_string({"projects", cwd, "trust_level"}) == "trusted") return ok();

  if (auto r = check_parent(*doc, "projects"); !r) return r;
  auto edit = [&]() -> Result<void> {
    if (auto r = doc->ensure_header_table(entry); !r) return r;
    return doc->set_raw(entry, "trust_level", toml_edit::quote("trusted"));
  };
  if (auto r = edit(); !r) return fail("~/.codex/config.toml を編集できません: " + r.error());
  if (auto r = save_codex_config(dir, file, *doc); !r) return r;
  log_line(fmt::format("[agent] codex に {} を trusted 登録しました", cwd));
  return ok();
}

}  // namespace

std::string default_bin(agents::AgentKind kind) {
  // The contract's texts come from literals, so their data ends with a NUL.
  const char* var = nullptr;
  const char* fallback = nullptr;
  switch (kind) {
    case agents::AgentKind::Claude:
      var = contract::kClaudeBinVar.data();
      fallback = contract::kClaudeProgram.data();
      break;
    case agents::AgentKind::Codex:
      var = contract::kCodexBinVar.data();
      fallback = contract::kCodexProgram.data();
      break;
  }
  if (const char* v = std::getenv(var); v && text::is_valid_utf8(v)) return v;
  return fallback;
}

Result<void> write_atomic(const stdfs::path& target, std::string_view bytes) {
  return fs::replace_user_file(target, bytes);
}

void remove_config_leftovers() {
  const stdfs::path home = fs::home_dir();
  if (home.empty()) return;
  // Older builds left their temporaries under these fixed names, beside the link itself.
  fs::remove_user_file_leftovers(home / ".claude.json", {home / ".claude.json.korvane.tmp"});
  fs::remove_user_file_leftovers(home / ".codex" / "config.toml", {home / ".codex" / "config.toml.korvane-tmp"});
  const stdfs::path rules = home / ".claude" / "CLAUDE.md";
  fs::remove_user_file_leftovers(rules, {fs::link_target(rules).parent_path() / "CLAUDE.md.korvane-tmp"});
}

std::optional<stdfs::path> locate_korvane_mcp() {
  std::error_code ec;
  const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const stdfs::path beside = self.parent_path() / "korvane-mcp";
    if (is_file(beside)) return beside;
  }
  if (const stdfs::path home = fs::home_dir(); !home.empty()) {
    if (auto content = fs::read_file(home / ".claude.json")) {
      const auto doc = nlohmann::json::parse(*content, nullptr, false);
      if (doc.is_object()) {
        const auto servers = doc.find("mcpServers");
        if (servers != doc.end() && servers->is_object()) {
          const auto korvane = servers->find("korvane");
          if (korvane != servers->end() && korvane->is_object()) {
            const auto command = korvane->find("command");
            if (command != korvane->end() && command->is_string() && is_file(command->get<std::string>()))
              return stdfs::path(command->get<std::string>());
          }
        }
      }
    }
  }
  if (auto found = proc::which("korvane-mcp")) return stdfs::path(*found);
  return std::nullopt;
}

void prepare(agents::AgentKind kind, const std::string& cwd) {
  switch (kind) {
    case agents::AgentKind::Claude:
      return;
    case agents::AgentKind::Codex:
      break;
  }
  const stdfs::path home = fs::home_dir();
  if (home.empty()) {
    log_line("[agent] codex MCP 登録をスキップ: HOME が取れません");
    log_line("[agent] codex trust 登録をスキップ: HOME が取れません");
    return;
  }
  if (auto r = register_mcp(home); !r) log_line("[agent] codex MCP 登録をスキップ: " + r.error());
  if (auto r = trust_folder(home, cwd); !r) log_line("[agent] codex trust 登録をスキップ: " + r.error());
}

void seed_claude_trust(const std::string& cwd) {
  const stdfs::path home = fs::home_dir();
  if (home.empty()) return;
  auto content = fs::read_file(home / ".claude.json");
  if (!content || !text::is_valid_utf8(*content)) return;
  auto parsed = parse_keeping_numbers(*content);
  if (!parsed && parsed.error() == ParseFailure::TooDeep)
    log_line(fmt::format("[agent] claude trust 登録をスキップ: ~/.claude.json の入れ子が {} 段を超えています",
                         kMaxClaudeJsonDepth));
  if (!parsed || !parsed->is_object()) return;
  auto& doc = *parsed;
  // A member that is present but not an object (null included) is the user's or the claude
  // program's own; only a missing one is added.
  if (const auto it = doc.find("projects"); it == doc.end()) doc["projects"] = nlohmann::json::object();
  auto& projects = doc["projects"];
  if (!projects.is_object()) return;
  if (const auto it = projects.find(cwd); it == projects.end()) projects[cwd] = nlohmann::json::object();
  auto& entry = projects[cwd];
  if (!entry.is_object()) return;
  if (const auto flag = entry.find("hasTrustDialogAccepted"); flag != entry.end() && *flag == true) return;
  entry["hasTrustDialogAccepted"] = true;
  if (!entry.contains("allowedTools")) entry["allowedTools"] = nlohmann::json::array();
  if (!entry.contains("projectOnboardingSeenCount")) entry["projectOnboardingSeenCount"] = 0;
  std::string out;
  dump_keeping_numbers(doc, out);
  // Errors are ignored: the seeding only spares the user a question.
  (void)fs::replace_user_file(home / ".claude.json", out);
}

}  // namespace korvane::agent
