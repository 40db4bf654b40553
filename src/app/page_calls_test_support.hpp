#pragma once
// Reads the interface's command layer (ui/src/ipc/commands.ts) as text: every
// `call('name', args)` with the keys its argument object names, so that tests can hold the
// page's hand-written arguments against the keys the rows declare.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::app::testing {

struct PageCall {
  std::string name;
  /// The keys the page may send.
  std::set<std::string> keys;
  /// True when part of the object is spread from elsewhere: its keys are not all known.
  bool open = false;
  /// The line of the call, for messages.
  int line = 0;
};

namespace detail {

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

/// The end of the expression that starts at `from`: the first `stop` character at depth 0
/// (outside brackets and string literals), or the end of the text.
inline std::size_t scan_to(std::string_view s, std::size_t from, std::string_view stops) {
  int depth = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < s.size() && s[i] != c; ++i) {
        if (s[i] == '\\') ++i;
      }
      continue;
    }
    if (depth == 0 && stops.find(c) != std::string_view::npos) return i;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
  }
  return s.size();
}

/// The top-level pieces of a bracketed list's inside, split at `separators`.
inline std::vector<std::string_view> pieces(std::string_view inside, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < inside.size()) {
    const std::size_t end = scan_to(inside, at, separators);
    if (auto p = trim(inside.substr(at, end - at)); !p.empty()) out.push_back(p);
    at = end + 1;
  }
  return out;
}

/// The key an object literal's member or a type literal's property names ("a", "a: x", "'a': x", "a?: T").
inline std::string key_of(std::string_view member) {
  std::string_view key = trim(member.substr(0, scan_to(member, 0, ":")));
  if (!key.empty() && key.back() == '?') key.remove_suffix(1);
  if (key.size() >= 2 && (key.front() == '\'' || key.front() == '"')) key = key.substr(1, key.size() - 2);
  return std::string(key);
}

// The path helpers of ui/src/ipc/paths.ts: a path with its byte-exact form when it needs one.
inline bool add_path_helper(std::string_view expr, PageCall& call) {
  if (expr.starts_with("pathArgs(")) {
    call.keys.insert({"path", "exact"});
    return true;
  }
  if (expr.starts_with("pathListArgs(")) {
    call.keys.insert({"paths", "exactPaths"});
    return true;
  }
  return false;
}

inline void add_object(std::string_view object, PageCall& call) {
  for (auto member : pieces(object.substr(1, object.size() - 2), ",")) {
    if (member.starts_with("...")) {
      if (!add_path_helper(trim(member.substr(3)), call)) call.open = true;
      continue;
    }
    call.keys.insert(key_of(member));
  }
}

}  // namespace detail

/// Every call of `function` (the command layer's `call`, or `windowOp`) whose name is a plain
/// quoted string; `prefix` goes before each name.
inline std::vector<PageCall> page_calls(std::string_view text, std::string_view function = "call",
                                        std::string_view prefix = "") {
  using namespace detail;
  std::vector<PageCall> out;
  for (std::size_t at = text.find(function); at != std::string_view::npos; at = text.find(function, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    std::size_t i = at + function.size();
    // A type argument (`call<Array<{ a: T }>>`): skip to its closing bracket.
    for (int angle = 0; i < text.size() && (angle > 0 || text[i] == '<'); ++i) {
      if (text[i] == '<') ++angle;
      if (text[i] == '>') --angle;
    }
    if (i + 1 >= text.size() || text[i] != '(' || text[i + 1] != '\'') continue;
    const std::size_t name_end = text.find('\'', i + 2);
    PageCall call;
    call.name = std::string(prefix) + std::string(text.substr(i + 2, name_end - i - 2));
    call.line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    std::size_t after = name_end + 1;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    if (text[after] == ',') {
      const std::size_t end = scan_to(text, after + 1, ")");
      const std::string_view expr = trim(text.substr(after + 1, end - after - 1));
      if (expr.starts_with("{")) {
        add_object(expr, call);
      } else if (!add_path_helper(expr, call)) {
        // A named argument object: its keys are those of its type literal in the signature.
        const std::string declared = std::string(expr) + ": {";
        const std::size_t type = text.rfind(declared, at);
        if (type == std::string_view::npos) {
          call.open = true;
        } else {
          const std::size_t open = type + declared.size() - 1;
          const std::size_t close = scan_to(text, open + 1, "}");
          for (auto property : pieces(text.substr(open + 1, close - open - 1), ";,")) {
            call.keys.insert(key_of(property));
          }
        }
      }
    }
    out.push_back(std::move(call));
  }
  return out;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The properties of `export interface name { ... }` in `text`, each with whether it may be
/// left out ("key?:"); empty when there is no such interface.
inline std::map<std::string, bool> interface_keys(std::string_view source, std::string_view name) {
  using namespace detail;
  std::map<std::string, bool> out;
  // Without line comments, whose apostrophes would read as quotes.
  std::string text;
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t comment = source.find("//", at);
    text += source.substr(at, comment - at);
    if (comment == std::string_view::npos) break;
    at = source.find('\n', comment);
  }
  const std::string head = "export interface " + std::string(name) + " {";
  const std::size_t at = text.find(head);
  if (at == std::string::npos) return out;
  const std::size_t open = at + head.size() - 1;
  const std::size_t close = scan_to(text, open + 1, "}");
  for (auto property : pieces(std::string_view(text).substr(open + 1, close - open - 1), ";\n")) {
    const std::string key = key_of(property);
    out[key] = trim(property.substr(0, scan_to(property, 0, ":"))).ends_with("?");
  }
  return out;
}

/// The page's hand-written types (ui/src/ipc/types.ts).
inline std::string page_types() {
  return read_text(std::filesystem::path(KORVANE_SOURCE_DIR) / "ui" / "src" / "ipc" / "types.ts");
}

/// The calls of the interface's command layer in the source tree.
inline std::vector<PageCall> command_layer_calls() {
  return page_calls(read_text(std::filesystem::path(KORVANE_SOURCE_DIR) / "ui" / "src" / "ipc" / "commands.ts"));
}

/// The window services the interface calls through `windowOp`, anywhere in its sources.
inline std::vector<PageCall> window_op_calls() {
  std::vector<PageCall> out;
  const auto ui = std::filesystem::path(KORVANE_SOURCE_DIR) / "ui" / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
    if (!entry.is_regular_file()) continue;
    for (auto& call : page_calls(read_text(entry.path()), "windowOp", "plugin:window|")) out.push_back(std::move(call));
  }
  return out;
}

}  // namespace korvane::app::testing
