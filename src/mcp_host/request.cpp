#include "mcp_host/request.hpp"

#include <array>
#include <functional>

#include "base/json/json.hpp"

namespace korvane::mcp_host {
namespace {

using json::Decoded;
using json::Source;

constexpr std::string_view kExpected = "adjacently tagged enum RpcRequest";

// Wire names in declaration order: the index of a name is the index of its alternative.
constexpr std::array<std::string_view, std::variant_size_v<RpcRequest>> kNames = {"open_markdown",
                                                                                  "open_dev_preview",
                                                                                  "notify",
                                                                                  "ping",
                                                                                  "sessions_list",
                                                                                  "session_read",
                                                                                  "session_send",
                                                                                  "session_spawn",
                                                                                  "session_wait",
                                                                                  "session_kill",
                                                                                  "screenshot",
                                                                                  "screen_ocr",
                                                                                  "screen_find_text",
                                                                                  "screen_find_learned",
                                                                                  "screen_learn",
                                                                                  "list_learned",
                                                                                  "click",
                                                                                  "double_click",
                                                                                  "move_mouse",
                                                                                  "drag",
                                                                                  "type_text",
                                                                                  "key_combo",
                                                                                  "scroll"};

using ParamsReader = std::function<Decoded<RpcRequest>(Source&)>;

template <class T>
json::Struct<T> params_of(std::string_view variant) {
  // Named so the messages read "expected struct variant RpcRequest::<Variant>"; the array
  // form of parameters is refused.
  return json::Struct<T>("variant RpcRequest::" + std::string(variant), json::UnknownFields::Ignore,
                         json::ArrayForm::Refuse);
}

template <class T>
ParamsReader reader(json::Struct<T> shape) {
  return [shape = std::move(shape)](Source& s) -> Decoded<RpcRequest> {
    auto v = shape(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return RpcRequest{std::move(*v)};
  };
}

template <class T>
ParamsReader unit_reader(std::string_view variant) {
  return [expected = "unit variant RpcRequest::" + std::string(variant)](Source& s) -> Decoded<RpcRequest> {
    if (auto r = s.unit(expected); !r) return std::unexpected(std::move(r.error()));
    return RpcRequest{T{}};
  };
}

struct Method {
  bool has_params;
  ParamsReader read;
};

// One row per method, in declaration order; parameters in their declared order, which decides
// which missing one is reported first.
const std::array<Method, std::variant_size_v<RpcRequest>>& methods() {
  using namespace rpc;
  static const std::array<Method, std::variant_size_v<RpcRequest>> rows = {{
      {true, reader(params_of<OpenMarkdown>("OpenMarkdown")
                        .optional("session_id", &OpenMarkdown::session_id, json::as_string)
                        .required("path", &OpenMarkdown::path, json::as_string))},
      {true, reader(params_of<OpenDevPreview>("OpenDevPreview")
                        .optional("session_id", &OpenDevPreview::session_id, json::as_string)
                        .required("url", &OpenDevPreview::url, json::as_string)
                        .optional("layout", &OpenDevPreview::layout, json::as_string))},
      {true, reader(params_of<Notify>("Notify")
                        .required("title", &Notify::title, json::as_string)
                        .required("body", &Notify::body, json::as_string))},
      {false, unit_reader<Ping>("Ping")},
      {true,
       reader(
           params_of<SessionsList>("SessionsList").optional("session_id", &SessionsList::session_id, json::as_string))},
      {true, reader(params_of<SessionRead>("SessionRead").required("id", &SessionRead::id, json::as_string))},
      {true, reader(params_of<SessionSend>("SessionSend")
                        .required("id", &SessionSend::id, json::as_string)
                        .required("text", &SessionSend::text, json::as_string)
                        .optional("submit", &SessionSend::submit, json::as_bool)
                        .optional("session_id", &SessionSend::session_id, json::as_string))},
      {true, reader(params_of<SessionSpawn>("SessionSpawn")
                        .optional("cwd", &SessionSpawn::cwd, json::as_string)
                        .optional("agent", &SessionSpawn::agent, json::as_string)
                        .optional("label", &SessionSpawn::label, json::as_string)
                        .optional("codex_full_access", &SessionSpawn::codex_full_access, json::as_bool)
                        .optional("session_id", &SessionSpawn::session_id, json::as_string))},
      {true, reader(params_of<SessionWait>("SessionWait")
                        .required("id", &SessionWait::id, json::as_string)
                        .optional("timeout_secs", &SessionWait::timeout_secs, json::as_u64))},
      {true, reader(params_of<SessionKill>("SessionKill")
                        .required("id", &SessionKill::id, json::as_string)
                        .optional("session_id", &SessionKill::session_id, json::as_string))},
      {false, unit_reader<Screenshot>("Screenshot")},
      {false, unit_reader<ScreenOcr>("ScreenOcr")},
      {true,
       reader(params_of<ScreenFindText>("ScreenFindText").required("query", &ScreenFindText::query, json::as_string))},
      {true, reader(params_of<ScreenFindLearned>("ScreenFindLearned")
                        .required("name", &ScreenFindLearned::name, json::as_string))},
      {true, reader(params_of<ScreenLearn>("ScreenLearn")
                        .required("name", &ScreenLearn::name, json::as_string)
                        .required("x", &ScreenLearn::x, json::as_i32)
                        .required("y", &ScreenLearn::y, json::as_i32)
                        .required("w", &ScreenLearn::w, json::as_i32)
                        .required("h", &ScreenLearn::h, json::as_i32))},
      {false, unit_reader<ListLearned>("ListLearned")},
      {true, reader(params_of<Click>("Click")
                        .required("x", &Click::x, json::as_i32)
                        .required("y", &Click::y, json::as_i32)
                        .optional("button", &Click::button, json::as_string))},
      {true, reader(params_of<DoubleClick>("DoubleClick")
                        .required("x", &DoubleClick::x, json::as_i32)
                        .required("y", &DoubleClick::y, json::as_i32))},
      {true, reader(params_of<MoveMouse>("MoveMouse")
                        .required("x", &MoveMouse::x, json::as_i32)
                        .required("y", &MoveMouse::y, json::as_i32))},
      {true, reader(params_of<Drag>("Drag")
                        .required("x1", &Drag::x1, json::as_i32)
                        .required("y1", &Drag::y1, json::as_i32)
                        .required("x2", &Drag::x2, json::as_i32)
                        .required("y2", &Drag::y2, json::as_i32)
                        .optional("button", &Drag::button, json::as_string))},
      {true, reader(params_of<TypeText>("TypeText").required("text", &TypeText::text, json::as_string))},
      {true, reader(params_of<KeyCombo>("KeyCombo").required("combo", &KeyCombo::combo, json::as_string))},
      {true, reader(params_of<Scroll>("Scroll")
                        .required("x", &Scroll::x, json::as_i32)
                        .required("y", &Scroll::y, json::as_i32)
                        .required("dx", &Scroll::dx, json::as_i32)
                        .required("dy", &Scroll::dy, json::as_i32))},
  }};
  return rows;
}

RpcRequest unit_request(std::size_t index) {
  switch (index) {
    case 3:
      return rpc::Ping{};
    case 10:
      return rpc::Screenshot{};
    case 11:
      return rpc::ScreenOcr{};
    case 15:
      return rpc::ListLearned{};
  }
  return rpc::Ping{};  // not reached: only methods without parameters get here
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

Decoded<std::size_t> method_index(Source& s) { return s.unit_variant(kNames); }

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
      if (methods()[*index].has_params) return std::unexpected(json::missing_field("params"));
      out = unit_request(*index);
      return {};
    }
    if (**next == Key::Method) return std::unexpected(json::duplicate_field("method"));
    auto params = m.value();
    if (!params) return std::unexpected(std::move(params.error()));
    auto request = methods()[*index].read(**params);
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
  auto request = json::decode_held<RpcRequest>(*held, methods()[*index].read);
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
  std::size_t index = 0;
  while (index < kNames.size() && kNames[index] != *name) ++index;
  if (index == kNames.size()) return std::unexpected(first.place(json::unknown_variant(*name, kNames)));
  more = a.next();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(json::invalid_length(1, kExpected));
  auto request = methods()[index].read(a.element());
  if (!request) return std::unexpected(std::move(request.error()));
  out = std::move(*request);
  return {};
}

}  // namespace

std::string_view method_name(const RpcRequest& r) { return kNames[r.index()]; }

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
