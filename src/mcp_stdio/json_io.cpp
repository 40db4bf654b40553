/*
 * Decodes one input line by a table that ties JSON members to McpRequest fields and marks which
 * must be present.
 */
#include "mcp_stdio/json_io.hpp"

namespace korvane::mcp_stdio {

Result<McpRequest> decode_mcp_request(std::string_view line) {
  // Static, so the table is built on the first call and reused afterwards.
  static const auto shape = json::Struct<McpRequest>("McpRequest", json::UnknownFields::Ignore, json::ArrayForm::Refuse)
                                .required("jsonrpc", &McpRequest::jsonrpc, json::as_string)
                                .defaulted("id", &McpRequest::id, json::as_value)
                                .required("method", &McpRequest::method, json::as_string)
                                .defaulted("params", &McpRequest::params, json::as_value);
  return json::decode<McpRequest>(line, shape);
}

}  // namespace korvane::mcp_stdio
