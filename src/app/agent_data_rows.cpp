// Rows of the memory hub, history and usage commands, with their bodies in agent_data. The history commands
// read transcripts of hundreds of megabytes: they run on the blocking pool, so the window never
// waits for them.
#include "app/agent_data_rows.hpp"

#include "agent_data/codex_usage.hpp"
#include "agent_data/history.hpp"
#include "agent_data/librarian.hpp"
#include "agent_data/memory_hub.hpp"
#include "agent_data/usage.hpp"
#include "base/fs.hpp"

namespace korvane::app {

namespace {

// Keeps keys in insertion order, because ordered_json does not sort them. With the replace
// handler, a byte sequence that is not valid UTF-8 becomes U+FFFD; the default strict handler
// would throw out of the command instead.
std::string ordered_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
std::string records(const std::vector<T>& items) {
  // Starts as an explicit array: a default-constructed value is null, so an empty result would be
  // answered as "null" instead of "[]".
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(history_preview::to_json(item));
  return ordered_text(list);
}

// Takes the result by value so that the error text can be moved out. The text is answered as a
// JSON string literal, so an empty text becomes a pair of quotes and not an empty reply.
Reply text_reply(Result<std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json_string(*r);
}

// Success carries no value here, so the page gets JSON null; only a failure has text.
Reply null_reply(const Result<void>& r) {
  if (!r) return std::unexpected(r.error());
  return json_null();
}

// Two separate answers: `!r` asks whether the call failed, `*r` is the flag itself. A flag of
// false is therefore a successful reply "false", not an error.
Reply bool_reply(const Result<bool>& r) {
  if (!r) return std::unexpected(r.error());
  return *r ? std::string("true") : std::string("false");
}

/// A librarian run on the blocking pool; a run that breaks down answers the internal-error text.
Reply librarian_reply(const std::function<Result<librarian::AskResp>()>& run) {
  // An error that the run returns keeps its own text; only a thrown std::exception gets the
  // internal-error prefix. A throw whose what() is "x" gives the prefix, a colon and then "x". The
  // serialisation is inside the try as well.
  try {
    auto r = run();
    if (!r) return std::unexpected(std::move(r.error()));
    return ordered_text(librarian::to_json(*r));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("内部エラー (バックグラウンド処理を合流できませんでした): ") + e.what());
  }
}

struct TabWrite {
  std::string id, html;
};
// An absent or null sessionId leaves `session` empty, while a missing question is refused before
// the body runs.
struct MemoryAsk {
  std::string question;
  std::optional<std::string> session;
};
// `limit` stays empty when the key is absent or null, and the row then puts in the default.
struct HistorySessions {
  std::vector<std::string> cwds;
  std::optional<std::uint64_t> limit;
};

// The hub and rules rows run on the main thread; only the two librarian rows go to the pool,
// because they block until the run ends. Each body asks for the home directory when it is called,
// not when the table is built.
void add_memory_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"memory_hub_scan", RunMode::Main, [](const Args&) -> Reply {
                    auto tree = memory_hub::scan(fs::home_dir());
                    if (!tree) return std::unexpected(std::move(tree.error()));
                    return ordered_text(memory_hub::to_json(*tree));
                  }});
  rows.push_back({"memory_hub_build", RunMode::Main,
                  [](const Args&) -> Reply { return text_reply(memory_hub::build(fs::home_dir())); }});
  rows.push_back(with_args("memory_hub_read", RunMode::Main, text_arg("path"), [](const Args&, TextArg& path) -> Reply {
    return text_reply(memory_hub::read(fs::home_dir(), path.value));
  }));
  rows.push_back(with_args("memory_hub_tab_read", RunMode::Main, text_arg("id"), [](const Args&, TextArg& id) -> Reply {
    return text_reply(memory_hub::tab_read(fs::home_dir(), id.value));
  }));
  rows.push_back(with_args(
      "memory_hub_tab_write", RunMode::Main,
      Params<TabWrite>().required("id", &TabWrite::id, decode::text).required("html", &TabWrite::html, decode::text),
      [](const Args&, TabWrite& p) -> Reply {
        return text_reply(memory_hub::tab_write(fs::home_dir(), p.id, p.html));
      }));
  rows.push_back(with_args(
      "memory_hub_tab_delete", RunMode::Main, text_arg("id"),
      [](const Args&, TextArg& id) -> Reply { return null_reply(memory_hub::tab_delete(fs::home_dir(), id.value)); }));
  rows.push_back({"memory_rules_read", RunMode::Main,
                  [](const Args&) -> Reply { return text_reply(memory_hub::rules_read(fs::home_dir())); }});
  rows.push_back(
      with_args("memory_rules_write", RunMode::Main, text_arg("content"), [](const Args&, TextArg& content) -> Reply {
        return null_reply(memory_hub::rules_write(fs::home_dir(), content.value));
      }));
  rows.push_back(with_args("memory_rules_apply", RunMode::Main, arg<bool>("enable", decode::boolean),
                           [](const Args&, Arg<bool>& enable) -> Reply {
                             return bool_reply(memory_hub::rules_apply(fs::home_dir(), enable.value));
                           }));
  rows.push_back({"memory_rules_status", RunMode::Main,
                  [](const Args&) -> Reply { return bool_reply(memory_hub::rules_status(fs::home_dir())); }});
  rows.push_back({"memory_onboarded", RunMode::Main,
                  [](const Args&) -> Reply { return bool_reply(memory_hub::onboarded(fs::home_dir())); }});
  rows.push_back({"memory_mark_onboarded", RunMode::Main,
                  [](const Args&) -> Reply { return null_reply(memory_hub::mark_onboarded(fs::home_dir())); }});
  rows.push_back(with_args("memory_ask", RunMode::Pool,
                           Params<MemoryAsk>()
                               .required("question", &MemoryAsk::question, decode::text)
                               .optional("sessionId", &MemoryAsk::session, decode::text),
                           [](const Args&, MemoryAsk& p) -> Reply {
                             // Capturing by reference is enough: librarian_reply calls the lambda
                             // before it returns, while `p` is still alive.
                             return librarian_reply(
                                 [&] { return librarian::ask_blocking(fs::home_dir(), p.question, p.session); });
                           }));
  rows.push_back({"memory_generate_initial", RunMode::Pool, [](const Args& a) -> Reply {
                    // A copy of the handle goes into the progress callback, so the callback does
                    // not refer back to the arguments object.
                    const AppHandle app = a.app();
                    return librarian_reply([&] {
                      return librarian::generate_initial_blocking(
                          fs::home_dir(), [app](const librarian::MemoryProgress& p) -> Result<void> {
                            // emit only queues the event, so the run never waits for the page.
                            // Without a window the event is dropped and the callback still reports
                            // success, so a missing window does not stop the run.
                            app.emit("memory://progress", ordered_text(librarian::to_json(p)));
                            return {};
                          });
                    });
                  }});
}

}  // namespace

