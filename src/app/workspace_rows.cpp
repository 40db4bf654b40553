// Rows of the file, git, plugin workspace and MCP registration commands: each reads its keys in
// the table's order and hands the decoded values to its body in `commands`.
#include <exception>

#include "app/startup.hpp"
#include "app/workspace_rows.hpp"
#include "base/text.hpp"
#include "commands/files.hpp"
#include "commands/git.hpp"
#include "commands/mcp_register.hpp"
#include "commands/mobile_setup.hpp"
#include "commands/notes.hpp"
#include "commands/plugins.hpp"
#include "commands/window.hpp"

namespace korvane::app {

namespace {

using nlohmann::ordered_json;

// Records keep their declared key order, so they are written from ordered values.
std::string ordered_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Reply nothing(const Result<void>& r) {
  if (!r) return std::unexpected(r.error());
  return json_null();
}

Reply text(const Result<std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json_string(*r);
}

Reply boolean(const Result<bool>& r) {
  if (!r) return std::unexpected(r.error());
  return *r ? "true" : "false";
}

Reply texts(const Result<std::vector<std::string>>& r) {
  if (!r) return std::unexpected(r.error());
  return json_text(nlohmann::json(*r));
}

template <class T>
Reply records(const Result<std::vector<T>>& r) {
  if (!r) return std::unexpected(r.error());
  ordered_json list = ordered_json::array();
  for (const auto& item : *r) list.push_back(commands::to_json(item));
  return ordered_text(list);
}

// A pooled job that ends without a result (it threw) is answered with the file commands' own text.
Reply pooled(const std::function<Reply()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("join error: ") + e.what());
  }
}

// Names that are not UTF-8 come back from the interface in their byte-exact form beside the
// display text, which has lost their bytes: the exact form wins when it is there.
Result<std::string> exact_bytes(const nlohmann::json& v) {
  auto t = decode::text(v);
  if (!t) return t;
  auto bytes = text::from_exact_form(*t);
  if (!bytes) return fail("not a byte-exact path");
  return std::move(*bytes);
}

Result<std::vector<std::string>> exact_bytes_list(const nlohmann::json& v) {
  auto list = decode::text_list(v);
  if (!list) return list;
  for (auto& item : *list) {
    auto bytes = text::from_exact_form(item);
    if (!bytes) return fail("not a byte-exact path");
    item = std::move(*bytes);
  }
  return list;
}

Result<std::string> exact_path(const Args& a) {
  auto exact = a.optional_value<std::string>("exact", exact_bytes);
  if (!exact) return std::unexpected(exact.error());
  if (*exact) return std::move(**exact);
  return a.text("path");
}

Result<std::vector<std::string>> exact_paths(const Args& a) {
  auto exact = a.optional_value<std::vector<std::string>>("exactPaths", exact_bytes_list);
  if (!exact) return std::unexpected(exact.error());
  auto paths = a.text_list("paths");
  if (!paths || !*exact) return paths;
  if ((*exact)->size() != paths->size()) return std::unexpected(a.refusal("exactPaths", "not one for each of `paths`"));
  return std::move(**exact);
}

// A path the page names, with its byte-exact form when it has one (which wins).
const std::vector<DeclaredKey> kPathKeys = {{"exact", false}, {"path", true}};
const std::vector<DeclaredKey> kPathListKeys = {{"exactPaths", false}, {"paths", true}};

Params<TextArg> named_path() { return Params<TextArg>().joint(kPathKeys, &TextArg::value, exact_path); }

struct PathsArgs {
  std::vector<std::string> paths;
};
struct WriteFile {
  std::string path, contents;
};
struct PdfPages {
  std::string path;
  std::optional<std::uint64_t> max_pages;
};
struct GitPaths {
  std::string cwd;
  std::vector<std::string> paths;
};
struct GitText {
  std::string cwd, text;
};
Params<GitText> git_text(std::string_view key) {
  return Params<GitText>().required("cwd", &GitText::cwd, decode::text).required(key, &GitText::text, decode::text);
}
Params<GitPaths> git_paths() {
  return Params<GitPaths>()
      .required("cwd", &GitPaths::cwd, decode::text)
      .joint(kPathListKeys, &GitPaths::paths, exact_paths);
}
struct EnsureWorkspace {
  std::string id;
  std::map<std::string, std::string> templates, data;
};
struct TwoTexts {
  std::string first, second;
};
Params<TwoTexts> two_texts(std::string_view first, std::string_view second) {
  return Params<TwoTexts>()
      .required(first, &TwoTexts::first, decode::text)
      .required(second, &TwoTexts::second, decode::text);
}
struct McpAddHttp {
  std::string name, url;
  std::optional<std::string> client_id;
  std::optional<std::uint16_t> port;
};
struct Notify {
  std::string title, body;
  std::optional<std::string> sound;
};

