/*
 * Checks the tool listing in two ways. Fixed expectations pin the names, a selection of schemas
 * and parts of the text, so a change to the table shows up here as a change in what the agent
 * program reads. The last test instead walks the table itself and compares each row with its
 * descriptor and with the request that host_request builds for it.
 */
#include "mcp_stdio/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/json/json.hpp"
#include "mcp_stdio/forward.hpp"
#include "mcp_tools/tools.hpp"

namespace korvane::mcp_stdio {
namespace {

// Compares the whole sequence, so adding, removing or moving a row of the table needs the same
// change here.
TEST(ToolCatalogue, NamesInTheOrderTheAgentsSee) {
  const auto tools = tool_definitions();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"sessions_list",
                                             "session_read",
                                             "session_send",
                                             "session_kill",
                                             "session_wait",
                                             "session_spawn",
                                             "open_markdown",
                                             "open_dev_preview",
                                             "notify",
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
                                             "scroll"}));
}

// Each schema is compared as complete text, so an extra key fails as surely as a wrong value.
// "drag" shows the two orders at work: its properties are sorted as x1, x2, y1, y2, while
// "required" keeps the table's x1, y1, x2, y2. The tools without parameters show that "properties"
// stays as an empty object and "required" is absent.
TEST(ToolCatalogue, SchemasCarryOnlyTypeDescriptionAndEnum) {
  struct Expect {
    const char* tool;
    const char* schema;  // compact, keys in byte order
  } rows[] = {
      {"sessions_list", R"j({"properties":{},"type":"object"})j"},
      {"screenshot", R"j({"properties":{},"type":"object"})j"},
      {"screen_ocr", R"j({"properties":{},"type":"object"})j"},
      {"list_learned", R"j({"properties":{},"type":"object"})j"},
      {"session_spawn",
       R"j({"properties":{"agent":{"description":"Which CLI to run (default: the user's configured default)","enum":["claude","codex"],"type":"string"},)j"
       R"j("codex_full_access":{"description":"For Codex only: launch without approval prompts or sandbox. Use only when the user explicitly requests full access.","type":"boolean"},)j"
       R"j("cwd":{"description":"Absolute path of the directory to open. Optional: if omitted, the child inherits YOUR OWN working directory (the same department/repo you are in). Only pass a path when you want the child to run somewhere else — a different repo or a subdirectory.","type":"string"},)j"
       R"j("label":{"description":"Optional label shown in the UI","type":"string"}},"type":"object"})j"},
      {"drag",
       R"j({"properties":{"button":{"enum":["left","right","middle"],"type":"string"},"x1":{"type":"integer"},"x2":{"type":"integer"},"y1":{"type":"integer"},"y2":{"type":"integer"}},"required":["x1","y1","x2","y2"],"type":"object"})j"},
      {"session_wait",
       R"j({"properties":{"id":{"description":"Session id from sessions_list","type":"string"},"timeout_secs":{"description":"Max seconds to wait (default 120, max 600)","type":"integer"}},"required":["id"],"type":"object"})j"},
      {"notify",
       R"j({"properties":{"body":{"type":"string"},"title":{"type":"string"}},"required":["title","body"],"type":"object"})j"},
      {"screen_learn",
       R"j({"properties":{"h":{"type":"integer"},"name":{"type":"string"},"w":{"type":"integer"},"x":{"type":"integer"},"y":{"type":"integer"}},"required":["name","x","y","w","h"],"type":"object"})j"},
  };
  const auto tools = tool_definitions();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tool);
    // Looked up by name, so the rows above need not follow the table's order. The check against
    // end() must come before the dereference below.
    const auto it = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t["name"] == row.tool; });
    ASSERT_NE(it, tools.end());
    EXPECT_EQ((*it)["inputSchema"].dump(), row.schema);
  }
}

// The caller's id is added while forwarding and must not be offered as a parameter that the agent
// could fill in. Enums are gathered as "tool.parameter", for instance "click.button", so one that
// is gained or lost is named in the failure.
TEST(ToolCatalogue, EnumOnExactlyFourParametersAndNoSessionId) {
  std::set<std::string> with_enum;
  for (const auto& tool : tool_definitions()) {
    // Name, description and inputSchema, with nothing beside them.
    EXPECT_EQ(tool.size(), 3u);
    for (const auto& [name, schema] : tool["inputSchema"]["properties"].items()) {
      EXPECT_NE(name, "session_id") << tool["name"];
      if (schema.contains("enum")) with_enum.insert(tool["name"].get<std::string>() + "." + name);
    }
  }
  EXPECT_EQ(with_enum,
            (std::set<std::string>{"click.button", "drag.button", "open_dev_preview.layout", "session_spawn.agent"}));
}

