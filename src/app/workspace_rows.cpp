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

Result<std::string> named_path(const Args& a) {
  auto exact = a.optional_value<std::string>("exact", exact_bytes);
  if (!exact) return std::unexpected(exact.error());
  if (*exact) return std::move(**exact);
  return a.text("path");
}

Result<std::vector<std::string>> named_paths(const Args& a) {
  auto exact = a.optional_value<std::vector<std::string>>("exactPaths", exact_bytes_list);
  if (!exact) return std::unexpected(exact.error());
  auto paths = a.text_list("paths");
  if (!paths || !*exact) return paths;
  if ((*exact)->size() != paths->size()) return std::unexpected(a.refusal("exactPaths", "not one for each of `paths`"));
  return std::move(**exact);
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
  rows.push_back({"create_dir", RunMode::Main, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    return text(commands::create_dir(*path));
                  }});
  rows.push_back({"read_dir", RunMode::Main, [](const Args& a) -> Reply {
                    auto path = named_path(a);
                    if (!path) return std::unexpected(path.error());
                    return records(commands::read_dir(*path));
                  }});
  // Every shown thumbnail polls its progress file through this command about once a second,
  // two dozen of them at a time: the reads run on the blocking pool, never on the window's loop.
  rows.push_back({"read_text_file", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = named_path(a);
                    if (!path) return std::unexpected(path.error());
                    return pooled([&] { return text(commands::read_text_file(*path)); });
                  }});
  // A file the page creates when it is missing (~/.codex/AGENTS.md): a missing file answers
  // null, so that the page tells it from a file it cannot read without reading error texts.
  rows.push_back({"read_text_file_if_present", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = named_path(a);
                    if (!path) return std::unexpected(path.error());
                    return pooled([&]() -> Reply {
                      auto read = commands::read_text_file_if_present(*path);
                      if (!read) return std::unexpected(read.error());
                      if (!*read) return json_null();
                      return json_string(**read);
                    });
                  }});
  // The thumbnails' clock reads every shown thumbnail's progress files in one call per tick:
  // one read_text_file each made 46 calls a tick with 23 thumbnails, a burst of messages,
  // answers and promise resolutions that the window's loop and the page's thread took in one go
  // every 900 ms, with whatever invoke came meanwhile behind them. A file that cannot be read
  // answers null in its place; the thumbnail shows none either way.
  rows.push_back({"read_text_files", RunMode::Pool, [](const Args& a) -> Reply {
                    auto paths = named_paths(a);
                    if (!paths) return std::unexpected(paths.error());
                    return pooled([&]() -> Reply {
                      nlohmann::json out = nlohmann::json::array();
                      for (const auto& path : *paths) {
                        auto read = commands::read_text_file(path);
                        if (read) out.push_back(std::move(*read));
                        else out.push_back(nullptr);
                      }
                      return json_text(out);
                    });
                  }});
  // The Markdown viewer's poll asks this first and reads only a file whose stat moved.
  rows.push_back({"stat_file", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = named_path(a);
                    if (!path) return std::unexpected(path.error());
                    return pooled([&]() -> Reply {
                      auto st = commands::stat_file(*path);
                      if (!st) return std::unexpected(st.error());
                      return ordered_text(commands::to_json(*st));
                    });
                  }});
  // A write syncs the file and its folder, which can take seconds behind a busy disk: on the
  // window's loop that held every other call, event and channel of the page until it ended.
  rows.push_back({"write_text_file", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = named_path(a);
                    if (!path) return std::unexpected(path.error());
                    auto contents = a.text("contents");
                    if (!contents) return std::unexpected(contents.error());
                    return pooled([&] { return nothing(commands::write_text_file(*path, *contents)); });
                  }});
  // The notes plugin's saves: the note's changed ranges (or its whole text) and its history, on
  // the blocking pool, so that neither the page nor the window's loop handles the whole note.
  rows.push_back({"note_digest", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    return pooled([&] { return text(commands::note_digest(*path)); });
                  }});
  rows.push_back({"note_save", RunMode::Pool, [](const Args& a) -> Reply {
                    commands::NoteSaveRequest request;
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    request.path = std::move(*path);
                    auto history = a.opt_text("history");
                    if (!history) return std::unexpected(history.error());
                    request.history = std::move(*history);
                    auto expect = a.opt_text("expect");
                    if (!expect) return std::unexpected(expect.error());
                    request.expect = std::move(*expect);
                    auto edits = a.optional_value<std::vector<commands::NoteEdit>>("edits", note_edits);
                    if (!edits) return std::unexpected(edits.error());
                    request.edits = std::move(*edits);
                    if (!request.edits) {
                      auto contents = a.text("contents");
                      if (!contents) return std::unexpected(contents.error());
                      request.contents = std::move(*contents);
                    }
                    return pooled([&]() -> Reply {
                      auto saved = commands::save_note(request);
                      if (!saved) return std::unexpected(saved.error());
                      return ordered_text(commands::to_json(*saved));
                    });
                  }});
  rows.push_back({"read_image_data_url", RunMode::Main, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    return text(commands::read_image_data_url(*path));
                  }});
  rows.push_back({"read_file_data_url", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    return pooled([&]() -> Reply {
                      auto file = commands::read_file_data_url_sync(*path);
                      if (!file) return std::unexpected(file.error());
                      return ordered_text(commands::to_json(*file));
                    });
                  }});
  rows.push_back({"read_pdf_pages", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    auto max_pages = a.opt_count("maxPages");
                    if (!max_pages) return std::unexpected(max_pages.error());
                    return pooled([&] { return texts(commands::read_pdf_pages(*path, *max_pages)); });
                  }});
}

