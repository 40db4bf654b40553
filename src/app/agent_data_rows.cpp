// Rows of the history and usage commands, with their bodies in agent_data. The history commands
// read transcripts of hundreds of megabytes: they run on the blocking pool, so the window never
// waits for them.
#include "app/agent_data_rows.hpp"

#include "agent_data/codex_usage.hpp"
#include "agent_data/history.hpp"
#include "agent_data/usage.hpp"
#include "base/fs.hpp"

namespace korvane::app {

namespace {

std::string ordered_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
std::string records(const std::vector<T>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(history_preview::to_json(item));
  return ordered_text(list);
}

}  // namespace

void add_agent_data_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"history_sessions", RunMode::Pool, [](const Args& a) -> Reply {
                    auto cwds = a.text_list("cwds");
                    if (!cwds) return std::unexpected(std::move(cwds.error()));
                    auto limit = a.opt_count("limit");
                    if (!limit) return std::unexpected(std::move(limit.error()));
                    return records(history_preview::shared_history().sessions(
                        fs::home_dir(), *cwds, limit->value_or(history_preview::kDefaultLimit)));
                  }});
  rows.push_back({"history_previews", RunMode::Pool, [](const Args& a) -> Reply {
                    auto reqs = a.value<std::vector<history_preview::PreviewReq>>("reqs",
                                                                                 history_preview::read_preview_reqs);
                    if (!reqs) return std::unexpected(std::move(reqs.error()));
                    return records(history_preview::shared_history().previews(fs::home_dir(), *reqs));
                  }});
  rows.push_back({"codex_usage_now", RunMode::Main, [](const Args&) -> Reply {
                    return usage::to_json(codex_usage::build_event());
                  }});
  rows.push_back({"refresh_usage", RunMode::Main, [](const Args&) -> Reply {
                    usage::refresh_trigger().fire();
                    codex_usage::refresh_trigger().fire();
                    return json_null();
                  }});
}

void add_usage_monitors(StartupServices& services) {
  // The session core's event door holds the application weakly: the monitors live on the
  // runtime that the application owns.
  services.usage_monitor = [](AppHandle app) {
    usage::MonitorDeps deps;
    deps.emit = [events = app.sessions().events](const usage::UsageEvent& e) {
      events->emit("usage://updated", usage::to_json(e));
    };
    usage::spawn(app.runtime(), std::move(deps));
  };
  services.codex_usage_monitor = [](AppHandle app) {
    codex_usage::MonitorDeps deps;
    deps.emit = [events = app.sessions().events](const usage::UsageEvent& e) {
      events->emit("usage://codex", usage::to_json(e));
    };
    codex_usage::spawn(app.runtime(), std::move(deps));
  };
}

}  // namespace korvane::app
