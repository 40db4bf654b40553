// Tab pictures from a running headless Chromium (1280×800): the median of 20 captures on one
// cached DevTools connection, against a fresh connection (a new client) per capture.
// Goal: the cached path at least 2× faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_support.hpp"
#include "chrome/cdp.hpp"
#include "chrome/test_browser.hpp"

using namespace korvane;

namespace {

Result<std::string> capture(cdp::Client& c, std::uint16_t port, const std::string& id) {
  std::promise<Result<std::string>> p;
  c.capture_tab(port, id, [&](Result<std::string> r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

}  // namespace

int main() {
  auto program = chrome::testing::HeadlessBrowser::find();
  if (!program) {
    std::printf("cdp_capture: skipped (no chromium or google-chrome on PATH)\n");
    return 0;
  }
  chrome::testing::HeadlessBrowser browser(*program, std::filesystem::temp_directory_path(), 1280, 800);
  if (browser.port() == 0) {
    std::printf("cdp_capture: the browser did not open its DevTools port\n");
    return 1;
  }
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  auto cached = cdp::Client::make(io);
  std::promise<Result<std::vector<cdp::TabInfo>>> listed;
  cached->list_tabs(browser.port(), [&](auto r) { listed.set_value(std::move(r)); });
  auto tabs = listed.get_future().get();
  if (!tabs || tabs->empty()) {
    std::printf("cdp_capture: no page listed: %s\n", tabs ? "empty" : tabs.error().c_str());
    return 1;
  }
  const std::string id = tabs->front().id;
  // The first capture opens the connection and warms the browser's renderer.
  if (auto r = capture(*cached, browser.port(), id); !r) {
    std::printf("cdp_capture: %s\n", r.error().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  const double w = bench::median_ms(20, [&] {
    if (auto r = capture(*cached, browser.port(), id)) bytes = r->size();
  });
  // A new client has an empty cache: every capture opens its own connection.
  const double f = bench::median_ms(20, [&] { (void)capture(*cdp::Client::make(io), browser.port(), id); });
  std::printf("cdp_capture 1280x800 (%zu-byte JPEG): cached %.2f ms, fresh connection %.2f ms, %.2fx (goal >= 2x)\n",
              bytes, w, f, f / w);
  // The same comparison for a request the browser answers at once, where the connection's
  // opening is not hidden behind the picture's rendering.
  const std::string ws = tabs->front().webSocketDebuggerUrl;
  auto eval = [&](cdp::Client& c) {
    std::promise<void> p;
    c.call(ws, "Runtime.evaluate", {{"expression", "1"}}, [&](auto) { p.set_value(); });
    p.get_future().get();
  };
  eval(*cached);
  const double ew = bench::median_ms(20, [&] { eval(*cached); });
  const double ef = bench::median_ms(20, [&] { eval(*cdp::Client::make(io)); });
  std::printf("cdp_call Runtime.evaluate: cached %.3f ms, fresh connection %.3f ms, %.1fx\n", ew, ef, ef / ew);
  work.reset();
  cached.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