// Without edits the note's whole text is required.
Result<void> note_contents(const Args& a, commands::NoteSaveRequest& out) {
  if (out.edits) return {};
  auto contents = a.text("contents");
  if (!contents) return std::unexpected(contents.error());
  out.contents = std::move(*contents);
  return {};
}

Result<std::vector<commands::NoteEdit>> note_edits(const nlohmann::json& v) {
  if (!v.is_array()) return fail("expected a list of edits");
  std::vector<commands::NoteEdit> out;
  for (const auto& e : v) {
    if (!e.is_object() || !e.contains("from") || !e.contains("to") || !e.contains("text")) {
      return fail("expected an edit {from, to, text}");
    }
    auto from = decode::u64(e["from"]);
    if (!from) return std::unexpected(from.error());
    auto to = decode::u64(e["to"]);
    if (!to) return std::unexpected(to.error());
    auto text = decode::text(e["text"]);
    if (!text) return std::unexpected(text.error());
    out.push_back({*from, *to, std::move(*text)});
  }
  return out;
}

void add_file_rows(std::vector<CommandRow>& rows) {
  rows.push_back(with_args("create_dir", RunMode::Main, text_arg("path"),
                           [](const Args&, TextArg& path) -> Reply { return text(commands::create_dir(path.value)); }));
  rows.push_back(with_args("read_dir", RunMode::Main, named_path(), [](const Args&, TextArg& path) -> Reply {
    return records(commands::read_dir(path.value));
  }));
  // Every shown thumbnail polls its progress file through this command about once a second,
  // two dozen of them at a time: the reads run on the blocking pool, never on the window's loop.
  rows.push_back(with_args("read_text_file", RunMode::Pool, named_path(), [](const Args&, TextArg& path) -> Reply {
    return pooled([&] { return text(commands::read_text_file(path.value)); });
  }));
  // A file the page creates when it is missing (~/.codex/AGENTS.md): a missing file answers
  // null, so that the page tells it from a file it cannot read without reading error texts.
  rows.push_back(
      with_args("read_text_file_if_present", RunMode::Pool, named_path(), [](const Args&, TextArg& path) -> Reply {
        return pooled([&]() -> Reply {
          auto read = commands::read_text_file_if_present(path.value);
          if (!read) return std::unexpected(read.error());
          if (!*read) return json_null();
          return json_string(**read);
        });
      }));
  // The thumbnails' clock reads every shown thumbnail's progress files in one call per tick:
  // one read_text_file each made 46 calls a tick with 23 thumbnails, a burst of messages,
  // answers and promise resolutions that the window's loop and the page's thread took in one go
  // every 900 ms, with whatever invoke came meanwhile behind them. A file that cannot be read
  // answers null in its place; the thumbnail shows none either way.
  rows.push_back(with_args("read_text_files", RunMode::Pool,
                           Params<PathsArgs>().joint(kPathListKeys, &PathsArgs::paths, exact_paths),
                           [](const Args&, PathsArgs& p) -> Reply {
                             return pooled([&]() -> Reply {
                               nlohmann::json out = nlohmann::json::array();
                               for (const auto& path : p.paths) {
                                 auto read = commands::read_text_file(path);
                                 if (read) out.push_back(std::move(*read));
                                 else out.push_back(nullptr);
                               }
                               return json_text(out);
                             });
                           }));
  // The Markdown viewer's poll asks this first and reads only a file whose stat moved.
  rows.push_back(with_args("stat_file", RunMode::Pool, named_path(), [](const Args&, TextArg& path) -> Reply {
    return pooled([&]() -> Reply {
      auto st = commands::stat_file(path.value);
      if (!st) return std::unexpected(st.error());
      return ordered_text(commands::to_json(*st));
    });
  }));
  // A write syncs the file and its folder, which can take seconds behind a busy disk: on the
  // window's loop that held every other call, event and channel of the page until it ended.
  rows.push_back(with_args("write_text_file", RunMode::Pool,
                           Params<WriteFile>()
                               .joint(kPathKeys, &WriteFile::path, exact_path)
                               .required("contents", &WriteFile::contents, decode::text),
                           [](const Args&, WriteFile& p) -> Reply {
                             return pooled([&] { return nothing(commands::write_text_file(p.path, p.contents)); });
                           }));
  // The notes plugin's saves: the note's changed ranges (or its whole text) and its history, on
  // the blocking pool, so that neither the page nor the window's loop handles the whole note.
  rows.push_back(with_args("note_digest", RunMode::Pool, text_arg("path"), [](const Args&, TextArg& path) -> Reply {
    return pooled([&] { return text(commands::note_digest(path.value)); });
  }));
  using commands::NoteSaveRequest;
  rows.push_back(with_args("note_save", RunMode::Pool,
                           Params<NoteSaveRequest>()
                               .required("path", &NoteSaveRequest::path, decode::text)
                               .optional("history", &NoteSaveRequest::history, decode::text)
                               .optional("expect", &NoteSaveRequest::expect, decode::text)
                               .optional("edits", &NoteSaveRequest::edits, note_edits)
                               .joint({{"contents", false}}, note_contents),
                           [](const Args&, NoteSaveRequest& request) -> Reply {
                             return pooled([&]() -> Reply {
                               auto saved = commands::save_note(request);
                               if (!saved) return std::unexpected(saved.error());
                               return ordered_text(commands::to_json(*saved));
                             });
                           }));
  rows.push_back(
      with_args("read_image_data_url", RunMode::Main, text_arg("path"),
                [](const Args&, TextArg& path) -> Reply { return text(commands::read_image_data_url(path.value)); }));
  rows.push_back(
      with_args("read_file_data_url", RunMode::Pool, text_arg("path"), [](const Args&, TextArg& path) -> Reply {
        return pooled([&]() -> Reply {
          auto file = commands::read_file_data_url_sync(path.value);
          if (!file) return std::unexpected(file.error());
          return ordered_text(commands::to_json(*file));
        });
      }));
  rows.push_back(with_args("read_pdf_pages", RunMode::Pool,
                           Params<PdfPages>()
                               .required("path", &PdfPages::path, decode::text)
                               .optional("maxPages", &PdfPages::max_pages, decode::u64),
                           [](const Args&, PdfPages& p) -> Reply {
                             return pooled([&] { return texts(commands::read_pdf_pages(p.path, p.max_pages)); });
                           }));
}

