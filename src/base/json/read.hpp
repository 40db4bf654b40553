#pragma once
// Reading JSON text with the error texts and positions that reach agents ("expected value at
// line 1 column 1", "missing field `method` at line 1 column 25"), and the source abstraction the
// typed decoders (decode.hpp) run over: the text itself, or an already-parsed value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::json {

/// A generic value: object keys in byte order, integers kept apart from floats.
using Value = nlohmann::json;
/// A typed record: object keys in the order they were added.
using Ordered = nlohmann::ordered_json;

/// Where the reader stood: line counted from 1 by line feeds, column in bytes from 1 (0 when
/// nothing of the line was read).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

/// A reading failure: the description and, once the text reader has placed it, its position.
struct Error {
  std::string message;
  std::optional<Position> position;
  /// "message at line L column C", or the message alone when the error has no position.
  std::string text() const;
};

template <class T>
using Decoded = std::expected<T, Error>;

/// Reads text holding exactly one JSON value (blank, tab, line feed or carriage return around it
/// allowed). Objects keep the last of duplicate keys. Numbers without fraction and exponent that
/// fit stay integers (unsigned when not negative, signed when negative; "-0" is a float); every
/// other number is a float. Nesting deeper than 127 arrays and objects is refused. Strings must
/// be valid UTF-8. The error text carries the position, e.g. "EOF while parsing a value at line 1
/// column 0" for empty text.
Result<Value> parse(std::string_view text);

/// A number as the reader classifies it.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// --- What the messages show of a value ("invalid type: {found}, expected {expected}") ---

/// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe(const Number& n);
/// "string " and the quoted text (see debug_quote).
std::string describe_string(std::string_view s);
/// The text in double quotes with a backslash before '"' and '\', the escapes \t \r \n \0, and
/// other non-printable characters and combining marks as \u{hex} (lowercase). Invalid UTF-8 is
/// first replaced by U+FFFD.
std::string debug_quote(std::string_view bytes);

// --- Message builders (without position; a Source places them) ---

Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
/// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "`a` or `b`", "`a`").
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
/// "unknown field `x`, expected ..." as for variants ("there are no fields" for none).
Error unknown_field(std::string_view key, std::span<const std::string_view> names);
/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

class Source;
class SeqAccess;
class MapAccess;

/// Reads the elements of an array.
using ArrayReader = std::function<Decoded<void>(SeqAccess&)>;
/// Reads the members of an object.
using ObjectReader = std::function<Decoded<void>(MapAccess&)>;

/// A value kept unread, to be decoded once its meaning is known (a request's "params" that came
/// before its "method"). From text it keeps the bytes, so member order and duplicate keys survive;
/// errors raised while decoding it carry no position of their own (the outer reader places them).
class Held {
 public:
  Held() = default;
  /// A value given as text, which must hold exactly one well-formed value: for example an
  /// object put together from the text of held members, to decode them as one record.
  static Held from_text(std::string text);
  /// The held value as JSON text: the bytes as they were read, or the compact writing of a
  /// parsed value.
  std::string text() const;
  /// Runs `read` over the held value.
  Decoded<void> read(const std::function<Decoded<void>(Source&)>& read) const;
  /// What the messages show of it ("map", "integer `5`", ...).
  std::string describe() const;
  bool is_null() const;

 private:
  friend class TextSource;
  friend class ValueSource;
  std::variant<std::string, Value> content_;  // text bytes, or a parsed value
};

/// Where a decoder reads one value from: the text reader (errors carry the position where it
/// stood) or a parsed value (errors carry none). Every successful read consumes exactly one value.
/// Thread affinity: none; a Source is used by one thread at a time.
class Source {
 public:
  virtual ~Source() = default;
  /// null; anything else fails with "invalid type: {found}, expected {expected}".
  virtual Decoded<void> unit(std::string_view expected) = 0;
  virtual Decoded<bool> boolean(std::string_view expected) = 0;
  virtual Decoded<Number> number(std::string_view expected) = 0;
  virtual Decoded<std::string> string(std::string_view expected) = 0;
  /// True when the value is null, which is then consumed; false leaves the value to be read.
  virtual Decoded<bool> null() = 0;
  /// The whole value; from text with the depth limit.
  virtual Decoded<Value> any() = 0;
  /// Consumes the value, whatever it is; from text only its syntax is checked, with no depth limit.
  virtual Decoded<void> skip() = 0;
  /// Keeps the value unread (from text with the depth limit, syntax checked).
  virtual Decoded<Held> hold() = 0;
  /// An array read by `on_array` or an object read by `on_object`. An empty reader, or a value of
  /// another kind, fails with "invalid type: {found}, expected {expected}". Text: an error of a
  /// reader is placed after the closing bracket when the container was read to its end.
  virtual Decoded<void> container(std::string_view expected, const ArrayReader& on_array,
                                  const ObjectReader& on_object) = 0;
  /// An enumeration value without data: its name as a string ("codex") or an object with one
  /// member naming it whose value is null ({"codex": null}). Yields the index into `names`;
  /// another name fails with "unknown variant `{}`, expected {}".
  virtual Decoded<std::size_t> unit_variant(std::span<const std::string_view> names) = 0;
  /// Places an error raised by a decoder after a read (a range check, an unknown name): text
  /// puts the position of the last byte consumed; an error that has one keeps it.
  virtual Error place(Error e) const = 0;
};

/// The elements of an array.
class SeqAccess {
 public:
  virtual ~SeqAccess() = default;
  /// Moves to the next element; false at the end of the array.
  virtual Decoded<bool> next() = 0;
  /// The element that next() moved to; read it exactly once.
  virtual Source& element() = 0;
};

/// The members of an object, in their order (a parsed value: in key order).
class MapAccess {
 public:
  virtual ~MapAccess() = default;
  /// The next key, or nothing at the end of the object.
  virtual Decoded<std::optional<std::string>> next_key() = 0;
  /// The value of the key that next_key() gave (text reads the ':' here); read it exactly once.
  virtual Decoded<Source*> value() = 0;
};

/// Runs `read` over text holding exactly one value; text after it fails with "trailing
/// characters". The error text carries the position.
Result<void> read_text(std::string_view text, const std::function<Decoded<void>(Source&)>& read);
/// Runs `read` over a parsed value; the error text has no position.
Result<void> read_value(const Value& v, const std::function<Decoded<void>(Source&)>& read);

}  // namespace korvane::json
