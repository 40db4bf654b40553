#pragma once
// The two kinds of json::Source (internal to base/json).
#include <optional>

#include "base/json/read.hpp"

namespace korvane::json {

/// Reads JSON text. Positions: `error` is at the last byte consumed, `peek_error` at the byte
/// looked at; columns count bytes, lines count line feeds.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text);

  Decoded<void> unit(std::string_view expected) override;
  Decoded<bool> boolean(std::string_view expected) override;
  Decoded<Number> number(std::string_view expected) override;
  Decoded<std::string> string(std::string_view expected) override;
  Decoded<bool> null() override;
  Decoded<Value> any() override;
  Decoded<void> skip() override;
  Decoded<Held> hold() override;
  Decoded<void> container(std::string_view expected, const ArrayReader& on_array,
                          const ObjectReader& on_object) override;
  Decoded<std::size_t> unit_variant(std::span<const std::string_view> names) override;
  Error place(Error e) const override;

  /// Only white space may follow the value.
  Decoded<void> end();

 private:
  class Seq final : public SeqAccess {
   public:
    explicit Seq(TextSource& src) : src_(src) {}
    Decoded<bool> next() override;
    Source& element() override { return src_; }

   private:
    TextSource& src_;
    bool first_ = true;
  };
  class Map final : public MapAccess {
   public:
    explicit Map(TextSource& src) : src_(src) {}
    Decoded<std::optional<std::string>> next_key() override;
    Decoded<Source*> value() override;

   private:
    TextSource& src_;
    bool first_ = true;
  };

  Position position_of(std::size_t index) const;
  Error error(std::string_view message) const;
  Error peek_error(std::string_view message) const;
  unsigned char peek_or_null() const;
  /// Skips white space; the next byte, or -1 at the end.
  int parse_whitespace();
  Decoded<void> parse_ident(std::string_view rest);
  Decoded<Number> parse_integer(bool positive);
  Decoded<Number> to_double(std::size_t start, std::size_t end) const;
  Decoded<std::uint16_t> decode_hex_escape();
  Decoded<void> parse_escape(std::string& out);
  Decoded<void> parse_str(std::string& out);
  Decoded<void> ignore_str();
  Decoded<void> ignore_integer();
  /// Reads the value only to name it in an "invalid type" message.
  Error peek_invalid_type(std::string_view expected);
  /// Steps into '[' or '{' within the depth limit.
  Decoded<void> enter();
  Decoded<void> end_seq();
  Decoded<void> end_map();
  Decoded<std::size_t> variant_name(std::span<const std::string_view> names);

  std::string_view text_;
  std::size_t index_ = 0;
  // 127 nested containers are allowed; the 128th is refused.
  int remaining_depth_ = 128;
};

/// Reads a parsed value; errors carry no position.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& v);

  Decoded<void> unit(std::string_view expected) override;
  Decoded<bool> boolean(std::string_view expected) override;
  Decoded<Number> number(std::string_view expected) override;
  Decoded<std::string> string(std::string_view expected) override;
  Decoded<bool> null() override;
  Decoded<Value> any() override;
  Decoded<void> skip() override;
  Decoded<Held> hold() override;
  Decoded<void> container(std::string_view expected, const ArrayReader& on_array,
                          const ObjectReader& on_object) override;
  Decoded<std::size_t> unit_variant(std::span<const std::string_view> names) override;
  Error place(Error e) const override;

 private:
  const Value& v_;
};

/// The elements of a parsed array.
class ValueSeq final : public SeqAccess {
 public:
  explicit ValueSeq(const Value::array_t& array) : array_(array) {}
  Decoded<bool> next() override;
  Source& element() override { return *current_; }
  std::size_t remaining() const { return array_.size() - next_; }

 private:
  const Value::array_t& array_;
  std::size_t next_ = 0;
  std::optional<ValueSource> current_;
};

/// The members of a parsed object, in key order.
class ValueMap final : public MapAccess {
 public:
  explicit ValueMap(const Value::object_t& object) : object_(object), it_(object.begin()) {}
  Decoded<std::optional<std::string>> next_key() override;
  Decoded<Source*> value() override;
  std::size_t remaining() const { return static_cast<std::size_t>(std::distance(it_, object_.end())); }

 private:
  const Value::object_t& object_;
  Value::object_t::const_iterator it_;
  Value::object_t::const_iterator current_;
  std::optional<ValueSource> child_;
};

}  // namespace korvane::json