// git and claude children run on the blocking pool with a time limit, so a hook or a server
// that hangs cannot freeze the window; their answers are the same as on the main thread.
void add_git_rows(std::vector<CommandRow>& rows) {
  rows.push_back(with_args("git_info", RunMode::Pool, text_arg("cwd"), [](const Args&, TextArg& cwd) -> Reply {
    const auto info = commands::git_info(cwd.value);
    return info ? ordered_text(commands::to_json(*info)) : json_null();
  }));
  rows.push_back(with_args("git_status_files", RunMode::Pool, text_arg("cwd"), [](const Args&, TextArg& cwd) -> Reply {
    return records(commands::git_status_files(cwd.value));
  }));
  rows.push_back(with_args("git_add", RunMode::Pool, git_paths(), [](const Args&, GitPaths& p) -> Reply {
    return nothing(commands::git_add(p.cwd, p.paths));
  }));
  rows.push_back(with_args("git_reset", RunMode::Pool, git_paths(), [](const Args&, GitPaths& p) -> Reply {
    return nothing(commands::git_reset(p.cwd, p.paths));
  }));
  rows.push_back(with_args("git_commit", RunMode::Pool, git_text("message"), [](const Args&, GitText& p) -> Reply {
    return nothing(commands::git_commit(p.cwd, p.text));
  }));
  rows.push_back(with_args("git_checkout", RunMode::Pool, git_text("branch"), [](const Args&, GitText& p) -> Reply {
    return nothing(commands::git_checkout(p.cwd, p.text));
  }));
}

void add_plugin_rows(std::vector<CommandRow>& rows) {
  rows.push_back(with_args("plugin_ensure_workspace", RunMode::Main,
                           Params<EnsureWorkspace>()
                               .required("pluginId", &EnsureWorkspace::id, decode::text)
                               .required("templates", &EnsureWorkspace::templates, decode::text_map)
                               .required("data", &EnsureWorkspace::data, decode::text_map),
                           [](const Args&, EnsureWorkspace& p) -> Reply {
                             return text(commands::plugin_ensure_workspace(p.id, p.templates, p.data));
                           }));
  rows.push_back(with_args(
      "plugin_write_settings", RunMode::Main, two_texts("pluginId", "contents"),
      [](const Args&, TwoTexts& p) -> Reply { return text(commands::plugin_write_settings(p.first, p.second)); }));
  rows.push_back(
      with_args("plugin_workspace_path", RunMode::Main, text_arg("pluginId"),
                [](const Args&, TextArg& id) -> Reply { return text(commands::plugin_workspace_path(id.value)); }));
  rows.push_back({"master_workspace_path", RunMode::Main,
                  [](const Args&) -> Reply { return text(commands::master_workspace_path()); }});
  rows.push_back({"plugin_list_installed", RunMode::Main,
                  [](const Args&) -> Reply { return texts(commands::plugin_list_installed()); }});
  rows.push_back(
      with_args("plugin_uninstall", RunMode::Main, text_arg("pluginId"),
                [](const Args&, TextArg& id) -> Reply { return nothing(commands::plugin_uninstall(id.value)); }));
  rows.push_back(with_args(
      "plugin_delete_file", RunMode::Main, two_texts("pluginId", "file"),
      [](const Args&, TwoTexts& p) -> Reply { return nothing(commands::plugin_delete_file(p.first, p.second)); }));
  rows.push_back(with_args(
      "plugin_rename_file", RunMode::Main, two_texts("from", "to"),
      [](const Args&, TwoTexts& p) -> Reply { return nothing(commands::plugin_rename_file(p.first, p.second)); }));
  rows.push_back(with_args(
      "write_plugin_file_b64", RunMode::Main, two_texts("path", "data"),
      [](const Args&, TwoTexts& p) -> Reply { return nothing(commands::write_plugin_file_b64(p.first, p.second)); }));
  rows.push_back(with_args("read_dir_files", RunMode::Main, text_arg("dir"), [](const Args&, TextArg& dir) -> Reply {
    return texts(commands::read_dir_files(dir.value));
  }));
}

