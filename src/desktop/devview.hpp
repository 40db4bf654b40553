#pragma once
// The dev preview: one child webview "korvane-devview" over the rectangle that the interface
// computes from the preview's layout, with an element picker in every page it loads.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "desktop/webviews.hpp"

namespace korvane::desktop::devview {

/// The preview's process-wide state: the slot, and the pace of picks the page reports.
struct State {
  std::mutex mu;
  // guarded by mu
  std::shared_ptr<ChildWebview> view;
  std::chrono::steady_clock::time_point window_start{};
  int picks_in_window = 0;
  std::uint64_t picks_from = 0;  ///< the webview whose picks are being counted
};

State& state();

/// The picker, injected at the start of every document of the preview's top frame.
const std::string& picker_script();

/// Schemes the preview loads: web pages and the file-preview protocol's media.
inline constexpr std::string_view kSchemes[] = {"http", "https", "korvane-file"};

// The commands; main thread.
Result<void> open(State& st, Webviews& shell, std::string_view url, Bounds b);
Result<void> navigate(State& st, std::string_view url);
Result<void> set_bounds(State& st, Bounds b);
void hide(State& st);
/// Moves, sizes and shows the preview, if there is one (it came back from under an overlay).
void show(State& st, Bounds b);
void reload(State& st);
void destroy(State& st);
Result<void> set_picker(State& st, bool enabled);

/// A pick reported by the page inside the preview, which may be any page at all: answers the
/// record with exactly its six members, each within its size, or the refusal. Picks beyond
/// kMaxPicksPerSecond in one second from the same webview (`source`) are refused too.
Result<nlohmann::json> checked_pick(State& st, const nlohmann::json& info, std::chrono::steady_clock::time_point now,
                                    std::uint64_t source = 0);

inline constexpr int kMaxPicksPerSecond = 8;
inline constexpr std::size_t kMaxSelectorBytes = 4096;
inline constexpr std::size_t kMaxTextBytes = 1024;  // 240 UTF-16 units are at most 720 UTF-8 bytes
inline constexpr std::size_t kMaxAttrs = 64;
inline constexpr std::size_t kMaxAttrBytes = 4096;
inline constexpr std::size_t kMaxUrlBytes = 8192;

}  // namespace korvane::desktop::devview