// git and claude children run on the blocking pool with a time limit, so a hook or a server
// that hangs cannot freeze the window; their answers are the same as on the main thread.
void add_git_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"git_info", RunMode::Pool, [](const Args& a) -> Reply {
                    auto cwd = a.text("cwd");
                    if (!cwd) return std::unexpected(cwd.error());
                    const auto info = commands::git_info(*cwd);
                    return info ? ordered_text(commands::to_json(*info)) : json_null();
                  }});
  rows.push_back({"git_status_files", RunMode::Pool, [](const Args& a) -> Reply {
                    auto cwd = a.text("cwd");
                    if (!cwd) return std::unexpected(cwd.error());
                    return records(commands::git_status_files(*cwd));
                  }});
  rows.push_back({"git_add", RunMode::Pool, [](const Args& a) -> Reply {
                    auto cwd = a.text("cwd");
                    if (!cwd) return std::unexpected(cwd.error());
                    auto paths = named_paths(a);
                    if (!paths) return std::unexpected(paths.error());
                    return nothing(commands::git_add(*cwd, *paths));
                  }});
  rows.push_back({"git_reset", RunMode::Pool, [](const Args& a) -> Reply {
                    auto cwd = a.text("cwd");
                    if (!cwd) return std::unexpected(cwd.error());
                    auto paths = named_paths(a);
                    if (!paths) return std::unexpected(paths.error());
                    return nothing(commands::git_reset(*cwd, *paths));
                  }});
  rows.push_back({"git_commit", RunMode::Pool, [](const Args& a) -> Reply {
                    auto cwd = a.text("cwd");
                    if (!cwd) return std::unexpected(cwd.error());
                    auto message = a.text("message");
                    if (!message) return std::unexpected(message.error());
                    return nothing(commands::git_commit(*cwd, *message));
                  }});
  rows.push_back({"git_checkout", RunMode::Pool, [](const Args& a) -> Reply {
                    auto cwd = a.text("cwd");
                    if (!cwd) return std::unexpected(cwd.error());
                    auto branch = a.text("branch");
                    if (!branch) return std::unexpected(branch.error());
                    return nothing(commands::git_checkout(*cwd, *branch));
                  }});
}

void add_plugin_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"plugin_ensure_workspace", RunMode::Main, [](const Args& a) -> Reply {
                    auto id = a.text("pluginId");
                    if (!id) return std::unexpected(id.error());
                    auto templates = a.text_map("templates");
                    if (!templates) return std::unexpected(templates.error());
                    auto data = a.text_map("data");
                    if (!data) return std::unexpected(data.error());
                    return text(commands::plugin_ensure_workspace(*id, *templates, *data));
                  }});
  rows.push_back({"plugin_write_settings", RunMode::Main, [](const Args& a) -> Reply {
                    auto id = a.text("pluginId");
                    if (!id) return std::unexpected(id.error());
                    auto contents = a.text("contents");
                    if (!contents) return std::unexpected(contents.error());
                    return text(commands::plugin_write_settings(*id, *contents));
                  }});
  rows.push_back({"plugin_workspace_path", RunMode::Main, [](const Args& a) -> Reply {
                    auto id = a.text("pluginId");
                    if (!id) return std::unexpected(id.error());
                    return text(commands::plugin_workspace_path(*id));
                  }});
  rows.push_back({"master_workspace_path", RunMode::Main,
                  [](const Args&) -> Reply { return text(commands::master_workspace_path()); }});
  rows.push_back({"plugin_list_installed", RunMode::Main,
                  [](const Args&) -> Reply { return texts(commands::plugin_list_installed()); }});
  rows.push_back({"plugin_uninstall", RunMode::Main, [](const Args& a) -> Reply {
                    auto id = a.text("pluginId");
                    if (!id) return std::unexpected(id.error());
                    return nothing(commands::plugin_uninstall(*id));
                  }});
  rows.push_back({"plugin_delete_file", RunMode::Main, [](const Args& a) -> Reply {
                    auto id = a.text("pluginId");
                    if (!id) return std::unexpected(id.error());
                    auto file = a.text("file");
                    if (!file) return std::unexpected(file.error());
                    return nothing(commands::plugin_delete_file(*id, *file));
                  }});
  rows.push_back({"plugin_rename_file", RunMode::Main, [](const Args& a) -> Reply {
                    auto from = a.text("from");
                    if (!from) return std::unexpected(from.error());
                    auto to = a.text("to");
                    if (!to) return std::unexpected(to.error());
                    return nothing(commands::plugin_rename_file(*from, *to));
                  }});
  rows.push_back({"write_plugin_file_b64", RunMode::Main, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    auto data = a.text("data");
                    if (!data) return std::unexpected(data.error());
                    return nothing(commands::write_plugin_file_b64(*path, *data));
                  }});
  rows.push_back({"read_dir_files", RunMode::Main, [](const Args& a) -> Reply {
                    auto dir = a.text("dir");
                    if (!dir) return std::unexpected(dir.error());
                    return texts(commands::read_dir_files(*dir));
                  }});
}

