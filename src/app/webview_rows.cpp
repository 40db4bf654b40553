/*
 * Builds the command rows that drive the in-app browser and the dev preview. Each row reads its
 * JSON arguments into a small struct, calls the matching function in desktop::browser or
 * desktop::devview on the state that module hands out, and turns the outcome into a JSON reply or
 * an error text. Rows that need the window get it through shell_of, which substitutes an object
 * that refuses when there is none. Everything runs in Main mode except browser_snapshot, which
 * blocks and goes to the pool. Picks from the preview travel the other way: they arrive as a
 * command and leave as an event.
 */
#include "app/webview_rows.hpp"

#include <chrono>

#include "base/json/decode.hpp"
#include "desktop/browser.hpp"
#include "desktop/devview.hpp"

namespace korvane::app {

namespace browser = desktop::browser;
namespace devview = desktop::devview;

namespace decode {
Result<desktop::Bounds> bounds(const nlohmann::json& v) {
  namespace kj = ::korvane::json;
  // Built on the first call and reused; C++ guarantees a single initialisation even if two threads
  // arrive together. The name "Bounds" is visible to callers: a three-number array is answered
  // with "invalid length 3, expected struct Bounds with 4 elements".
  static const auto reader = kj::Struct<desktop::Bounds>("Bounds")
                                 .required("x", &desktop::Bounds::x, kj::as_f64)
                                 .required("y", &desktop::Bounds::y, kj::as_f64)
                                 .required("w", &desktop::Bounds::w, kj::as_f64)
                                 .required("h", &desktop::Bounds::h, kj::as_f64);
  return kj::decode_value<desktop::Bounds>(v, reader);
}
}  // namespace decode

namespace {

// Declares var in the surrounding scope so that later lines can use it, and returns from the
// enclosing function or lambda on failure. It expands to two statements, so it needs a braced
// block and cannot be the body of a bare if.
#define KORVANE_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(std::move(var.error()))

// Success carries no value and becomes JSON null; an error text passes through unchanged.
Reply done(Result<void> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json_null();
}

struct UrlBounds {
  std::string url;
  desktop::Bounds bounds;
};
// The address is read merely as text here. "example.com" gets past this step and is refused later,
// by browser::open, with "url: relative URL without a base".
Params<UrlBounds> url_bounds() {
  return Params<UrlBounds>()
      .required("url", &UrlBounds::url, decode::text)
      .required("bounds", &UrlBounds::bounds, decode::bounds);
}
using BoundsArg = Arg<desktop::Bounds>;
Params<BoundsArg> bounds_arg() { return arg<desktop::Bounds>("bounds", decode::bounds); }

struct Snapshot {
  desktop::Bounds bounds;
  double dpr = 0;
};

// Without a window every child-webview command that needs one answers as if it were missing.
class NoWindow final : public desktop::Webviews {
 public:
  // Lets an open command find out that there is no window before it tries to add a child to one.
  bool has_main_window() const override { return false; }
  Result<std::shared_ptr<desktop::ChildWebview>> add_child(desktop::ChildOptions) override { return fail("no window"); }
  // This text reaches the caller of browser_snapshot unchanged.
  Result<desktop::WindowImage> capture_window() override { return fail("korvane window not found"); }
};

// The result is a reference and keep is what owns the object behind it, so the caller must hold
// keep for as long as it uses the reference. The app is asked anew on each call. The fallback has
// no state, so one static instance can serve all callers and threads.
desktop::Webviews& shell_of(const Args& a, std::shared_ptr<desktop::Webviews>& keep) {
  static NoWindow none;
  keep = a.app().webviews();
  return keep ? *keep : none;
}

// Navigation and opening can fail and go through done(); the rows around void functions have
// nothing to report and answer null. Rows without arguments skip with_args and are written as
// plain name, mode and handler.
void add_browser_rows(std::vector<CommandRow>& rows) {
  rows.push_back(with_args("browser_open", RunMode::Main, url_bounds(), [](const Args& a, UrlBounds& p) -> Reply {
    std::shared_ptr<desktop::Webviews> keep;
    AppHandle app = a.app();
    // Captures its own copy of the handle and nothing from this frame, so it stays usable if it is
    // called after the row has answered.
    auto emit = [app](std::string_view name, std::string payload) { app.emit(name, std::move(payload)); };
    return done(browser::open(browser::state(), shell_of(a, keep), emit, p.url, p.bounds));
  }));
  rows.push_back(with_args("browser_show", RunMode::Main, bounds_arg(), [](const Args&, BoundsArg& b) -> Reply {
    browser::show(browser::state(), b.value);
    return json_null();
  }));
  rows.push_back(with_args("browser_set_bounds", RunMode::Main, bounds_arg(), [](const Args&, BoundsArg& b) -> Reply {
    browser::set_bounds(browser::state(), b.value);
    return json_null();
  }));
  rows.push_back({"browser_hide", RunMode::Main, [](const Args&) -> Reply {
                    browser::hide(browser::state());
                    return json_null();
                  }});
  rows.push_back(with_args("browser_navigate", RunMode::Main, text_arg("url"), [](const Args&, TextArg& url) -> Reply {
    return done(browser::navigate(browser::state(), url.value));
  }));
  rows.push_back({"browser_back", RunMode::Main, [](const Args&) -> Reply {
                    browser::back(browser::state());
                    return json_null();
                  }});
  rows.push_back({"browser_forward", RunMode::Main, [](const Args&) -> Reply {
                    browser::forward(browser::state());
                    return json_null();
                  }});
  rows.push_back({"browser_reload", RunMode::Main, [](const Args&) -> Reply {
                    browser::reload(browser::state());
                    return json_null();
                  }});
  rows.push_back({"browser_close", RunMode::Main, [](const Args&) -> Reply {
                    browser::close(browser::state());
                    return json_null();
                  }});
  // The one row here in Pool mode: the call waits for the picture, and in Main mode that wait
  // would hold up the main thread.
  rows.push_back(with_args("browser_snapshot", RunMode::Pool,
                           Params<Snapshot>()
                               .required("bounds", &Snapshot::bounds, decode::bounds)
                               .required("dpr", &Snapshot::dpr, decode::f64),
                           [](const Args& a, Snapshot& p) -> Reply {
                             // On a pool thread the app may let go of its webviews during the
                             // capture; this share keeps them alive until the reply is made.
                             std::shared_ptr<desktop::Webviews> keep;
                             desktop::Webviews& shell = shell_of(a, keep);
                             // Ordinary failures come back as a Result and keep their own text. A
                             // thrown standard exception is turned into a "join error: " reply
                             // instead of leaving the handler.
                             try {
                               KORVANE_TRY(url, browser::snapshot_blocking(shell, p.bounds, p.dpr));
                               return json_string(*url);
                             } catch (const std::exception& e) {
                               return std::unexpected(std::string("join error: ") + e.what());
                             }
                           }));
}

// Unlike the browser's, devview::set_bounds can fail, so its row passes the error on.
// devview::open takes no emit function, because picks come back through the devview_picked row
// below.
void add_devview_rows(std::vector<CommandRow>& rows) {
  rows.push_back(with_args("devview_open", RunMode::Main, url_bounds(), [](const Args& a, UrlBounds& p) -> Reply {
    std::shared_ptr<desktop::Webviews> keep;
    return done(devview::open(devview::state(), shell_of(a, keep), p.url, p.bounds));
  }));
  rows.push_back(with_args("devview_navigate", RunMode::Main, text_arg("url"), [](const Args&, TextArg& url) -> Reply {
    return done(devview::navigate(devview::state(), url.value));
  }));
  rows.push_back(with_args("devview_set_bounds", RunMode::Main, bounds_arg(), [](const Args&, BoundsArg& b) -> Reply {
    return done(devview::set_bounds(devview::state(), b.value));
  }));
  rows.push_back({"devview_hide", RunMode::Main, [](const Args&) -> Reply {
                    devview::hide(devview::state());
                    return json_null();
                  }});
  // The preview steps aside under the interface's overlays and comes back where it was, with
  // its page as it was.
  rows.push_back(with_args("devview_show", RunMode::Main, bounds_arg(), [](const Args&, BoundsArg& b) -> Reply {
    devview::show(devview::state(), b.value);
    return json_null();
  }));
  rows.push_back({"devview_reload", RunMode::Main, [](const Args&) -> Reply {
                    devview::reload(devview::state());
                    return json_null();
                  }});
  rows.push_back({"devview_destroy", RunMode::Main, [](const Args&) -> Reply {
                    devview::destroy(devview::state());
                    return json_null();
                  }});
  // Takes a real JSON boolean: the string "yes" is refused while the arguments are read, before
  // the picker is touched.
  rows.push_back(with_args("devview_set_picker", RunMode::Main, arg<bool>("enabled", decode::boolean),
                           [](const Args&, Arg<bool>& enabled) -> Reply {
                             return done(devview::set_picker(devview::state(), enabled.value));
                           }));
  // The argument is read as any JSON, since how strictly it is held depends on who calls, and that
  // is known only inside the handler.
  rows.push_back(with_args("devview_picked", RunMode::Main, arg<nlohmann::json>("info", decode::any),
                           [](const Args& a, Arg<nlohmann::json>& info) -> Reply {
                             // The preview shows any page at all: what it reports is held to the
                             // picked-element record before it reaches the interface.
                             if (a.caller().label == kDevviewLabel) {
                               // A refused pick returns here, before emit, so the interface gets
                               // no event for it. The event carries the checked record and not the
                               // raw input: an extra "onclick" key in the input is absent from
                               // what is sent.
                               KORVANE_TRY(pick,
                                           devview::checked_pick(devview::state(), info.value,
                                                                 std::chrono::steady_clock::now(), a.caller().webview));
                               a.app().emit("devview://picked", json_text(*pick));
                             } else {
                               a.app().emit("devview://picked", json_text(info.value));
                             }
                             return json_null();
                           }));
}

#undef KORVANE_TRY

}  // namespace

// Appends to the rows already present. The vector may reallocate, so references to earlier rows do
// not survive this call.
void add_webview_rows(std::vector<CommandRow>& rows) {
  add_browser_rows(rows);
  add_devview_rows(rows);
}

}  // namespace korvane::app
