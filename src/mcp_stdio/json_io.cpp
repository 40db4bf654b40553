#include "mcp_stdio/json_io.hpp"

#include <fmt/format.h>

namespace korvane::mcp_stdio {

Result<nlohmann::json> parse_json(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return fail("expected value at line 1 column 1");
  return v;
}

std::string write_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += c;
    }
  }
  return out + "\"";
}

}  // namespace korvane::mcp_stdio

namespace korvane::mcp_stdio {

Result<McpRequest> decode_mcp_request(std::string_view line) {
  auto v = parse_json(line);
  if (!v) return fail(v.error());
  if (!v->is_object()) return fail("invalid type: expected struct McpRequest at line 1 column 1");
  McpRequest r;
  if (!v->contains("jsonrpc") || !(*v)["jsonrpc"].is_string()) return fail("missing field `jsonrpc` at line 1 column 1");
  if (!v->contains("method") || !(*v)["method"].is_string()) return fail("missing field `method` at line 1 column 1");
  r.jsonrpc = (*v)["jsonrpc"];
  r.method = (*v)["method"];
  if (v->contains("id")) r.id = (*v)["id"];
  if (v->contains("params")) r.params = (*v)["params"];
  return r;
}

}  // namespace korvane::mcp_stdio
