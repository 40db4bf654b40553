/*
 * Turns each edit into byte offsets in the current text and splices there. An edit scans the text
 * into header and key/value spans, changes a copy and hands it to replace_text, which stores it
 * once toml++ and the scanner both accept it. Queries skip the spans: they parse the text again
 * and walk the toml++ tree. The text is the sole state kept between calls, so spans hold just for
 * the exact string they were scanned from. A table without a header of its own needs
 * ensure_header_table before set_raw, which refuses tables it finds no header for.
 */
#include "agents/toml_edit.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cstdint>
#include <sstream>

#include "base/text.hpp"

namespace korvane::toml_edit {

namespace {

// ---------------------------------------------------------------------------------------------
// Validation and queries go through toml++, which knows the whole language; the scanner below
// only has to find where things are in text that toml++ has already accepted.

Result<toml::table> parse_tree(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return fail(fmt::format("TOML parse error at line {}, column {}: {}", where.line, where.column, e.description()));
  }
}

// An empty path gives the root, and a path that runs through an array or a plain value gives null.
// The result points into `root`, so callers keep the parsed tree alive while they use it.
const toml::node* find(const toml::table& root, const Path& path) {
  const toml::node* n = &root;
  for (const auto& key : path) {
    const auto* t = n->as_table();
    if (!t) return nullptr;
    n = t->get(key);
    if (!n) return nullptr;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// The scanner: the spans of table headers and of the key/value lines of every table body.

struct Header {
  // Keys are stored decoded, so [ "t" ] and [t] compare equal.
  Path path;
  bool array = false;          // [[...]]
  std::size_t line_start = 0;  // first byte of the header line
  std::size_t line_end = 0;    // just after its line feed (or the end of the text)
};

struct Entry {
  Path path;                  // from the root: the table's path plus the dotted key
  // Says which header the line is written under, not which table its path names: `b.c = 1` under
  // [a] has path {a, b, c}, key_len 2 and the index of [a].
  std::ptrdiff_t table = -1;  // index into headers, -1 for the root body
  std::size_t key_len = 0;    // parts of path that belong to the key itself
  std::size_t line_start = 0;
  // value_start to value_end leaves out the blanks and comment after the value, so replacing that
  // span keeps the comment.
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  // For a value that spans lines this is after its last line, so line_start to line_end covers the
  // whole entry.
  std::size_t line_end = 0;
  bool array = false;
  std::size_t array_open = 0;                   // index of "[" when array
  std::optional<std::size_t> last_element_end;  // just after the last element, when any
};

// Both lists are in file order. ensure_header_table relies on that when it takes headers[h + 1] as
// the end of a header's section.
struct Layout {
  std::vector<Header> headers;
  std::vector<Entry> entries;
};

// One forward pass with a shared cursor, i_: on success a helper leaves it just past what it read.
// The cursor is not reset, so a scanner serves one run.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  Result<Layout> run() {
    Layout out;
    std::ptrdiff_t table = -1;
    Path table_path;
    while (i_ < s_.size()) {
      // Taken before the blanks are skipped, so that erasing an entry takes its indentation along.
      const std::size_t line_start = i_;
      skip_blanks();
      if (i_ >= s_.size()) break;
      const char c = s_[i_];
      if (c == '#' || c == '\n' || c == '\r') {
        if (!end_of_line()) return bad();
        continue;
      }
      if (c == '[') {
        Header h;
        h.line_start = line_start;
        ++i_;
        if (peek() == '[') {
          h.array = true;
          ++i_;
        }
        skip_blanks();
        auto key = dotted_key();
        if (!key) return bad();
        h.path = std::move(*key);
        skip_blanks();
        if (peek() != ']') return bad();
        ++i_;
        if (h.array) {
          if (peek() != ']') return bad();
          ++i_;
        }
        if (!end_of_line()) return bad();
        h.line_end = i_;
        // Stays in force until the next header. Entries in two [[t.list]] elements can thus have
        // equal paths and differ in their table index.
        table_path = h.path;
        out.headers.push_back(std::move(h));
        table = static_cast<std::ptrdiff_t>(out.headers.size()) - 1;
        continue;
      }
      Entry e;
      e.line_start = line_start;
      e.table = table;
      auto key = dotted_key();
      if (!key) return bad();
      e.key_len = key->size();
      e.path = table_path;
      e.path.insert(e.path.end(), key->begin(), key->end());
      skip_blanks();
      if (peek() != '=') return bad();
      ++i_;
      skip_blanks();
      e.value_start = i_;
      if (peek() == '[') {
        e.array = true;
        e.array_open = i_;
      }
      // The position is requested for the outermost array alone, since that is where
      // array_push_raw inserts.
      if (!value(0, e.array ? &e.last_element_end : nullptr)) return bad();
      e.value_end = i_;
      // Also rejects a second key/value pair on the same line.
      if (!end_of_line()) return bad();
      e.line_end = i_;
      out.entries.push_back(std::move(e));
    }
    return out;
  }

 private:
  // Bounds the recursion of value(), so deeply nested brackets fail the scan instead of exhausting
  // the stack.
  static constexpr int kMaxDepth = 128;

  Result<Layout> bad() const { return fail(fmt::format("unexpected text at byte {}", i_)); }
  // Past the end this gives '\0', which matches none of the characters the scanner tests for, so
  // callers need no bounds check of their own.
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool at_end() const { return i_ >= s_.size(); }

  void skip_blanks() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  // Blanks, an optional comment, then a line break or the end of the text.
  bool end_of_line() {
    skip_blanks();
    if (peek() == '#')
      while (!at_end() && s_[i_] != '\n') ++i_;
    if (at_end()) return true;
    // A carriage return counts just as part of CRLF; a lone one fails the test below.
    if (s_[i_] == '\r' && peek(1) == '\n') ++i_;
    if (s_[i_] != '\n') return false;
    ++i_;
    return true;
  }

  // Blanks, line breaks and comments inside an array.
  void skip_array_space() {
    for (;;) {
      skip_blanks();
      if (peek() == '#') {
        while (!at_end() && s_[i_] != '\n') ++i_;
      } else if (peek() == '\n' || peek() == '\r') {
        ++i_;
      } else {
        return;
      }
    }
  }

  std::optional<Path> dotted_key() {
    Path path;
    for (;;) {
      auto part = simple_key();
      if (!part) return std::nullopt;
      path.push_back(std::move(*part));
      // Blanks are skipped even when no dot follows, so the caller finds the cursor on "=" or "]".
      skip_blanks();
      if (peek() != '.') return path;
      ++i_;
      skip_blanks();
    }
  }

  std::optional<std::string> simple_key() {
    const char c = peek();
    if (c == '"') return basic_string();
    if (c == '\'') return literal_string();
    const std::size_t start = i_;
    while (!at_end() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '_')) ++i_;
    if (i_ == start) return std::nullopt;
    return std::string(s_.substr(start, i_ - start));
  }

