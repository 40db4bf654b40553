// Any text: parsing never crashes, and every document that parses takes the preparation's edits
// and still parses with the edited values in place.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agents/toml_edit.hpp"

using namespace korvane::toml_edit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = Document::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  const Path parent{"mcp_servers"};
  const Path entry{"mcp_servers", "korvane"};
  const auto k = doc->kind(parent);
  if (k != NodeKind::Absent && k != NodeKind::Table) return 0;
  if (!doc->ensure_header_table(entry)) return 0;
  if (doc->set_raw(entry, "command", quote("/x/korvane-mcp"))) {
    if (doc->get_string({"mcp_servers", "korvane", "command"}) != "/x/korvane-mcp") std::abort();
  }
  if (doc->kind({"mcp_servers", "korvane", "env_vars"}) == NodeKind::Absent) (void)doc->set_raw(entry, "env_vars", "[]");
  if (doc->kind({"mcp_servers", "korvane", "env_vars"}) == NodeKind::Array &&
      doc->array_push_raw(entry, "env_vars", quote("KORVANE_SESSION_ID"))) {
    if (!doc->array_has_string({"mcp_servers", "korvane", "env_vars"}, "KORVANE_SESSION_ID")) std::abort();
  }
  if (!Document::parse(doc->text())) std::abort();
  return 0;
}