// Two separate builds must agree byte for byte, so nothing may carry over from one call to the
// next.
TEST(ToolCatalogue, SerialisesToTheSameBytesEveryTime) {
  const std::string first = tool_definitions().dump();
  EXPECT_EQ(tool_definitions().dump(), first);
  // Descriptor keys in byte order, and the dash as its three UTF-8 bytes.
  EXPECT_TRUE(first.starts_with(R"([{"description":"List the other agent sessions open in korvane)"))
      << first.substr(0, 80);
  EXPECT_NE(first.find("your own session \xE2\x80\x94 never drive that one.\",\"inputSchema\""), std::string::npos);
  const auto tools = tool_definitions();
  // Index 7, counted from zero, is open_dev_preview in the order pinned by the first test.
  const std::string preview = tools[7]["description"];
  EXPECT_TRUE(preview.starts_with("Open a web URL inside the korvane session's embedded dev-preview WebView. "));
  EXPECT_TRUE(preview.ends_with("without leaving korvane."));
}

// The listing and the forwarding both come from the tool table: each row once, in its order, with
// its parameters as declared, and its call built by its route.
TEST(ToolCatalogue, EveryRowOfTheTableIsListedAndRouted) {
  const auto listed = tool_definitions();
  const auto table = mcp_tools::tools();
  // Stops the test on a mismatch, because the loop indexes the listing with the table's positions.
  ASSERT_EQ(listed.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const mcp_tools::Tool& tool = table[i];
    SCOPED_TRACE(tool.name);
    const auto& entry = listed[i];
    EXPECT_EQ(entry["name"], tool.name);
    EXPECT_EQ(entry["description"], tool.description);
    const auto& schema = entry["inputSchema"];
    EXPECT_EQ(schema["properties"].size(), tool.params.size());
    nlohmann::json required = nlohmann::json::array();
    // `args` is what the agent sends and `declared` is the part of it that the table knows. The
    // extra member tells the routes apart: those that pass the arguments on must keep it, those
    // that build from the declared parameters must drop it.
    nlohmann::json args = {{"undeclared", 1}};
    nlohmann::json declared = nlohmann::json::object();
    for (const auto& p : tool.params) {
      EXPECT_EQ(schema["properties"][std::string(p.name)]["type"], mcp_tools::schema_type(p.type)) << p.name;
      if (p.need == mcp_tools::Need::Required) required.push_back(p.name);
      nlohmann::json value;
      // The value has to match the declared type, since on the declared routes host_request treats
      // a mismatch as an absent parameter: an error for a required one, null for an optional one.
      switch (p.type) {
        case mcp_tools::Type::Text:
          value = "t";
          break;
        case mcp_tools::Type::Flag:
          value = true;
          break;
        case mcp_tools::Type::I32:
        case mcp_tools::Type::U64:
          value = 3;
          break;
      }
      args[std::string(p.name)] = value;
      declared[std::string(p.name)] = value;
    }
    // A missing "required" counts as an empty list. Arrays compare element by element, so the
    // order is checked too.
    EXPECT_EQ(schema.contains("required") ? schema["required"] : nlohmann::json::array(), required);

    const auto body = host_request(tool.name, args, "c");
    ASSERT_TRUE(body) << body.error();
    const auto request = json::parse(*body);
    ASSERT_TRUE(request) << *body;
    EXPECT_EQ((*request)["method"], tool.name);
    nlohmann::json expected;
    switch (tool.route) {
      case mcp_tools::Route::WithCaller:
        // All arguments go through, the undeclared one included, with the caller's id added.
        expected = args;
        expected["session_id"] = "c";
        break;
      case mcp_tools::Route::NoParams:
        // The key itself must be absent, not null or empty. The `continue` belongs to the loop
        // over the table, so the comparison of params after the switch is skipped for this row.
        EXPECT_FALSE(request->contains("params")) << *body;
        continue;
      case mcp_tools::Route::AsGiven:
        expected = args;
        break;
      case mcp_tools::Route::Declared:
        expected = declared;
        break;
      case mcp_tools::Route::DeclaredWithCaller:
        // Only the declared members and the caller's id may arrive.
        expected = declared;
        expected["session_id"] = "c";
        break;
    }
    EXPECT_EQ((*request)["params"], expected) << *body;
  }
}

}  // namespace
}  // namespace korvane::mcp_stdio
