/*
 * Answers the interface's Chrome commands from two sources: the pages the browser lists on its
 * DevTools port, and the windows the X11 display lists. Pool rows block their worker thread until
 * the DevTools answer arrives, while Later rows pass a callback and hold no thread. DevTools calls
 * of one runtime share one client. Some rows treat a missing browser or window as nothing to do
 * and others return the error, so look at the row itself before changing how a failure travels.
 */
#include "app/chrome_rows.hpp"

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "chrome/bookmarks.hpp"
#include "chrome/cdp.hpp"
#include "chrome/control.hpp"

namespace korvane::app {

using ordered = nlohmann::ordered_json;

// Returns the one client that belongs to this runtime's io_context, making it on first use. The
// map keeps weak pointers so that it never prolongs a client's life; an expired slot, even one
// whose address a new io_context has reused, simply gets a new client.
std::shared_ptr<cdp::Client> devtools_client(Runtime& runtime) {
  static std::mutex mu;
  static std::map<boost::asio::io_context*, std::weak_ptr<cdp::Client>> clients;
  // Held through creation as well, so two pool threads asking at once cannot each make a client.
  std::lock_guard lock(mu);
  auto& slot = clients[&runtime.io()];
  if (auto c = slot.lock()) return c;
  auto c = cdp::Client::make(runtime.io());
  // The runtime owns the client, so its connections end before the io_context does.
  runtime.poster().adopt(c);
  slot = c;
  return c;
}

// Picks the port anew on each call. KORVANE_CDP_PORT counts only when it is a whole decimal number
// from 1 to 65535; "9333x", "0" and "70000" all give the default.
std::uint16_t devtools_port() {
  if (const char* v = std::getenv("KORVANE_CDP_PORT"); v && *v) {
    char* end = nullptr;
    const long p = std::strtol(v, &end, 10);
    // The end check refuses trailing text. A number too large for long comes back as LONG_MAX and
    // fails the upper bound.
    if (*end == '\0' && p > 0 && p <= 65535) return static_cast<std::uint16_t>(p);
  }
  return cdp::kPort;
}

namespace {

// Declares var as the Result itself, so callers read the value through *var. On failure it returns
// from the enclosing function or lambda. It expands to two statements, so it cannot be the body of
// an if without braces.
#define KORVANE_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(std::move(var.error()))

// Turns a callback-style call into a blocking one. It must not run on a thread that the io_context
// needs to finish the call, or the wait would never end. The callback has to be called exactly
// once: a second call throws, and dropping it uncalled makes get() throw.
template <class T>
Result<T> await(const std::function<void(cdp::Done<T>)>& start) {
  // Shared because a std::promise cannot be copied while the callback may be, and because the
  // callback then keeps the promise alive for as long as it exists.
  auto p = std::make_shared<std::promise<Result<T>>>();
  auto f = p->get_future();
  start([p](Result<T> r) { p->set_value(std::move(r)); });
  return f.get();
}

Result<std::vector<cdp::TabInfo>> pages_now(const Args& a) {
  auto client = devtools_client(a.app().runtime());
  return await<std::vector<cdp::TabInfo>>([&](auto done) { client->list_tabs(devtools_port(), done); });
}

// Sends the request over the page's own debugger socket, naming the page by its id. The reply's
// content is dropped; only success or failure is passed on.
Result<void> activate(const Args& a, const cdp::TabInfo& tab) {
  auto client = devtools_client(a.app().runtime());
  auto r = await<nlohmann::json>([&](auto done) {
    client->call(tab.webSocketDebuggerUrl, "Target.activateTarget", {{"targetId", tab.id}}, done);
  });
  if (!r) return fail(r.error());
  return {};
}

/// Brings the first visible Chrome window with `title` (any, when empty) to the front.
void raise_window(const std::string& title) {
  auto ws = chrome::x11_windows();
  auto windows = ws->list();
  // Raising is best effort: without a window list, or without a matching window, nothing happens
  // and the caller is not told.
  if (!windows) return;
  for (const auto& w : chrome::chrome_windows(*windows, {})) {
    if (title.empty() || w.title == title) {
      (void)ws->raise(w.id);
      return;
    }
  }
}

ordered tab_json(const chrome::ChromeTabInfo& t) {
  return ordered{{"index", t.index}, {"title", t.title}, {"url", t.url}, {"active", t.active}};
}

struct FocusChrome {
  std::optional<std::string> prefix;
};
struct ChromeTab {
  std::string title;
  std::uint32_t index = 0;
};
struct ChromeTabByUrl {
  std::string title, url;
};
struct ChromeCapture {
  std::optional<std::uint32_t> id;
};

ordered shot_json(const chrome::ChromeShot& s) {
  return ordered{{"dataUrl", s.dataUrl}, {"width", s.width}, {"height", s.height}};
}

}  // namespace

void add_chrome_rows(std::vector<CommandRow>& rows) {
  // The window and tab commands wait on the browser and the display, so they run off the main
  // thread; only their failures that the interface shows are errors.
  rows.push_back(with_args("focus_chrome", RunMode::Pool,
                           Params<FocusChrome>().optional("preferUrlPrefix", &FocusChrome::prefix, decode::text),
                           [](const Args& a, FocusChrome& f) -> Reply {
                             // Without a prefix the browser is not asked at all. A failed page
                             // list or activation is ignored, so a window is still raised and the
                             // command answers null.
                             if (f.prefix) {
                               if (auto pages = pages_now(a)) {
                                 for (const auto& p : *pages) {
                                   if (p.url.starts_with(*f.prefix)) {
                                     (void)activate(a, p);
                                     // Stops at the first match even if activating it failed;
                                     // later matches are not tried.
                                     break;
                                   }
                                 }
                               }
                             }
                             raise_window("");
                             return json_null();
                           }));
  rows.push_back(with_args("activate_chrome_tab", RunMode::Pool,
                           Params<ChromeTab>()
                               .required("windowTitle", &ChromeTab::title, decode::text)
                               .required("tabIndex", &ChromeTab::index, decode::u32),
                           [](const Args& a, ChromeTab& t) -> Reply {
                             KORVANE_TRY(pages, pages_now(a));
                             // tabIndex counts from 1 and the vector from 0: with five pages, 3
                             // takes element 2, while 0 and 6 are out of range and answer null
                             // without doing anything.
                             if (t.index >= 1 && t.index <= pages->size()) {
                               // A failed activation returns its error here, before the window is
                               // raised.
                               KORVANE_TRY(done, activate(a, (*pages)[t.index - 1]));
                               raise_window(t.title);
                             }
                             return json_null();
                           }));
  rows.push_back(with_args("activate_chrome_tab_by_url", RunMode::Pool,
                           Params<ChromeTabByUrl>()
                               .required("windowTitle", &ChromeTabByUrl::title, decode::text)
                               .required("url", &ChromeTabByUrl::url, decode::text),
                           [](const Args& a, ChromeTabByUrl& t) -> Reply {
                             if (auto pages = pages_now(a)) {
                               for (const auto& p : *pages) {
                                 // The whole URL must be equal, unlike the prefix match of
                                 // focus_chrome.
                                 if (p.url == t.url) {
                                   // The window comes forward only when its tab was activated. A
                                   // failure is not reported, and the command still answers null.
                                   if (activate(a, p)) raise_window(t.title);
                                   break;
                                 }
                               }
                             }
                             return json_null();
                           }));
  rows.push_back({"chrome_active_tab", RunMode::Pool, [](const Args& a) -> Reply {
                    KORVANE_TRY(pages, pages_now(a));
                    // Also guards the front() call below, which needs at least one page.
                    if (pages->empty()) return std::unexpected(std::string("unexpected output: \"\""));
                    std::string window;
                    auto ws = chrome::x11_windows();
                    // The window title is optional: if the display cannot be listed or shows no
                    // Chrome window, it stays empty and the tab is still reported.
                    if (auto windows = ws->list()) {
                      auto listed = chrome::chrome_windows(*windows, {});
                      if (!listed.empty()) window = listed.front().title;
                    }
                    const auto& front = pages->front();
                    // The first listed page is taken as the active one, so the index is fixed at
                    // 1, in the same counting from 1 that activate_chrome_tab expects.
                    return ordered{
                        {"windowTitle", window}, {"tabIndex", 1}, {"tabTitle", front.title}, {"tabUrl", front.url}}
                        .dump();
                  }});
  rows.push_back({"list_chrome_windows", RunMode::Pool, [](const Args& a) -> Reply {
                    std::vector<chrome::ChromeTabInfo> tabs;
                    // Without an answer from the browser the tab list stays empty and the windows
                    // are still listed; only a failed window list makes the command fail.
                    if (auto pages = pages_now(a)) tabs = chrome::tab_rows(*pages);
                    auto ws = chrome::x11_windows();
                    KORVANE_TRY(windows, chrome::list_chrome_windows(*ws, tabs));
                    ordered out = ordered::array();
                    for (const auto& w : *windows) {
                      ordered t = ordered::array();
                      for (const auto& tab : w.tabs) t.push_back(tab_json(tab));
                      out.push_back(ordered{
                          {"id", w.id}, {"title", w.title}, {"width", w.width}, {"height", w.height}, {"tabs", t}});
                    }
                    return out.dump();
                  }});
  rows.push_back(with_args("capture_chrome_window", RunMode::Pool,
                           Params<ChromeCapture>().optional("windowId", &ChromeCapture::id, decode::u32),
                           [](const Args&, ChromeCapture& c) -> Reply {
                             auto ws = chrome::x11_windows();
                             KORVANE_TRY(shot, chrome::capture_chrome_window(*ws, c.id));
                             return shot_json(*shot).dump();
                           }));
  rows.push_back({"relaunch_chrome_with_cdp", RunMode::Pool, [](const Args&) -> Reply {
                    KORVANE_TRY(done, chrome::relaunch_with_cdp(chrome::system_relauncher()));
                    return json_null();
                  }});
  rows.push_back({"cdp_available", RunMode::Later, nullptr, [](const Args& a, Answer answer) {
                    // A failed listing is the answer "false" here, not an error. The callback
                    // copies answer because this handler returns before the reply arrives.
                    devtools_client(a.app().runtime())->list_tabs(devtools_port(), [answer](auto r) {
                      answer(std::string(r ? "true" : "false"));
                    });
                  }});
  rows.push_back({"cdp_list_tabs", RunMode::Later, nullptr, [](const Args& a, Answer answer) {
                    devtools_client(a.app().runtime())->list_tabs(devtools_port(), [answer](auto r) {
                      // Returning here keeps the command to a single answer.
                      if (!r) return answer(std::unexpected(std::move(r.error())));
                      ordered out = ordered::array();
                      for (const auto& t : *r) out.push_back(ordered{{"id", t.id}, {"title", t.title}, {"url", t.url}});
                      answer(out.dump());
                    });
                  }});
  rows.push_back(with_args_later("cdp_capture_tab", text_arg("tabId"), [](const Args& a, TextArg& id, Answer answer) {
    devtools_client(a.app().runtime())->capture_tab(devtools_port(), id.value, [answer](auto r) {
      if (!r) return answer(std::unexpected(std::move(r.error())));
      // Only the encoded image bytes are at hand, so width and height are sent as 0 and the
      // interface cannot rely on them for this command.
      answer(shot_json({"data:image/jpeg;base64," + base64::encode(*r), 0, 0}).dump());
    });
  }));
  // The one row here that runs on the main thread, which is held until the bookmarks are read.
  rows.push_back({"read_chrome_bookmarks", RunMode::Main, [](const Args&) -> Reply {
                    KORVANE_TRY(tree, chrome::read_chrome_bookmarks());
                    return chrome::to_json(*tree);
                  }});
}

}  // namespace korvane::app
