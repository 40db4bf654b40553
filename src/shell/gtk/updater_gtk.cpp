// The self-updater's services, "plugin:updater|…": the check, download and install run on the
// runtime's blocking pool, the download's progress goes to the page's channel in order.

#include <filesystem>

#include <fmt/format.h>

#include "shell/gtk/shell_gtk.hpp"
#include "updater/updater.hpp"

namespace korvane::shell {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Folders the system's package manager owns: swapping one of them for a package would take
// every other program in it along, so an installation there is never replaced.
bool shared_system_folder(const fs::path& dir) {
  // Compared as whole paths, so only a program lying directly in one of these folders counts:
  // "/usr/bin" matches, "/usr/bin/korvane" does not.
  static const char* shared[] = {"/bin",           "/sbin",           "/usr/bin",  "/usr/sbin",
                                 "/usr/local/bin", "/usr/local/sbin", "/usr/games"};
  for (const char* s : shared) {
    if (dir == s) return true;
  }
  return false;
}

// Accepts a non-negative JSON integer only: 7 passes, while -1, 7.0 and "7" fail.
Result<std::optional<std::uint64_t>> release_id(const json& v) {
  if (!v.is_number_unsigned()) return fail("not an update");
  return v.get<std::uint64_t>();
}

// The page's progress channel: {"__channel": id} under "onEvent" (or any member holding one).
std::optional<std::uint64_t> channel_of(const json& args) {
  if (!args.is_object()) return std::nullopt;
  for (const auto& [key, v] : args.items()) {
    // The object must hold "__channel" and nothing else: {"onEvent": {"__channel": 7}, "rid": 3}
    // gives 7, but {"__channel": 7, "x": 1} is passed over. If several members qualify, the first
    // in key order wins, as nlohmann::json keeps its keys sorted.
    if (v.is_object() && v.size() == 1 && v.contains("__channel") && v["__channel"].is_number_unsigned()) {
      return v["__channel"].get<std::uint64_t>();
    }
  }
  return std::nullopt;
}

struct UpdateArgs {
  std::optional<std::uint64_t> rid;
  std::optional<std::uint64_t> channel;
};

}  // namespace

// Every row holds the same Updater through a shared pointer, which also keeps it alive for jobs
// still running on the pool.
void GtkShell::add_updater_services(std::vector<app::CommandRow>& rows) {
  updater::Settings settings;
  settings.endpoints = ctx_.updater.endpoints;
  settings.pubkey = ctx_.updater.pubkey;
  settings.current_version = ctx_.version;
  std::error_code ec;
  settings.install_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // Worked out before `settings` is moved away below. When the link cannot be read the folder is
  // unknown, and the installation counts as not replaceable.
  const bool replaceable = !ec && !shared_system_folder(settings.install_dir);
  auto u = std::make_shared<updater::Updater>(std::move(settings));

  rows.push_back(app::with_args_later("plugin:updater|check", app::Params<app::NoArgs>(),
                                      [this, u](const app::Args&, app::NoArgs&, app::Answer answer) {
                                        app_.runtime().post_blocking([u, answer = std::move(answer)] {
                                          auto r = u->check();
                                          answer(r ? app::Reply(app::json_text(*r))
                                                   : app::Reply(std::unexpected(r.error())));
                                        });
                                      }));
  // Never refused: without a release id the answer is "no such update".
  const auto update_args = app::Params<UpdateArgs>()
                               .lenient("rid", &UpdateArgs::rid, release_id)
                               .joint({{"onEvent", false}}, [](const app::Args& a, UpdateArgs& out) -> Result<void> {
                                 // A payload that is not JSON leaves the channel empty; the call
                                 // still runs, without progress.
                                 if (const json* args = std::get_if<json>(&a.payload()))
                                   out.channel = channel_of(*args);
                                 return {};
                               });
  // Builds one row per service; the two flags choose which steps its job performs.
  auto run = [this, u, replaceable, update_args](std::string_view name, bool download, bool install) {
    return app::with_args_later(
        name, update_args,
        [this, u, replaceable, download, install](const app::Args&, UpdateArgs& args, app::Answer answer) {
          if (!args.rid) {
            answer(std::unexpected(std::string("no such update")));
            return;
          }
          std::shared_ptr<app::OutputChannel> channel;
          // Opened before the job is posted: main_id_ changes with every navigation, so reading it
          // later from the pool could name a page that did not make this call.
          if (args.channel) channel = app_.open_channel(main_id_, *args.channel);
          app_.runtime().post_blocking([u, replaceable, download, install, rid = *args.rid, channel,
                                        answer = std::move(answer)] {
            updater::Progress progress = [channel](const json& e) {
              if (channel) channel->send_json(e.dump());
            };
            // Tested ahead of the download, so "download_and_install" fetches nothing for an
            // installation it may not replace. A plain "download" is not held back by this.
            if (install && !replaceable) {
              answer(
                  std::unexpected(std::string("this installation is managed by the system and cannot update itself")));
              return;
            }
            // Starts as success so that "install" alone passes the check below; after a failed
            // download the install is skipped and the download's error is the answer.
            Result<void> r = ok();
            if (download) r = u->download(rid, progress);
            if (r && install) r = u->install(rid);
            answer(r ? app::Reply("null") : app::Reply(std::unexpected(r.error())));
          });
        });
  };
  rows.push_back(run("plugin:updater|download", true, false));
  rows.push_back(run("plugin:updater|install", false, true));
  rows.push_back(run("plugin:updater|download_and_install", true, true));
}

}  // namespace korvane::shell