void add_mcp_rows(std::vector<CommandRow>& rows) {
  rows.push_back(with_args("mcp_add_http", RunMode::Pool,
                           Params<McpAddHttp>()
                               .required("name", &McpAddHttp::name, decode::text)
                               .required("url", &McpAddHttp::url, decode::text)
                               .optional("clientId", &McpAddHttp::client_id, decode::text)
                               .optional("callbackPort", &McpAddHttp::port, decode::u16),
                           [](const Args&, McpAddHttp& p) -> Reply {
                             return nothing(commands::mcp_add_http(p.name, p.url, p.client_id, p.port));
                           }));
  rows.push_back(
      with_args("mcp_server_exists", RunMode::Pool, text_arg("name"),
                [](const Args&, TextArg& name) -> Reply { return boolean(commands::mcp_server_exists(name.value)); }));
  rows.push_back(with_args(
      "mcp_server_connected", RunMode::Pool, text_arg("name"),
      [](const Args&, TextArg& name) -> Reply { return boolean(commands::mcp_server_connected(name.value)); }));
  rows.push_back({"mcp_connection_status", RunMode::Pool,
                  [](const Args&) -> Reply { return records(commands::mcp_connection_status()); }});
  rows.push_back({"mcp_already_configured", RunMode::Main,
                  [](const Args&) -> Reply { return commands::mcp_already_configured() ? "true" : "false"; }});
  rows.push_back({"mcp_cli_path", RunMode::Main, [](const Args&) -> Reply { return text(commands::mcp_cli_path()); }});
}

// Window placement, notifications and web addresses. The window rows touch the window and
// run on the main thread; a notification waits for the desktop's service and runs on the pool.
void add_window_rows(std::vector<CommandRow>& rows) {
  rows.push_back(
      with_args("snap_window", RunMode::Main, text_arg("mode").window(), [](const Args& a, TextArg& mode) -> Reply {
        auto placement = a.app().window_placement();
        if (!placement) return std::unexpected(placement.error());
        return nothing(a.app().set_window_frame(commands::snap_target(mode.value, placement->work_area)));
      }));
  rows.push_back(with_args("toggle_maximize_no_anim", RunMode::Main, Params<NoArgs>().window(),
                           [](const Args& a, NoArgs&) -> Reply {
                             auto placement = a.app().window_placement();
                             if (!placement) return std::unexpected(placement.error());
                             auto target = commands::prev_frame().toggle(placement->frame, placement->work_area);
                             return nothing(a.app().set_window_frame(target));
                           }));
  rows.push_back(with_args(
      "notify_native", RunMode::Pool,
      Params<Notify>()
          .required("title", &Notify::title, decode::text)
          .required("body", &Notify::body, decode::text)
          .optional("sound", &Notify::sound, decode::text),
      [](const Args&, Notify& p) -> Reply { return nothing(commands::notify_native(p.title, p.body, p.sound)); }));
  // The mobile setup page's own check of the bridge's port; children with time limits, so pooled.
  rows.push_back(with_args("mobile_diagnose", RunMode::Pool, arg<std::uint16_t>("port", decode::u16),
                           [](const Args&, Arg<std::uint16_t>& port) -> Reply {
                             return pooled([&]() -> Reply {
                               return ordered_text(
                                   commands::to_json(commands::diagnose_mobile(port.value, commands::system_runner())));
                             });
                           }));
  rows.push_back(with_args("open_url", RunMode::Main, text_arg("url"),
                           [](const Args&, TextArg& url) -> Reply { return nothing(commands::open_url(url.value)); }));
}

}  // namespace

void add_workspace_rows(std::vector<CommandRow>& rows) {
  add_file_rows(rows);
  add_git_rows(rows);
  add_plugin_rows(rows);
  add_mcp_rows(rows);
  add_window_rows(rows);
}

}  // namespace korvane::app
