#include "mcp_host/request.hpp"

#include <functional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "mcp_tools/tools.hpp"

namespace korvane::mcp_host {
namespace {

using json::Decoded;
using json::Source;

constexpr std::string_view kExpected = "adjacently tagged enum RpcRequest";

using ParamsReader = std::function<Decoded<RpcRequest>(Source&)>;

// "move_mouse" -> "MoveMouse": the name the messages give a method ("expected struct variant
// RpcRequest::MoveMouse").
std::string variant_name(std::string_view wire) {
  std::string out;
  bool upper = true;
  for (char c : wire) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

struct Decoding {
  const Method* method;
  // The tool's parameters, and "session_id" when the handler reads the caller; none for a method
  // without, whose "params" must be absent or null.
  std::vector<mcp_tools::Param> params;
  ParamsReader read;
};

struct Table {
  std::vector<Decoding> rows;           // in the order of methods()
  std::vector<std::string_view> names;  // the same order: the index of a name is its row's
};

const mcp_tools::Param kCaller = {"session_id", mcp_tools::Type::Text, mcp_tools::Need::Optional};

// Built once from methods() and the tool table. A row's reader views its parameter list, so every
// list is complete before the first reader is made.
const Table& table() {
  static const Table t = [] {
    Table built;
    built.rows.reserve(methods().size());
    for (const Method& m : methods()) {
      Decoding row{&m, {}, {}};
      if (const mcp_tools::Tool* tool = mcp_tools::find_tool(m.name)) row.params = tool->params;
      if (m.caller == Caller::Read) row.params.push_back(kCaller);
      built.rows.push_back(std::move(row));
      built.names.push_back(m.name);
    }
    for (Decoding& row : built.rows) {
      const Method* method = row.method;
      const std::string variant = variant_name(method->name);
      if (row.params.empty()) {
        row.read = [method, expected = "unit variant RpcRequest::" + variant](Source& s) -> Decoded<RpcRequest> {
          if (auto r = s.unit(expected); !r) return std::unexpected(std::move(r.error()));
          return RpcRequest{method, {}};
        };
        continue;
      }
      // The array form of parameters is refused.
      row.read = [method, read = mcp_tools::Args::reader(row.params, "variant RpcRequest::" + variant)](
                     Source& s) -> Decoded<RpcRequest> {
        auto params = read(s);
        if (!params) return std::unexpected(std::move(params.error()));
        return RpcRequest{method, std::move(*params)};
      };
    }
    return built;
  }();
  return t;
}

enum class Key { Method, Params };

// The next "method" or "params" key; every other member is skipped with its value, which
// needs only to be well-formed (no depth limit).
Decoded<std::optional<Key>> next_relevant(json::MapAccess& m) {
  for (;;) {
    auto key = m.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return std::optional<Key>{};
    if (**key == "method") return std::optional<Key>{Key::Method};
    if (**key == "params") return std::optional<Key>{Key::Params};
    auto value = m.value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto r = (*value)->skip(); !r) return std::unexpected(std::move(r.error()));
  }
}

// After the parameters: any further "method" or "params" member is a duplicate.
Decoded<void> no_more_keys(json::MapAccess& m) {
  auto next = next_relevant(m);
  if (!next) return std::unexpected(std::move(next.error()));
  if (!*next) return {};
  return std::unexpected(json::duplicate_field(**next == Key::Method ? "method" : "params"));
}

Decoded<std::size_t> method_index(Source& s) { return s.unit_variant(table().names); }

Decoded<void> read_object(json::MapAccess& m, std::optional<RpcRequest>& out) {
  auto first = next_relevant(m);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return std::unexpected(json::missing_field("method"));

  if (**first == Key::Method) {
    auto value = m.value();
    if (!value) return std::unexpected(std::move(value.error()));
    auto index = method_index(**value);
    if (!index) return std::unexpected(std::move(index.error()));
    auto next = next_relevant(m);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) {
      const Decoding& row = table().rows[*index];
      if (!row.params.empty()) return std::unexpected(json::missing_field("params"));
      out = RpcRequest{row.method, {}};
      return {};
    }
    if (**next == Key::Method) return std::unexpected(json::duplicate_field("method"));
    auto params = m.value();
    if (!params) return std::unexpected(std::move(params.error()));
    auto request = table().rows[*index].read(**params);
    if (!request) return std::unexpected(std::move(request.error()));
    out = std::move(*request);
    return no_more_keys(m);
  }

  // "params" before "method": keep the parameters unread until the method is known.
  auto value = m.value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto held = (*value)->hold();
  if (!held) return std::unexpected(std::move(held.error()));
  auto next = next_relevant(m);
  if (!next) return std::unexpected(std::move(next.error()));
  if (!*next) return std::unexpected(json::missing_field("method"));
  if (**next == Key::Params) return std::unexpected(json::duplicate_field("params"));
  auto method = m.value();
  if (!method) return std::unexpected(std::move(method.error()));
  auto index = method_index(**method);
  if (!index) return std::unexpected(std::move(index.error()));
  auto request = json::decode_held<RpcRequest>(*held, table().rows[*index].read);
  if (!request) return std::unexpected(std::move(request.error()));
  out = std::move(*request);
  return no_more_keys(m);
}

Decoded<void> read_array(json::SeqAccess& a, std::optional<RpcRequest>& out) {
  auto more = a.next();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(json::invalid_length(0, kExpected));
  Source& first = a.element();
  auto name = first.string("variant identifier");
  if (!name) return std::unexpected(std::move(name.error()));
  const auto& names = table().names;
  std::size_t index = 0;
  while (index < names.size() && names[index] != *name) ++index;
  if (index == names.size()) return std::unexpected(first.place(json::unknown_variant(*name, names)));
  more = a.next();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(json::invalid_length(1, kExpected));
  auto request = table().rows[index].read(a.element());
  if (!request) return std::unexpected(std::move(request.error()));
  out = std::move(*request);
  return {};
}

}  // namespace

std::string_view method_name(const RpcRequest& r) { return r.method->name; }

Result<RpcRequest> decode_request(std::string_view body) {
  std::optional<RpcRequest> out;
  auto read = json::read_text(body, [&](Source& s) -> Decoded<void> {
    return s.container(
        kExpected, [&](json::SeqAccess& a) { return read_array(a, out); },
        [&](json::MapAccess& m) { return read_object(m, out); });
  });
  if (!read) return fail(std::move(read.error()));
  return std::move(*out);
}

}  // namespace korvane::mcp_host