  std::optional<std::uint32_t> hex(std::size_t digits) {
    // Eight digits fill the 32 bits exactly, so this cannot overflow. For 00E9 the value runs 0,
    // 0, 14, 14 * 16 + 9 = 233.
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const char c = peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    return v;
  }

  // A single-line basic string, decoded. The opening quote is at i_.
  std::optional<std::string> basic_string() {
    ++i_;
    std::string out;
    for (;;) {
      // A line feed before the closing quote means the string is not terminated.
      if (at_end() || s_[i_] == '\n') return std::nullopt;
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return std::nullopt;
      const char e = s_[i_++];
      // The decoded text matters for keys, which are compared with the caller's paths; value()
      // just checks that decoding succeeded.
      switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'e':
          out.push_back('\x1b');
          break;
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case 'u':
        case 'U': {
          auto v = hex(e == 'u' ? 4 : 8);
          if (!v || *v > 0x10FFFF) return std::nullopt;
          text::append_utf8(out, static_cast<char32_t>(*v));
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::optional<std::string> literal_string() {
    ++i_;
    // Literal strings have no escapes, so the raw slice is the value.
    const std::size_t start = i_;
    while (!at_end() && s_[i_] != '\'' && s_[i_] != '\n') ++i_;
    if (at_end() || s_[i_] != '\'') return std::nullopt;
    std::string out(s_.substr(start, i_ - start));
    ++i_;
    return out;
  }

  // A multi-line string opened by three `q`; up to two more quotes may close it.
  bool multi_line_string(char q) {
    i_ += 3;
    for (;;) {
      if (at_end()) return false;
      // Skips the escaped byte as well, so an escaped quote cannot start the closing run. In the
      // ''' form a backslash is ordinary text.
      if (q == '"' && s_[i_] == '\\') {
        i_ += 2;
        continue;
      }
      if (s_[i_] == q && peek(1) == q && peek(2) == q) {
        i_ += 3;
        // In '''a''''' the first three closing quotes end the match above and this loop takes the
        // other two, which belong to the content. Left behind, they would fail end_of_line.
        for (int extra = 0; extra < 2 && peek() == q; ++extra) ++i_;
        return true;
      }
      ++i_;
    }
  }

  static bool is_date(std::string_view t) {
    // A look at the shape is enough here, because toml++ judges whether the date is valid.
    return t.size() == 10 && std::isdigit(static_cast<unsigned char>(t[0])) && t[4] == '-' && t[7] == '-';
  }

  bool scalar() {
    const std::size_t start = i_;
    auto stop = [&](char c) {
      return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r';
    };
    while (!at_end() && !stop(s_[i_])) ++i_;
    // A local date-time may use a space between the date and the time.
    if (is_date(s_.substr(start, i_ - start)) && peek() == ' ' && std::isdigit(static_cast<unsigned char>(peek(1)))) {
      // For 1979-05-27 07:32:00Z the first loop stops at the blank after ten bytes. The digit
      // after it shows that a time follows, so the scan goes on through the Z.
      ++i_;
      while (!at_end() && !stop(s_[i_])) ++i_;
    }
    // Nothing consumed means a missing value, as in `k =`.
    return i_ > start;
  }

  // Moves the cursor over one value of any type. `last_element_end` may be null; it is written for
  // an array and overwritten after each element, so the last one stands.
  bool value(int depth, std::optional<std::size_t>* last_element_end) {
    if (depth > kMaxDepth) return false;
    const char c = peek();
    if (c == '"') {
      if (peek(1) == '"' && peek(2) == '"') return multi_line_string('"');
      return basic_string().has_value();
    }
    if (c == '\'') {
      if (peek(1) == '\'' && peek(2) == '\'') return multi_line_string('\'');
      return literal_string().has_value();
    }
    if (c == '[') {
      ++i_;
      for (;;) {
        skip_array_space();
        // Tested before each element, which accepts both an empty array and a comma before the
        // bracket.
        if (peek() == ']') {
          ++i_;
          return true;
        }
        // Null keeps the elements of a nested array from overwriting the outer array's position.
        if (!value(depth + 1, nullptr)) return false;
        // Recorded before blanks, comma and comments are skipped, so an insertion lands right
        // behind the element.
        if (last_element_end) *last_element_end = i_;
        skip_array_space();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        if (peek() != ']') return false;
      }
    }
    if (c == '{') {
      ++i_;
      skip_blanks();
      if (peek() == '}') {
        ++i_;
        return true;
      }
      // Unlike in arrays, just blanks are skipped between the parts, and a comma must be followed
      // by another key.
      for (;;) {
        skip_blanks();
        if (!dotted_key()) return false;
        skip_blanks();
        if (peek() != '=') return false;
        ++i_;
        skip_blanks();
        if (!value(depth + 1, nullptr)) return false;
        skip_blanks();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        if (peek() != '}') return false;
        ++i_;
        return true;
      }
    }
    return scalar();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// A path counts as starting with itself, so callers that need a strictly deeper path compare sizes
// too.
bool starts_with(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Where the body of header `h` ends: after its last key/value line, or after the header line.
std::size_t body_end(const Layout& layout, std::size_t h) {
  // Comments and blank lines after the last entry are not counted, so a new key goes above them.
  std::size_t end = layout.headers[h].line_end;
  for (const auto& e : layout.entries)
    if (e.table == static_cast<std::ptrdiff_t>(h)) end = std::max(end, e.line_end);
  return end;
}

// Skips [[...]] headers, whose path can name several elements. Here -1 means not found, while in
// Entry::table it means the root body, so test the result before comparing the two.
std::ptrdiff_t find_header(const Layout& layout, const Path& table) {
  for (std::size_t h = 0; h < layout.headers.size(); ++h)
    if (!layout.headers[h].array && layout.headers[h].path == table) return static_cast<std::ptrdiff_t>(h);
  return -1;
}

// Inserts `piece` (whole lines) at `pos`, starting a new line first when `pos` is inside one.
void insert_lines(std::string& text, std::size_t pos, std::string piece) {
  // Matters when the last line has no line feed: for "[t]\ny = 2" and position 9, the new line
  // would otherwise be glued to the 2.
  if (pos > 0 && text[pos - 1] != '\n') piece.insert(0, "\n");
  text.insert(pos, piece);
}

// {"t", "my app"} becomes [t."my app"] and a line feed.
std::string header_text(const Path& table) {
  std::string out = "[";
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (k) out += '.';
    out += key_text(table[k]);
  }
  return out + "]\n";
}

}  // namespace

std::string quote(std::string_view value) {
  std::string out = "\"";
  for (std::size_t k = 0; k < value.size(); ++k) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters below 0x20;
    // they are copied as they are.
    const auto c = static_cast<unsigned char>(value[k]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string key_text(std::string_view key) {
  // all_of is true for an empty range, so the empty key needs its own test to come out as "".
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
  return bare ? std::string(key) : quote(key);
}

Result<Document> Document::parse(std::string text) {
  // toml++ goes first, so that a syntax error is reported with its line and column rather than the
  // scanner's byte offset.
  auto tree = parse_tree(text);
  if (!tree) return fail(tree.error());
  // A document the scanner cannot follow could not be edited safely.
  if (auto layout = Scanner(text).run(); !layout) return fail("TOML layout not understood: " + layout.error());
  return Document(std::move(text));
}

Result<void> Document::replace_text(std::string next) {
  if (auto tree = parse_tree(next); !tree) return fail("edit would break the file: " + tree.error());
  if (auto layout = Scanner(next).run(); !layout) return fail("edit would break the file: " + layout.error());
  // Reached after both checks, so a refused edit leaves the stored text untouched.
  text_ = std::move(next);
  return ok();
}

NodeKind Document::kind(const Path& path) const {
  auto tree = parse_tree(text_);
  if (!tree) return NodeKind::Absent;
  const toml::node* n = find(*tree, path);
  if (!n) return NodeKind::Absent;
  if (const auto* t = n->as_table()) return t->is_inline() ? NodeKind::InlineTable : NodeKind::Table;
  if (n->is_array()) return NodeKind::Array;
  if (n->is_string()) return NodeKind::String;
  return NodeKind::OtherValue;
}

std::optional<std::string> Document::get_string(const Path& path) const {
  auto tree = parse_tree(text_);
  if (!tree) return std::nullopt;
  const toml::node* n = find(*tree, path);
  if (!n || !n->is_string()) return std::nullopt;
  // Copies the string out, because the tree dies with this call.
  return std::string(n->as_string()->get());
}

bool Document::array_has_string(const Path& path, std::string_view value) const {
  auto tree = parse_tree(text_);
  if (!tree) return false;
  const toml::node* n = find(*tree, path);
  if (!n || !n->is_array()) return false;
  // Looks at direct elements; strings inside nested arrays do not count.
  for (const auto& el : *n->as_array())
    if (el.is_string() && el.as_string()->get() == value) return true;
  return false;
}

// Collects the lines that define the table from shorter headers, cuts them out, then writes a new
// header with the moved keys below it. `table` must hold at least one key, since its parent is
// found by dropping the last.
Result<void> Document::ensure_header_table(const Path& table) {
  auto layout = Scanner(text_).run();
  if (!layout) return fail(layout.error());
  if (find_header(*layout, table) >= 0) return ok();

  auto header_path = [&](std::ptrdiff_t h) { return h < 0 ? Path{} : layout->headers[h].path; };
  std::string next = text_;
  // Lines written in an ancestor's body define the table: dotted keys below it move under the
  // new header, relative to it; an inline table or a plain value in its place is replaced.
  // Bodies of deeper headers ([table.sub]) already sit where they belong and stay.
  std::string moved;
  std::vector<std::ptrdiff_t> emptied;
  for (const auto& e : layout->entries) {
    // For table {a, b}, the line `b.c = 1` under [a] has a header path of size 1 and moves as `c =
    // 1`; a line under [a.b.d] has size 3 and stays.
    if (!starts_with(e.path, table) || header_path(e.table).size() >= table.size()) continue;
    // When the path is exactly the table, the line gives it a plain or inline value: nothing moves
    // and the line is just cut.
    if (e.path.size() > table.size()) {
      for (std::size_t k = table.size(); k < e.path.size(); ++k) {
        if (k > table.size()) moved += '.';
        moved += key_text(e.path[k]);
      }
      moved += " = ";
      // Copies through the end of the line, so a value over several lines and its trailing comment
      // move unchanged.
      moved.append(text_, e.value_start, e.line_end - e.value_start);
      if (moved.back() != '\n') moved += '\n';
    }
    // The same header may be added more than once; merging the cuts below absorbs the repeats.
    if (e.table >= 0) emptied.push_back(e.table);
  }
  // A header whose every line moved away is left out rather than kept empty; one that still
  // holds a comment or a key of its own stays.
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (const auto& e : layout->entries)
    if (starts_with(e.path, table) && header_path(e.table).size() < table.size())
      cuts.emplace_back(e.line_start, e.line_end);
  for (const auto h : emptied) {
    const auto& head = layout->headers[h];
    const std::size_t stop =
        static_cast<std::size_t>(h) + 1 < layout->headers.size() ? layout->headers[h + 1].line_start : text_.size();
    // Walks the section, jumping over lines to be cut; any other byte that is not white space
    // keeps the header. In "[a]\nb.c = 1\n\n[z]" it jumps from 4 to 12, passes the line feed and
    // stops at 13, so 0 to 13 is cut.
    bool bare = true;
    for (std::size_t at = head.line_end; at < stop && bare;) {
      const auto cut = std::find_if(cuts.begin(), cuts.end(), [&](const auto& c) { return c.first == at; });
      if (cut != cuts.end()) {
        at = cut->second;
        continue;
      }
      const char c = text_[at++];
      bare = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }
    if (bare) cuts.emplace_back(head.line_start, stop);
  }
  // A header's cut overlaps those of its own lines, so 0 to 13 and 4 to 12 must become one span
  // before erasing, or bytes would be erased twice.
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& c : cuts)
    if (!merged.empty() && c.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, c.second);
    else merged.push_back(c);
  // From back to front, so the offsets of earlier spans stay valid.
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) next.erase(it->first, it->second - it->first);
  if (next != text_) {
    // The cuts moved everything behind them, so the insertion point must come from a scan of the
    // new text.
    layout = Scanner(next).run();
    if (!layout) return fail("edit would break the file: " + layout.error());
  }

  // Beside its siblings: after the body of the last table of the same parent.
  const Path parent(table.begin(), table.end() - 1);
  std::optional<std::size_t> pos;
  // Later matches overwrite earlier ones, so the last header at or below the parent wins. A
  // top-level table has an empty parent and goes to the end of the text.
  for (std::size_t h = 0; h < layout->headers.size(); ++h)
    if (!parent.empty() && starts_with(layout->headers[h].path, parent)) pos = body_end(*layout, h);
  if (pos) {
    insert_lines(next, *pos, "\n" + header_text(table) + moved);
  } else {
    // First ends an unfinished last line, then adds a blank line; an empty document gets neither.
    if (!next.empty() && next.back() != '\n') next += '\n';
    if (!next.empty()) next += '\n';
    next += header_text(table) + moved;
  }
  return replace_text(std::move(next));
}

Result<void> Document::set_raw(const Path& table, const std::string& key, const std::string& value_toml) {
  auto layout = Scanner(text_).run();
  if (!layout) return fail(layout.error());
  const auto h = find_header(*layout, table);
  if (h < 0) return fail("no such table");
  Path full = table;
  full.push_back(key);
  std::string next = text_;
  for (auto it = layout->entries.rbegin(); it != layout->entries.rend(); ++it) {
    if (it->table != h || !starts_with(it->path, full)) continue;
    if (it->path == full) {
      // Just the value's bytes change, so the key's spelling and a comment behind it remain.
      next.replace(it->value_start, it->value_end - it->value_start, value_toml);
      return replace_text(std::move(next));
    }
  }
  // Dotted keys below `key` (key.sub = ...) are replaced by the plain value.
  for (auto it = layout->entries.rbegin(); it != layout->entries.rend(); ++it)
    if (it->table == h && starts_with(it->path, full)) next.erase(it->line_start, it->line_end - it->line_start);
  // Erasing shifted the offsets, so the shortened text is stored and scanned again before an
  // insertion point is taken from it.
  if (next != text_) {
    if (auto r = replace_text(std::move(next)); !r) return r;
    layout = Scanner(text_).run();
    if (!layout) return fail(layout.error());
    next = text_;
  }
  const auto at = body_end(*layout, static_cast<std::size_t>(find_header(*layout, table)));
  insert_lines(next, at, key_text(key) + " = " + value_toml + "\n");
  return replace_text(std::move(next));
}

Result<void> Document::array_push_raw(const Path& table, const std::string& key, const std::string& value_toml) {
  auto layout = Scanner(text_).run();
  if (!layout) return fail(layout.error());
  Path full = table;
  full.push_back(key);
  for (const auto& e : layout->entries) {
    // Matches the full path under any header, so an array written as a dotted key in a parent's
    // body is found too.
    if (e.path != full) continue;
    if (!e.array) return fail("not an array");
    std::string next = text_;
    // ["A"] becomes ["A", "X"]; a trailing comma in the original ends up behind the new element.
    if (e.last_element_end) next.insert(*e.last_element_end, ", " + value_toml);
    else next.insert(e.array_open + 1, value_toml);
    return replace_text(std::move(next));
  }
  // Also the result for arrays inside an inline table and for [[...]] tables, which have no entry
  // of their own.
  return fail("no such array");
}

}  // namespace korvane::toml_edit
