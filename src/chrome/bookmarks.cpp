/*
 * Turns the browser's bookmark JSON into a tree of BookmarkNode values and that tree back into
 * compact JSON. read_chrome_bookmarks locates a file, checks that its bytes are UTF-8 and hands
 * the text to parse_bookmarks, which walks the known roots and lets conv filter and copy the nodes
 * recursively. Nodes that conv rejects vanish silently, while a missing file, a failed read or a
 * malformed document comes back as an error text.
 */
#include "chrome/bookmarks.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace korvane::chrome {

using nlohmann::json;
namespace stdfs = std::filesystem;

namespace {

// ordered_json writes members in the order they were added; plain json would sort them and put
// children before kind.
nlohmann::ordered_json ordered_node(const BookmarkNode& n) {
  auto o = nlohmann::ordered_json::object();
  o["kind"] = n.kind;
  o["name"] = n.name;
  if (n.url) o["url"] = *n.url;
  if (n.children) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& c : *n.children) list.push_back(ordered_node(c));
    o["children"] = std::move(list);
  }
  return o;
}

// A file whose metadata can be read.
bool has_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::status(p, ec));
}

}  // namespace

std::string to_json(const std::vector<BookmarkNode>& nodes) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& n : nodes) list.push_back(ordered_node(n));
  return list.dump();
}

// nullopt means "skip this node", so one odd entry does not cost the caller its siblings.
std::optional<BookmarkNode> conv(const json& node, int depth) {
  if (!node.is_object()) return std::nullopt;
  auto type = node.find("type");
  if (type == node.end() || !type->is_string()) return std::nullopt;
  auto name = node.find("name");
  const bool has_name = name != node.end() && name->is_string();
  if (*type == "url") {
    auto url = node.find("url");
    if (url == node.end() || !url->is_string()) return std::nullopt;
    const auto& u = url->get_ref<const std::string&>();
    if (u.size() < 4 || !u.starts_with("http")) return std::nullopt;
    return BookmarkNode{"url", has_name ? name->get<std::string>() : u, u, std::nullopt};
  }
  if (*type == "folder") {
    // A folder at depth 5 is kept, but folders inside it arrive with depth 6 and go with all they
    // hold. Addresses have no depth check.
    if (depth > kMaxFolderDepth) return std::nullopt;
    std::vector<BookmarkNode> kids;
    if (auto c = node.find("children"); c != node.end() && c->is_array()) {
      for (const auto& child : *c) {
        if (auto k = conv(child, depth + 1)) kids.push_back(std::move(*k));
      }
    }
    return BookmarkNode{"folder", has_name ? name->get<std::string>() : "フォルダ", std::nullopt, std::move(kids)};
  }
  return std::nullopt;
}

std::optional<stdfs::path> find_bookmarks_file(const stdfs::path& home) {
  for (const char* browser : {"google-chrome", "chromium"}) {
    const stdfs::path dir = home / ".config" / browser;
    if (has_file(dir / "Default" / "Bookmarks")) return dir / "Default" / "Bookmarks";
    std::error_code ec;
    std::vector<stdfs::path> entries;
    // A missing directory sets ec, so the loop body does not run; entries gathered before a later
    // error are still tried.
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Directory order is unspecified. Sorting makes the choice repeatable, with "Profile 10" ahead
    // of "Profile 2".
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      if (has_file(e / "Bookmarks")) return e / "Bookmarks";
    }
  }
  return std::nullopt;
}

Result<std::vector<BookmarkNode>> parse_bookmarks(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return fail(std::string("parse: ") + e.what());
  }
  // contains comes first because operator[] on a non-const object would insert a null "roots".
  if (!doc.is_object() || !doc.contains("roots") || !doc["roots"].is_object()) return fail("no roots");
  const json& roots = doc["roots"];
  std::vector<BookmarkNode> out;
  if (auto bar = roots.find("bookmark_bar"); bar != roots.end() && bar->is_object()) {
    if (auto c = bar->find("children"); c != bar->end() && c->is_array()) {
      for (const auto& child : *c) {
        if (auto k = conv(child, 0)) out.push_back(std::move(*k));
      }
    }
  }
  for (auto [key, label] : {std::pair{"other", "その他"}, std::pair{"synced", "同期済み"}}) {
    auto root = roots.find(key);
    if (root == roots.end()) continue;
    auto folder = conv(*root, 0);
    // The kind test guards the dereference: conv fills children for folders alone. A root whose
    // entries were all rejected counts as empty too.
    if (!folder || folder->kind != "folder" || folder->children->empty()) continue;
    out.push_back(BookmarkNode{"folder", label, std::nullopt, std::move(folder->children)});
  }
  return out;
}

Result<std::vector<BookmarkNode>> read_chrome_bookmarks(const stdfs::path& home_in) {
  const stdfs::path home = home_in.empty() ? fs::home_dir() : home_in;
  if (home.empty()) return fail("no home dir");
  auto file = find_bookmarks_file(home);
  if (!file) return fail("Chrome のブックマークが見つかりません");
  auto content = fs::read_file(*file);
  if (!content) return fail("read " + file->string() + ": " + content.error());
  if (!text::is_valid_utf8(*content)) return fail("read " + file->string() + ": stream did not contain valid UTF-8");
  return parse_bookmarks(*content);
}

}  // namespace korvane::chrome
