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

#include "chrome/cdp.hpp"
#include "chrome/test_browser.hpp"

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

Result<std::string> capture(cdp::Client& c, std::uint16_t port, const std::string& id) {
  std::promise<Result<std::string>> p;
  c.capture_tab(port, id, [&](Result<std::string> r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
  std::vector<double> warm, fresh;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    auto r = capture(*cached, browser.port(), id);
    warm.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (r) bytes = r->size();
    auto once = cdp::Client::make(io);
    t0 = Clock::now();
    (void)capture(*once, browser.port(), id);
    fresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double w = median(warm), f = median(fresh);
  std::printf("cdp_capture 1280x800 (%zu-byte JPEG): cached %.2f ms, fresh connection %.2f ms, %.2fx (goal >= 2x)\n",
              bytes, w, f, f / w);
  work.reset();
  cached.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
