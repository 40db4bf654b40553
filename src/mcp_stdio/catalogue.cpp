/*
 * Turns each row of the tool table into a descriptor whose input schema is built from the row's
 * parameters. Table order survives in the list and in "required", while object members come out
 * sorted by key, as nlohmann::json stores them.
 */
#include "mcp_stdio/catalogue.hpp"

#include "mcp_tools/tools.hpp"

namespace korvane::mcp_stdio {

nlohmann::json tool_definitions() {
  nlohmann::json list = nlohmann::json::array();
  for (const mcp_tools::Tool& tool : mcp_tools::tools()) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const mcp_tools::Param& p : tool.params) {
      nlohmann::json schema = {{"type", mcp_tools::schema_type(p.type)}};
      // Description and enum are left out when the table has none, so a bare parameter gives just
      // {"type": ...}.
      if (!p.description.empty()) schema["description"] = p.description;
      if (!p.choices.empty()) {
        nlohmann::json choices = nlohmann::json::array();
        for (std::string_view c : p.choices) choices.push_back(c);
        schema["enum"] = std::move(choices);
      }
      properties[std::string(p.name)] = std::move(schema);
      if (p.need == mcp_tools::Need::Required) required.push_back(p.name);
    }
    nlohmann::json input = {{"type", "object"}, {"properties", std::move(properties)}};
    // An empty "required" array would be a different schema to some clients: leave the key out.
    if (!required.empty()) input["required"] = std::move(required);
    list.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(input)}});
  }
  return list;
}

}  // namespace korvane::mcp_stdio
