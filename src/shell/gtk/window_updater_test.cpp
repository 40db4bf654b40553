// The updater's services as the page calls them in the real window: a check against a local
// HTTPS server, and the download with its progress events reaching the page's channel in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/shell_gtk.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "updater/manifest.hpp"
#include "updater/test_https.hpp"

namespace korvane::shell {
namespace {

using namespace window_testing;
using nlohmann::json;
namespace th = updater::test_https;

// Calls the updater's services from the page of a real window, against an HTTPS server that the
// fixture starts itself. Each test gets its own server, context and shell. The server comes first
// because its address goes into the context's updater settings, which are filled in before the
// shell is built; a test that changes them builds a new shell.
class UpdaterWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("KORVANE_DISPLAY_TESTS") || !std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs KORVANE_DISPLAY_TESTS=1 and an X display";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    server_ = std::make_unique<th::TestServer>(th::world().dir / "server.pem", th::world().dir / "server.key");
    ctx_ = std::make_unique<app::Context>(app::create_context(embedded_context()));
    ctx_->updater.endpoints = {server_->url("/latest.json")};
    ctx_->updater.pubkey = th::world().pubkey;
    table_ = std::make_unique<app::CommandTable>(app::command_rows());
    shell_ = std::make_unique<GtkShell>(*ctx_, app::AppHandle(), *table_);
    shell_->register_services();
    shell_->create_main_window();
    spin_until([&] { return !webkit_web_view_is_loading(shell_->main_webview()); });
    wait_for_interface(shell_->main_webview());
  }
  void TearDown() override {
    // A skipped test has no shell. Otherwise the window goes first, while the shell, table and
    // context still exist.
    if (shell_) gtk_widget_destroy(GTK_WIDGET(shell_->window()));
  }

  // Set when the fixture is constructed, before SetUp, and as the first member destroyed last, so
  // the test authority is in force for as long as the server and shell live.
  korvane::testing::ScopedEnv trust_{"SSL_CERT_FILE", (th::world().dir / "ca.pem").string()};
  std::unique_ptr<th::TestServer> server_;
  std::unique_ptr<app::Context> ctx_;
  std::unique_ptr<app::CommandTable> table_;
  std::unique_ptr<GtkShell> shell_;
};

TEST_F(UpdaterWindow, CheckOffersTheUpdateAndTheDownloadReportsProgressInOrder) {
  const std::string pkg = th::world().package("window", "new");
  json manifest = {{"version", "0.29.0"},
                   {"notes", "・一つ目"},
                   {"platforms",
                    {{updater::platform_key(),
                      {{"url", server_->url("/pkg.tar.gz")}, {"signature", th::world().sign("window.tar.gz")}}}}}};
  server_->route("/latest.json", th::Route{200, manifest.dump()});
  server_->route("/pkg.tar.gz", th::Route{200, pkg});

  // The page waits for Finished itself, since the download call may resolve before the last
  // channel message arrives. The unknown rid is tried afterwards, and its rejection is kept as
  // text.
  std::string out = run_js(shell_->main_webview(), R"(
    const shell = window.__KORVANE_SHELL__;
    const meta = await shell.invoke('plugin:updater|check');
    const events = [];
    let finished;
    const done = new Promise((r) => (finished = r));
    const ch = new shell.Channel((m) => { events.push(m); if (m.event === 'Finished') finished(); });
    await shell.invoke('plugin:updater|download', { rid: meta.rid, onEvent: ch });
    await done;
    let refused = '';
    try { await shell.invoke('plugin:updater|download', { rid: 999 }); } catch (e) { refused = String(e); }
    return { meta, events, refused };)");
  // A failed script returns "ERROR ...", which is not JSON. Parsing without exceptions turns that
  // into a discarded value, and the assertion then prints the raw text.
  json r = json::parse(out, nullptr, false);
  ASSERT_TRUE(r.is_object()) << out;
  EXPECT_EQ(r["meta"]["version"], "0.29.0");
  EXPECT_EQ(r["meta"]["currentVersion"], ctx_->version);
  EXPECT_EQ(r["meta"]["body"], "・一つ目");
  const json& events = r["events"];
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", pkg.size()}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::size_t sum = 0;
  // Skips Started and Finished, leaving the chunks. Writing i + 1 < size avoids subtracting from
  // an unsigned size, and the check for three events ensures at least one chunk.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(sum, pkg.size());
  EXPECT_EQ(r["refused"], "no such update");
}

TEST_F(UpdaterWindow, WithoutSettingsTheCheckSaysSo) {
  gtk_widget_destroy(GTK_WIDGET(shell_->window()));
  // Only the endpoints are cleared; the key stays, so a missing address alone must give the
  // message.
  ctx_->updater.endpoints.clear();
  // The new shell is built before the assignment releases the old one, whose window is already
  // gone.
  shell_ = std::make_unique<GtkShell>(*ctx_, app::AppHandle(), *table_);
  shell_->register_services();
  shell_->create_main_window();
  spin_until([&] { return !webkit_web_view_is_loading(shell_->main_webview()); });
  wait_for_interface(shell_->main_webview());
  std::string out = run_js(shell_->main_webview(), R"(
    try { await window.__KORVANE_SHELL__.invoke('plugin:updater|check'); return 'answered'; } catch (e) { return String(e); })");
  EXPECT_EQ(out, "\"updater not configured\"");
}

}  // namespace
}  // namespace korvane::shell
