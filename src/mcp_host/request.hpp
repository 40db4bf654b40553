#pragma once
// `RpcRequest`: the body of one host request, a method and its parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace korvane::mcp_host {

namespace rpc {
using Text = std::string;
using OptText = std::optional<std::string>;

struct OpenMarkdown {
  OptText session_id;
  Text path;
};
struct OpenDevPreview {
  OptText session_id;
  Text url;
  OptText layout;
};
struct Notify {
  Text title;
  Text body;
};
struct Ping {};
struct SessionsList {
  OptText session_id;
};
struct SessionRead {
  Text id;
};
struct SessionSend {
  Text id;
  Text text;
  std::optional<bool> submit;
  OptText session_id;
};
struct SessionSpawn {
  OptText cwd;
  OptText agent;
  OptText label;
  std::optional<bool> codex_full_access;
  OptText session_id;
};
struct SessionWait {
  Text id;
  std::optional<std::uint64_t> timeout_secs;
};
struct SessionKill {
  Text id;
  OptText session_id;
};
struct Screenshot {};
struct ScreenOcr {};
struct ScreenFindText {
  Text query;
};
struct ScreenFindLearned {
  Text name;
};
struct ScreenLearn {
  Text name;
  std::int32_t x, y, w, h;
};
struct ListLearned {};
struct Click {
  std::int32_t x, y;
  OptText button;
};
struct DoubleClick {
  std::int32_t x, y;
};
struct MoveMouse {
  std::int32_t x, y;
};
struct Drag {
  std::int32_t x1, y1, x2, y2;
  OptText button;
};
struct TypeText {
  Text text;
};
struct KeyCombo {
  Text combo;
};
struct Scroll {
  std::int32_t x, y, dx, dy;
};
}  // namespace rpc

/// One decoded request; the alternatives stand in declaration order.
using RpcRequest =
    std::variant<rpc::OpenMarkdown, rpc::OpenDevPreview, rpc::Notify, rpc::Ping, rpc::SessionsList, rpc::SessionRead,
                 rpc::SessionSend, rpc::SessionSpawn, rpc::SessionWait, rpc::SessionKill, rpc::Screenshot,
                 rpc::ScreenOcr, rpc::ScreenFindText, rpc::ScreenFindLearned, rpc::ScreenLearn, rpc::ListLearned,
                 rpc::Click, rpc::DoubleClick, rpc::MoveMouse, rpc::Drag, rpc::TypeText, rpc::KeyCombo, rpc::Scroll>;

/// The wire name of a request's method ("session_send").
std::string_view method_name(const RpcRequest& r);

/// Decodes a request body: the object form {"method", "params"} in either order, or the
/// array form [method, params]. Error: the reader's description and position
/// ("missing field `params` at line 1 column 25"). Pure; safe on any thread.
Result<RpcRequest> decode_request(std::string_view body);

}  // namespace korvane::mcp_host