// Appends to `rows` and leaves the entries already there in place.
void add_agent_data_rows(std::vector<CommandRow>& rows) {
  add_memory_rows(rows);
  rows.push_back(with_args("history_sessions", RunMode::Pool,
                           Params<HistorySessions>()
                               .required("cwds", &HistorySessions::cwds, decode::text_list)
                               .optional("limit", &HistorySessions::limit, decode::u64),
                           [](const Args&, HistorySessions& p) -> Reply {
                             // Only an empty limit takes the default. An explicit 0 is passed on
                             // as 0, since value_or looks at presence and not at the value.
                             return records(history_preview::shared_history().sessions(
                                 fs::home_dir(), p.cwds, p.limit.value_or(history_preview::kDefaultLimit)));
                           }));
  // read_preview_reqs decodes the whole list before the body runs, so one malformed request
  // refuses the entire command and no partial answer is given.
  rows.push_back(with_args("history_previews", RunMode::Pool,
                           arg<std::vector<history_preview::PreviewReq>>("reqs", history_preview::read_preview_reqs),
                           [](const Args&, Arg<std::vector<history_preview::PreviewReq>>& reqs) -> Reply {
                             return records(history_preview::shared_history().previews(fs::home_dir(), reqs.value));
                           }));
  // Builds the event at the time of the call and serialises it with the same function as the
  // monitor's events, so the page reads one shape from both.
  rows.push_back({"codex_usage_now", RunMode::Main,
                  [](const Args&) -> Reply { return usage::to_json(codex_usage::build_event()); }});
  // Only fires the two triggers and answers at once. The new figures come later, as events from
  // the monitors that the triggers wake.
  rows.push_back({"refresh_usage", RunMode::Main, [](const Args&) -> Reply {
                    usage::refresh_trigger().fire();
                    codex_usage::refresh_trigger().fire();
                    return json_null();
                  }});
}

// Only stores the two functions; no monitor starts until the start-up hook calls them with the
// handle.
void add_usage_monitors(StartupServices& services) {
  // The session core's event door holds the application weakly: the monitors live on the
  // runtime that the application owns.
  services.usage_monitor = [](AppHandle app) {
    usage::MonitorDeps deps;
    // Captures the event sink and not `app`. A captured handle would own the core, and through it
    // the very runtime on which the monitor lives, so the monitor would keep its own runtime
    // alive.
    deps.emit = [events = app.sessions().events](const usage::UsageEvent& e) {
      events->emit("usage://updated", usage::to_json(e));
    };
    usage::spawn(app.runtime(), std::move(deps));
  };
  services.codex_usage_monitor = [](AppHandle app) {
    codex_usage::MonitorDeps deps;
    // Both monitors send the same UsageEvent type; the event name alone tells the page which agent
    // the figures belong to.
    deps.emit = [events = app.sessions().events](const usage::UsageEvent& e) {
      events->emit("usage://codex", usage::to_json(e));
    };
    codex_usage::spawn(app.runtime(), std::move(deps));
  };
}

}  // namespace korvane::app