void add_mcp_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"mcp_add_http", RunMode::Pool, [](const Args& a) -> Reply {
                    auto name = a.text("name");
                    if (!name) return std::unexpected(name.error());
                    auto url = a.text("url");
                    if (!url) return std::unexpected(url.error());
                    auto client_id = a.opt_text("clientId");
                    if (!client_id) return std::unexpected(client_id.error());
                    auto port = a.opt_u16("callbackPort");
                    if (!port) return std::unexpected(port.error());
                    return nothing(commands::mcp_add_http(*name, *url, *client_id, *port));
                  }});
  rows.push_back({"mcp_server_exists", RunMode::Pool, [](const Args& a) -> Reply {
                    auto name = a.text("name");
                    if (!name) return std::unexpected(name.error());
                    return boolean(commands::mcp_server_exists(*name));
                  }});
  rows.push_back({"mcp_server_connected", RunMode::Pool, [](const Args& a) -> Reply {
                    auto name = a.text("name");
                    if (!name) return std::unexpected(name.error());
                    return boolean(commands::mcp_server_connected(*name));
                  }});
  rows.push_back({"mcp_connection_status", RunMode::Pool,
                  [](const Args&) -> Reply { return records(commands::mcp_connection_status()); }});
  rows.push_back({"mcp_already_configured", RunMode::Main,
                  [](const Args&) -> Reply { return commands::mcp_already_configured() ? "true" : "false"; }});
  rows.push_back({"mcp_cli_path", RunMode::Main, [](const Args&) -> Reply { return text(commands::mcp_cli_path()); }});
}

// Window placement, notifications and web addresses. The window rows touch the window and
// run on the main thread; a notification waits for the desktop's service and runs on the pool.
void add_window_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"snap_window", RunMode::Main, [](const Args& a) -> Reply {
                    auto mode = a.text("mode");
                    if (!mode) return std::unexpected(mode.error());
                    if (auto w = a.window(); !w) return std::unexpected(w.error());
                    auto placement = a.app().window_placement();
                    if (!placement) return std::unexpected(placement.error());
                    return nothing(a.app().set_window_frame(commands::snap_target(*mode, placement->work_area)));
                  }});
  rows.push_back({"toggle_maximize_no_anim", RunMode::Main, [](const Args& a) -> Reply {
                    if (auto w = a.window(); !w) return std::unexpected(w.error());
                    auto placement = a.app().window_placement();
                    if (!placement) return std::unexpected(placement.error());
                    auto target = commands::prev_frame().toggle(placement->frame, placement->work_area);
                    return nothing(a.app().set_window_frame(target));
                  }});
  rows.push_back({"notify_native", RunMode::Pool, [](const Args& a) -> Reply {
                    auto title = a.text("title");
                    if (!title) return std::unexpected(title.error());
                    auto body = a.text("body");
                    if (!body) return std::unexpected(body.error());
                    auto sound = a.opt_text("sound");
                    if (!sound) return std::unexpected(sound.error());
                    return nothing(commands::notify_native(*title, *body, *sound));
                  }});
  // The mobile setup page's own check of the bridge's port; children with time limits, so pooled.
  rows.push_back({"mobile_diagnose", RunMode::Pool, [](const Args& a) -> Reply {
                    auto port = a.u16("port");
                    if (!port) return std::unexpected(port.error());
                    return pooled([&]() -> Reply {
                      return ordered_text(
                          commands::to_json(commands::diagnose_mobile(*port, commands::system_runner())));
                    });
                  }});
  rows.push_back({"open_url", RunMode::Main, [](const Args& a) -> Reply {
                    auto url = a.text("url");
                    if (!url) return std::unexpected(url.error());
                    return nothing(commands::open_url(*url));
                  }});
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
