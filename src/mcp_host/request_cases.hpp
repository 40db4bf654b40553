/*
 * Supplies the input for the decoder tests in two forms: fixed bodies paired with their exact
 * outcome, and arguments generated from a tool's declared parameters. The fixed rows pin down the
 * wording, the position and the order of the decoder's checks, so a change to one of these fails a
 * row. The generated arguments follow the tool table, so a new tool needs no edit here as long as
 * its parameter types have a case in sample_value. The list of method names is written out by hand
 * and has to follow methods().
 */
#pragma once
// Request bodies and what the host makes of them: the method decoded, or the decoder's message.
// Shared by the decoder's own test and the test over HTTP (where a message becomes a 400).
#include <string>

#include "base/json/json.hpp"
#include "mcp_tools/tools.hpp"

namespace korvane::mcp_host::testing {

// A row is compared in full: the decoded method's name when ok is true, otherwise the entire error
// text with its line and column.
struct DecodeCase {
  // Owns its bytes, because some rows are joined at start-up, such as those with 200 nested
  // brackets.
  std::string body;
  bool ok;
  std::string expected;  // method name, or the error text
};

/// A value of the parameter's declared type, told apart from the others by the name.
inline json::Value sample_value(const mcp_tools::Param& p) {
  // There is no default label, so compilers that check switches over enums can point out a type
  // added without a case.
  switch (p.type) {
    case mcp_tools::Type::Text:
      // The name is part of the text, so "id" gives "v-id" and a mix-up of two text parameters
      // shows.
      return "v-" + std::string(p.name);
    case mcp_tools::Type::Flag:
      // Even lengths give true: "submit" (6) is true, "codex_full_access" (17) is false.
      return p.name.size() % 2 == 0;
    case mcp_tools::Type::I32:
      // Negative, so the sign has to survive the round trip: "x1" gives -2.
      return -static_cast<std::int64_t>(p.name.size());
    case mcp_tools::Type::U64:
      // The shift puts the value beyond 32 bits, so a narrowing on the way would show:
      // "timeout_secs" has 12 letters and gives 12 * 2^40 = 13194139533312, whose low 32 bits are
      // zero. The cast comes first so that the shift is done in 64 bits.
      return static_cast<std::uint64_t>(p.name.size()) << 40;
  }
  return nullptr;
}

/// The arguments of a call that gives every parameter of the tool its sample value.
inline json::Value sample_arguments(const mcp_tools::Tool& tool) {
  // Made an object up front, so a tool without parameters yields {} and not null.
  json::Value args = json::Value::object();
  for (const auto& p : tool.params) args[std::string(p.name)] = sample_value(p);
  return args;
}

// The names stand in the order of methods(), since the decoder builds its message from that list;
// adding, renaming or moving a method means editing this text. It has to stay above kDecodeCases,
// whose rows append it while they are being initialized.
inline const std::string kUnknownList =
    "one of `open_markdown`, `open_dev_preview`, `notify`, `ping`, `sessions_list`, `session_read`, "
    "`session_send`, `session_spawn`, `session_wait`, `session_kill`, `screenshot`, `screen_ocr`, "
    "`screen_find_text`, `screen_find_learned`, `screen_learn`, `list_learned`, `click`, `double_click`, "
    "`move_mouse`, `drag`, `type_text`, `key_combo`, `scroll`";

// Each row stands alone, so rows can be added anywhere. Some fix which error wins:
// {"params":5,"method":"nope"} reports the unknown method, because the held 5 is not judged before
// the method is known. The last rows fix the depth rules: 200 brackets under the undeclared "x"
// are skipped without a limit, but held parameters have one. There {"params": takes 10 bytes and
// the 127th bracket is refused, hence column 137.
inline const DecodeCase kDecodeCases[] = {
    // The forms of a method without parameters.
    {R"({"method":"ping"})", true, "ping"},
    {R"({"method":"ping","params":null})", true, "ping"},
    {R"({"params":null,"method":"ping"})", true, "ping"},
    {R"(["ping",null])", true, "ping"},
    {R"({"method":{"ping":null}})", true, "ping"},
    {" \r\n\t{\"id\":1,\"method\":\"screenshot\",\"x\":[1,{}]}\n ", true, "screenshot"},
    {R"({"method":"ping","params":{}})", false,
     "invalid type: map, expected unit variant RpcRequest::Ping at line 1 column 26"},
    {R"({"params":{},"method":"screenshot"})", false,
     "invalid type: map, expected unit variant RpcRequest::Screenshot at line 1 column 35"},
    {R"(["ping"])", false, "invalid length 1, expected adjacently tagged enum RpcRequest at line 1 column 8"},
    {"[]", false, "invalid length 0, expected adjacently tagged enum RpcRequest at line 1 column 2"},
    {R"(["ping",null,1])", false, "trailing characters at line 1 column 14"},
    {R"(["ping",null,])", false, "trailing comma at line 1 column 14"},
    {R"([3,null])", false, "invalid type: integer `3`, expected variant identifier at line 1 column 2"},
    // Parameters objects.
    {R"({"method":"sessions_list"})", false, "missing field `params` at line 1 column 26"},
    {R"({"method":"sessions_list","params":{}})", true, "sessions_list"},
    {R"({"method":"sessions_list","params":null})", false,
     "invalid type: null, expected struct variant RpcRequest::SessionsList at line 1 column 39"},
    {R"({"method":"session_spawn","params":{"codex_full_access":"yes"}})", false,
     "invalid type: string \"yes\", expected a boolean at line 1 column 61"},
    {R"({"params":{"id":"a"},"method":"session_read"})", true, "session_read"},
    {R"({"method":"session_read","params":{"id":""}})", true, "session_read"},
    {R"({"method":"Ping"})", false, "unknown variant `Ping`, expected " + kUnknownList + " at line 1 column 16"},
    {R"({"Method":"ping"})", false, "missing field `method` at line 1 column 17"},
    {"{}", false, "missing field `method` at line 1 column 2"},
    {R"({"params":{}})", false, "missing field `method` at line 1 column 13"},
    {R"({"params":{},"params":{}})", false, "duplicate field `params` at line 1 column 21"},
    {R"({"params":5,"method":"nope"})", false,
     "unknown variant `nope`, expected " + kUnknownList + " at line 1 column 27"},
    {R"({"method":"ping","method":"ping"})", false, "duplicate field `method` at line 1 column 25"},
    {R"({"method":"session_read","params":{"id":"a"},"params":{}})", false,
     "duplicate field `params` at line 1 column 53"},
    {R"({"method":"session_read","params":{"id":"a"},"x":1,"method":1})", false,
     "duplicate field `method` at line 1 column 59"},
    {R"({"method":3})", false, "expected value at line 1 column 11"},
    {R"({"method":null})", false, "expected value at line 1 column 11"},
    {R"({"method":{"ping":5}})", false, "invalid type: integer `5`, expected unit at line 1 column 19"},
    {R"({"method":{}})", false, "expected value at line 1 column 12"},
    {R"({"method":{"ping":null,"x":1}})", false, "expected value at line 1 column 22"},
    // Value rules.
    {R"({"method":"move_mouse","params":{"x":1.5,"y":2}})", false,
     "invalid type: floating point `1.5`, expected i32 at line 1 column 40"},
    {R"({"method":"move_mouse","params":{"x":2147483648,"y":2}})", false,
     "invalid value: integer `2147483648`, expected i32 at line 1 column 47"},
    {R"({"method":"move_mouse","params":{"x":5.0,"y":2}})", false,
     "invalid type: floating point `5.0`, expected i32 at line 1 column 40"},
    {R"({"method":"move_mouse","params":{"x":1e3,"y":2}})", false,
     "invalid type: floating point `1000.0`, expected i32 at line 1 column 40"},
    {R"({"method":"move_mouse","params":{"x":-0,"y":2}})", false,
     "invalid type: floating point `-0.0`, expected i32 at line 1 column 39"},
    {R"({"method":"move_mouse","params":{"x":"10","y":2}})", false,
     "invalid type: string \"10\", expected i32 at line 1 column 41"},
    {R"({"method":"move_mouse","params":{"y":"a"}})", false,
     "invalid type: string \"a\", expected i32 at line 1 column 40"},
    {R"({"method":"move_mouse","params":{"x":1,"x":"a","y":2}})", false, "duplicate field `x` at line 1 column 42"},
    {R"({"method":"click","params":{"button":null,"button":"l","x":1,"y":2}})", false,
     "duplicate field `button` at line 1 column 50"},
    {R"({"method":"move_mouse","params":[1,2]})", false,
     "invalid type: sequence, expected struct variant RpcRequest::MoveMouse at line 1 column 32"},
    {R"({"method":"scroll","params":"x"})", false,
     "invalid type: string \"x\", expected struct variant RpcRequest::Scroll at line 1 column 31"},
    {R"({"method":"drag","params":{"x1":0,"y1":0,"x2":5}})", false, "missing field `y2` at line 1 column 48"},
    {R"({"method":"screen_learn","params":{}})", false, "missing field `name` at line 1 column 36"},
    {R"({"method":"notify","params":{}})", false, "missing field `title` at line 1 column 30"},
    {R"({"method":"session_send","params":{"text":"t"}})", false, "missing field `id` at line 1 column 46"},
    {R"({"method":"session_wait","params":{"id":"a","timeout_secs":-1}})", false,
     "invalid value: integer `-1`, expected u64 at line 1 column 61"},
    {R"({"method":"session_wait","params":{"id":"a","timeout_secs":0}})", true, "session_wait"},
    {R"({"method":"session_wait","params":{"id":"a","timeout_secs":null}})", true, "session_wait"},
    {R"({"method":"session_send","params":{"id":"a","text":"t","submit":"false"}})", false,
     "invalid type: string \"false\", expected a boolean at line 1 column 71"},
    {R"({"method":"click","params":{"x":1,"y":2,"session_id":"s","extra":[{"deep":true}]}})", true, "click"},
    // Parameters held before the method are judged once the method is known; the message then
    // stands where the object ended.
    {R"({"params":{"x":1.5},"method":"move_mouse"})", false,
     "invalid type: floating point `1.5`, expected i32 at line 1 column 42"},
    {R"({"params":{"x":1},"method":"move_mouse"})", false, "missing field `y` at line 1 column 40"},
    // Whole bodies.
    {"", false, "EOF while parsing a value at line 1 column 0"},
    {"   ", false, "EOF while parsing a value at line 1 column 3"},
    {R"({"method":"ping"}{"method":"ping"})", false, "trailing characters at line 1 column 18"},
    {"5", false, "invalid type: integer `5`, expected adjacently tagged enum RpcRequest at line 1 column 1"},
    {R"("ping")", false,
     "invalid type: string \"ping\", expected adjacently tagged enum RpcRequest at line 1 column 6"},
    {"{\"method\":\n\"nope\"}", false, "unknown variant `nope`, expected " + kUnknownList + " at line 2 column 6"},
    {R"({"method":"ping")", false, "EOF while parsing an object at line 1 column 16"},
    {R"({"method" "ping"})", false, "expected `:` at line 1 column 11"},
    {R"({method:1})", false, "key must be a string at line 1 column 2"},
    {R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"method":"ping"})", true, "ping"},
    {R"({"method":"session_read","params":{"id":"a","z":)" + std::string(200, '[') + std::string(200, ']') + "}}", true,
     "session_read"},
    {R"({"params":)" + std::string(127, '[') + std::string(127, ']') + R"(,"method":"ping"})", false,
     "recursion limit exceeded at line 1 column 137"},
};

}  // namespace korvane::mcp_host::testing
