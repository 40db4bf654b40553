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
  static const auto reader = kj::Struct<desktop::Bounds>("Bounds")
                                 .required("x", &desktop::Bounds::x, kj::as_f64)
                                 .required("y", &desktop::Bounds::y, kj::as_f64)
                                 .required("w", &desktop::Bounds::w, kj::as_f64)
                                 .required("h", &desktop::Bounds::h, kj::as_f64);
  return kj::decode_value<desktop::Bounds>(v, reader);
}
}  // namespace decode

namespace {

#define KORVANE_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(std::move(var.error()))

Reply done(Result<void> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json_null();
}

Result<desktop::Bounds> bounds_arg(const Args& a) { return a.value<desktop::Bounds>("bounds", decode::bounds); }

// Without a window every child-webview command that needs one answers as if it were missing.
class NoWindow final : public desktop::Webviews {
 public:
  bool has_main_window() const override { return false; }
  Result<std::shared_ptr<desktop::ChildWebview>> add_child(desktop::ChildOptions) override { return fail("no window"); }
  Result<desktop::WindowImage> capture_window() override { return fail("korvane window not found"); }
};

desktop::Webviews& shell_of(const Args& a, std::shared_ptr<desktop::Webviews>& keep) {
  static NoWindow none;
  keep = a.app().webviews();
  return keep ? *keep : none;
}

void add_browser_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"browser_open", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(url, a.text("url"));
                    KORVANE_TRY(b, bounds_arg(a));
                    std::shared_ptr<desktop::Webviews> keep;
                    AppHandle app = a.app();
                    auto emit = [app](std::string_view name, std::string payload) {
                      app.emit(name, std::move(payload));
                    };
                    return done(browser::open(browser::state(), shell_of(a, keep), emit, *url, *b));
                  }});
  rows.push_back({"browser_show", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(b, bounds_arg(a));
                    browser::show(browser::state(), *b);
                    return json_null();
                  }});
  rows.push_back({"browser_set_bounds", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(b, bounds_arg(a));
                    browser::set_bounds(browser::state(), *b);
                    return json_null();
                  }});
  rows.push_back({"browser_hide", RunMode::Main, [](const Args&) -> Reply {
                    browser::hide(browser::state());
                    return json_null();
                  }});
  rows.push_back({"browser_navigate", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(url, a.text("url"));
                    return done(browser::navigate(browser::state(), *url));
                  }});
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
  rows.push_back({"browser_snapshot", RunMode::Pool, [](const Args& a) -> Reply {
                    KORVANE_TRY(b, bounds_arg(a));
                    KORVANE_TRY(dpr, a.f64("dpr"));
                    std::shared_ptr<desktop::Webviews> keep;
                    desktop::Webviews& shell = shell_of(a, keep);
                    try {
                      KORVANE_TRY(url, browser::snapshot_blocking(shell, *b, *dpr));
                      return json_string(*url);
                    } catch (const std::exception& e) {
                      return std::unexpected(std::string("join error: ") + e.what());
                    }
                  }});
}

void add_devview_rows(std::vector<CommandRow>& rows) {
  rows.push_back({"devview_open", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(url, a.text("url"));
                    KORVANE_TRY(b, bounds_arg(a));
                    std::shared_ptr<desktop::Webviews> keep;
                    return done(devview::open(devview::state(), shell_of(a, keep), *url, *b));
                  }});
  rows.push_back({"devview_navigate", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(url, a.text("url"));
                    return done(devview::navigate(devview::state(), *url));
                  }});
  rows.push_back({"devview_set_bounds", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(b, bounds_arg(a));
                    return done(devview::set_bounds(devview::state(), *b));
                  }});
  rows.push_back({"devview_hide", RunMode::Main, [](const Args&) -> Reply {
                    devview::hide(devview::state());
                    return json_null();
                  }});
  // The preview steps aside under the interface's overlays and comes back where it was, with
  // its page as it was.
  rows.push_back({"devview_show", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(b, bounds_arg(a));
                    devview::show(devview::state(), *b);
                    return json_null();
                  }});
  rows.push_back({"devview_reload", RunMode::Main, [](const Args&) -> Reply {
                    devview::reload(devview::state());
                    return json_null();
                  }});
  rows.push_back({"devview_destroy", RunMode::Main, [](const Args&) -> Reply {
                    devview::destroy(devview::state());
                    return json_null();
                  }});
  rows.push_back({"devview_set_picker", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(enabled, a.boolean("enabled"));
                    return done(devview::set_picker(devview::state(), *enabled));
                  }});
  rows.push_back({"devview_picked", RunMode::Main, [](const Args& a) -> Reply {
                    KORVANE_TRY(info, a.json_value("info"));
                    // The preview shows any page at all: what it reports is held to the
                    // picked-element record before it reaches the interface.
                    if (a.caller().label == kDevviewLabel) {
                      KORVANE_TRY(pick, devview::checked_pick(devview::state(), *info, std::chrono::steady_clock::now(),
                                                              a.caller().webview));
                      a.app().emit("devview://picked", json_text(*pick));
                    } else {
                      a.app().emit("devview://picked", json_text(*info));
                    }
                    return json_null();
                  }});
}

#undef KORVANE_TRY

}  // namespace

void add_webview_rows(std::vector<CommandRow>& rows) {
  add_browser_rows(rows);
  add_devview_rows(rows);
}

}  // namespace korvane::app
