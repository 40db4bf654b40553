// Any text: parsing never crashes, and every document that parses takes the preparation's edits
// and still parses with the edited values in place; giving the entry a header of its own keeps
// every key the user wrote below it (unless it was an inline table, which is replaced).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "agents/toml_edit.hpp"

using namespace korvane::toml_edit;

namespace {

// Every value below the entry, by its dotted path, in toml++'s own text form.
std::map<std::string, std::string> leaves_below_entry(const std::string& text, bool& inline_entry) {
  std::map<std::string, std::string> out;
  inline_entry = false;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return out;
  }
  const auto* entry = root["mcp_servers"]["korvane"].as_table();
  if (!entry) return out;
  inline_entry = entry->is_inline();
  const auto walk = [&](auto&& self, const toml::table& t, const std::string& prefix) -> void {
    for (const auto& [key, node] : t) {
      const std::string path = prefix + "." + std::string(key.str());
      if (const auto* sub = node.as_table()) {
        self(self, *sub, path);
      } else {
        std::ostringstream value;
        node.visit([&](const auto& v) { value << v; });
        out[path] = value.str();
      }
    }
  };
  walk(walk, *entry, "");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = Document::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  const Path parent{"mcp_servers"};
  const Path entry{"mcp_servers", "korvane"};
  const auto k = doc->kind(parent);
  if (k != NodeKind::Absent && k != NodeKind::Table) return 0;
  bool inline_entry = false;
  const auto before = leaves_below_entry(doc->text(), inline_entry);
  if (!doc->ensure_header_table(entry)) return 0;
  if (!inline_entry) {
    bool ignored = false;
    if (leaves_below_entry(doc->text(), ignored) != before) std::abort();
  }
  if (doc->set_raw(entry, "command", quote("/x/korvane-mcp"))) {
    if (doc->get_string({"mcp_servers", "korvane", "command"}) != "/x/korvane-mcp") std::abort();
  }
  if (doc->kind({"mcp_servers", "korvane", "env_vars"}) == NodeKind::Absent)
    (void)doc->set_raw(entry, "env_vars", "[]");
  if (doc->kind({"mcp_servers", "korvane", "env_vars"}) == NodeKind::Array &&
      doc->array_push_raw(entry, "env_vars", quote("KORVANE_SESSION_ID"))) {
    if (!doc->array_has_string({"mcp_servers", "korvane", "env_vars"}, "KORVANE_SESSION_ID")) std::abort();
  }
  if (!Document::parse(doc->text())) std::abort();
  return 0;
}
