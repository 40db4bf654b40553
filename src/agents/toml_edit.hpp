#pragma once
// A small format-preserving TOML editor: it changes the few keys the agent preparation owns and
// keeps every other byte of the file (comments, order, blank lines, quoting) as it was.
//
// Edits are text splices located by a scanner of our own; the document is validated by a full
// TOML parser before and after every edit, so an edit that would leave a broken file fails
// instead of being written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::toml_edit {

/// A key path from the root: {"projects", "/home/me/app", "trust_level"}.
using Path = std::vector<std::string>;

/// What a path names in the parsed document.
enum class NodeKind {
  Absent,
  /// A table that is not written inline: a [header], a parent implied by deeper headers, or a
  /// table made by dotted keys.
  Table,
  InlineTable,
  /// An array, arrays of tables included.
  Array,
  String,
  OtherValue,
};

class Document {
 public:
  /// Parses `text`; the error is the parser's message with its line and column.
  static Result<Document> parse(std::string text);

  /// The document as text: the original bytes with the edits spliced in.
  const std::string& text() const { return text_; }

  NodeKind kind(const Path& path) const;
  /// The string at `path`, when it is one.
  std::optional<std::string> get_string(const Path& path) const;
  /// True when `path` is an array holding a string element equal to `value`.
  bool array_has_string(const Path& path, std::string_view value) const;

  /// Makes `table` a table with a [header] of its own. Parents stay as they are (implicit when
  /// they were absent; the caller checks that they are tables). When `table` is absent or is not
  /// a table with a header (an inline table, a plain value, dotted keys), its old definition is
  /// removed and an empty table is added after the last table of its parent, or at the end.
  Result<void> ensure_header_table(const Path& table);

  /// Sets `key` of the headed table `table` to `value_toml` (a TOML value as text), replacing
  /// any value; a new key goes after the table's last key.
  Result<void> set_raw(const Path& table, const std::string& key, const std::string& value_toml);

  /// Appends `value_toml` to the array at `table`.`key`, keeping the array's layout.
  Result<void> array_push_raw(const Path& table, const std::string& key, const std::string& value_toml);

 private:
  explicit Document(std::string text) : text_(std::move(text)) {}
  Result<void> replace_text(std::string next);

  std::string text_;
};

/// A TOML basic string literal of `value`, with the escapes TOML requires.
std::string quote(std::string_view value);

/// A key as TOML writes it: bare when it only holds A-Z, a-z, 0-9, "-" and "_", else quoted.
std::string key_text(std::string_view key);

}  // namespace korvane::toml_edit
