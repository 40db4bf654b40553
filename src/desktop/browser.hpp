#pragma once
// The in-app browser: one child webview "korvane-browser" over a rectangle that the interface
// reserves in its page, driven by the browser commands, with every navigation reported as
// "browser://nav", and snapshots of the window where it lies.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/webviews.hpp"

namespace korvane::desktop::browser {

/// Least width and height of a child webview, in logical points.
inline constexpr double kMinSize = 80;

/// `v` raised to at least 80; not a number gives 80.
double at_least_min(double v);

/// Sends an event with its JSON payload to the interface; failures are dropped by the sender.
using Emit = std::function<void(std::string_view name, std::string payload_json)>;

/// The browser's process-wide state: the slot and the active flag.
struct State {
  std::mutex mu;
  // guarded by mu
  std::shared_ptr<ChildWebview> view;
  /// Set by open, cleared by close; read without the lock by the key monitor.
  std::atomic<bool> active{false};
};

/// The state of this process.
State& state();

// The commands. All but snapshot run on the main thread. Errors of moving, sizing, showing,
// hiding, closing and script evaluation are dropped.
Result<void> open(State& st, Webviews& shell, const Emit& emit, std::string_view url, Bounds b);
void show(State& st, Bounds b);
void set_bounds(State& st, Bounds b);
void hide(State& st);
Result<void> navigate(State& st, std::string_view url);
void back(State& st);
void forward(State& st);
void reload(State& st);
void close(State& st);

/// The crop of an image of `width` × `height` pixels for bounds scaled by dpr: always inside the
/// image and at least 1 × 1.
struct Crop {
  std::uint32_t left = 0, top = 0, width = 1, height = 1;
};
Crop crop_for(Bounds b, double dpr, std::uint32_t width, std::uint32_t height);

/// Any thread but the main one (the blocking pool). Captures the window, crops the bounds
/// scaled by dpr and answers a PNG data URL.
Result<std::string> snapshot_blocking(Webviews& shell, Bounds b, double dpr);

}  // namespace korvane::desktop::browser
