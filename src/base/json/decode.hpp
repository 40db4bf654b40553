#pragma once
// Typed decoding over a json::Source: the same decoder reads agent-facing text (errors with
// positions) and the interface's already-parsed arguments (errors without).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/read.hpp"

namespace korvane::json {

template <class T>
using Decoder = std::function<Decoded<T>(Source&)>;

/// Anything that reads a T from a Source: a Decoder<T>, a Struct<T>, an Enum<T>, a function.
template <class D, class T>
concept DecoderOf = std::is_invocable_r_v < Decoded<T>,
const D&, Source& > ;

/// Decodes text holding exactly one value; the error text carries the position.
/// The decoder is used in place, not copied: `decode<Move>(body, move_struct)`.
template <class T, DecoderOf<T> D>
Result<T> decode(std::string_view text, const D& decoder);
/// Decodes a parsed value; the error text has no position.
template <class T, DecoderOf<T> D>
Result<T> decode_value(const Value& v, const D& decoder);
/// Decodes a held value; the error has no position of its own (the caller's source places it).
template <class T, DecoderOf<T> D>
Decoded<T> decode_held(const Held& held, const D& decoder);

// --- Decoders of single values; the expectation each names in its messages is given ---

Decoded<std::string> as_string(Source& s);  // "a string"
Decoded<bool> as_bool(Source& s);           // "a boolean"
/// Integers only (a float such as 5.0 or 1e3 is an invalid type); out of range is an invalid value.
Decoded<std::int32_t> as_i32(Source& s);   // "i32"
Decoded<std::int64_t> as_i64(Source& s);   // "i64"
Decoded<std::uint16_t> as_u16(Source& s);  // "u16"
Decoded<std::uint32_t> as_u32(Source& s);  // "u32"
Decoded<std::uint64_t> as_u64(Source& s);  // "u64"
/// Any number; f32 narrows to single precision.
Decoded<double> as_f64(Source& s);  // "f64"
Decoded<float> as_f32(Source& s);   // "f32"
/// Any value, null included.
Decoded<Value> as_value(Source& s);
/// Any value, kept unread.
Decoded<Held> as_held(Source& s);
/// An array of strings ("a sequence", elements "a string").
Decoded<std::vector<std::string>> as_string_list(Source& s);
/// An object whose member values are strings ("a map", values "a string"); a later duplicate wins.
Decoded<std::map<std::string, std::string>> as_string_map(Source& s);

/// null gives nothing; any other value goes to `inner`.
template <class T>
Decoder<std::optional<T>> optional(Decoder<T> inner);
/// An array whose elements `element` reads ("a sequence").
template <class T>
Decoder<std::vector<T>> list(Decoder<T> element);
/// A string turned into T by `convert`, whose error text becomes the message (placed after the
/// string), e.g. a UUID parser.
template <class T>
Decoder<T> parsed_string(std::function<Result<T>(std::string_view)> convert, std::string_view expected = "a string");

/// An enumeration without data: "codex" or {"codex": null}.
///   static const json::Enum<AgentKind> agent_kind{{"claude", AgentKind::Claude}, {"codex", AgentKind::Codex}};
/// Names must outlive the Enum (string literals).
template <class E>
class Enum {
 public:
  Enum(std::initializer_list<std::pair<std::string_view, E>> variants);
  Decoded<E> operator()(Source& s) const;
  std::span<const std::string_view> names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
  std::vector<E> values_;
};

enum class UnknownFields { Ignore, Deny };
enum class ArrayForm { Accept, Refuse };

/// A record read from an object (members in any order; declared keys twice fail with "duplicate
/// field `k`" as soon as the second key is read; values are checked as they are read; when the
/// object ends, the first absent required key in declaration order fails with "missing field
/// `k`") or, unless refused, from an array holding the members in declaration order. A value of
/// another kind fails with "invalid type: {}, expected struct Name".
///   struct Move { std::int32_t x = 0, y = 0; std::optional<std::string> button; };
///   static const auto move = json::Struct<Move>("Move")
///       .required("x", &Move::x, json::as_i32)
///       .required("y", &Move::y, json::as_i32)
///       .optional("button", &Move::button, json::as_string);
///   Result<Move> m = json::decode<Move>(body, move);
/// Keys must outlive the Struct (string literals). T must be default-constructible.
template <class T>
class Struct {
 public:
  explicit Struct(std::string_view name, UnknownFields unknown = UnknownFields::Ignore,
                  ArrayForm array = ArrayForm::Accept);
  /// A member that must be present; null goes to its decoder (which usually refuses it).
  template <class M>
  Struct& required(std::string_view key, M T::*member, std::type_identity_t<Decoder<M>> decoder);
  /// A member that may be absent or null; both leave it empty.
  template <class M>
  Struct& optional(std::string_view key, std::optional<M> T::*member, std::type_identity_t<Decoder<M>> decoder);
  /// A member that may be absent, keeping the value T{} gives it; null goes to its decoder.
  template <class M>
  Struct& defaulted(std::string_view key, M T::*member, std::type_identity_t<Decoder<M>> decoder);

  /// Replaces "struct Name" in the messages, e.g. by "struct variant Request::Move".
  Struct& expecting(std::string text) {
    expected_ = std::move(text);
    return *this;
  }

  Decoded<T> operator()(Source& s) const;
  /// "struct Name".
  const std::string& expectation() const { return expected_; }

 private:
  enum class Presence { Required, Optional, Defaulted };
  struct Field {
    std::string_view key;
    Presence presence;
    std::function<Decoded<void>(Source&, T&)> read;
  };
  Decoded<void> read_object(MapAccess& m, T& out) const;
  Decoded<void> read_array(SeqAccess& a, T& out) const;

  std::string expected_;
  UnknownFields unknown_;
  ArrayForm array_;
  std::vector<Field> fields_;
  std::vector<std::string_view> keys_;
};

// ---------------------------------------------------------------------------------------------
// Implementation of the templates.

namespace detail {
template <class T, class D>
std::function<Decoded<void>(Source&)> store_into(std::optional<T>& out, const D& d) {
  return [&out, &d](Source& s) -> Decoded<void> {
    auto v = d(s);
    if (!v) return std::unexpected(std::move(v.error()));
    out.emplace(std::move(*v));
    return {};
  };
}
}  // namespace detail

template <class T, DecoderOf<T> D>
Result<T> decode(std::string_view text, const D& decoder) {
  std::optional<T> out;
  auto r = read_text(text, detail::store_into<T>(out, decoder));
  if (!r) return fail(std::move(r.error()));
  return std::move(*out);
}

template <class T, DecoderOf<T> D>
Result<T> decode_value(const Value& v, const D& decoder) {
  std::optional<T> out;
  auto r = read_value(v, detail::store_into<T>(out, decoder));
  if (!r) return fail(std::move(r.error()));
  return std::move(*out);
}

template <class T, DecoderOf<T> D>
Decoded<T> decode_held(const Held& held, const D& decoder) {
  std::optional<T> out;
  auto r = held.read(detail::store_into<T>(out, decoder));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*out);
}

template <class T>
Decoder<std::optional<T>> optional(Decoder<T> inner) {
  return [inner = std::move(inner)](Source& s) -> Decoded<std::optional<T>> {
    auto is_null = s.null();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    if (*is_null) return std::optional<T>{};
    auto v = inner(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>{std::move(*v)};
  };
}

template <class T>
Decoder<std::vector<T>> list(Decoder<T> element) {
  return [element = std::move(element)](Source& s) -> Decoded<std::vector<T>> {
    std::vector<T> out;
    ArrayReader on_array = [&](SeqAccess& a) -> Decoded<void> {
      for (;;) {
        auto more = a.next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        auto v = element(a.element());
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
      }
    };
    auto r = s.container("a sequence", on_array, {});
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  };
}

template <class T>
Decoder<T> parsed_string(std::function<Result<T>(std::string_view)> convert, std::string_view expected) {
  return [convert = std::move(convert), expected = std::string(expected)](Source& s) -> Decoded<T> {
    auto text = s.string(expected);
    if (!text) return std::unexpected(std::move(text.error()));
    auto v = convert(*text);
    if (!v) return std::unexpected(s.place(Error{std::move(v.error()), std::nullopt}));
    return std::move(*v);
  };
}

template <class E>
Enum<E>::Enum(std::initializer_list<std::pair<std::string_view, E>> variants) {
  for (const auto& [name, value] : variants) {
    names_.push_back(name);
    values_.push_back(value);
  }
}

template <class E>
Decoded<E> Enum<E>::operator()(Source& s) const {
  auto index = s.unit_variant(names_);
  if (!index) return std::unexpected(std::move(index.error()));
  return values_[*index];
}

template <class T>
Struct<T>::Struct(std::string_view name, UnknownFields unknown, ArrayForm array)
    : expected_("struct " + std::string(name)), unknown_(unknown), array_(array) {}

template <class T>
template <class M>
Struct<T>& Struct<T>::required(std::string_view key, M T::*member, std::type_identity_t<Decoder<M>> decoder) {
  fields_.push_back(
      {key, Presence::Required, [member, decoder = std::move(decoder)](Source& s, T& out) -> Decoded<void> {
         auto v = decoder(s);
         if (!v) return std::unexpected(std::move(v.error()));
         out.*member = std::move(*v);
         return {};
       }});
  keys_.push_back(key);
  return *this;
}

template <class T>
template <class M>
Struct<T>& Struct<T>::optional(std::string_view key, std::optional<M> T::*member,
                               std::type_identity_t<Decoder<M>> decoder) {
  fields_.push_back({key, Presence::Optional,
                     [member, decoder = json::optional<M>(std::move(decoder))](Source& s, T& out) -> Decoded<void> {
                       auto v = decoder(s);
                       if (!v) return std::unexpected(std::move(v.error()));
                       out.*member = std::move(*v);
                       return {};
                     }});
  keys_.push_back(key);
  return *this;
}

template <class T>
template <class M>
Struct<T>& Struct<T>::defaulted(std::string_view key, M T::*member, std::type_identity_t<Decoder<M>> decoder) {
  fields_.push_back(
      {key, Presence::Defaulted, [member, decoder = std::move(decoder)](Source& s, T& out) -> Decoded<void> {
         auto v = decoder(s);
         if (!v) return std::unexpected(std::move(v.error()));
         out.*member = std::move(*v);
         return {};
       }});
  keys_.push_back(key);
  return *this;
}

template <class T>
Decoded<void> Struct<T>::read_object(MapAccess& m, T& out) const {
  std::vector<bool> seen(fields_.size(), false);
  for (;;) {
    auto key = m.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::size_t i = 0;
    while (i < fields_.size() && fields_[i].key != **key) ++i;
    if (i == fields_.size()) {
      if (unknown_ == UnknownFields::Deny) return std::unexpected(unknown_field(**key, keys_));
      auto value = m.value();
      if (!value) return std::unexpected(std::move(value.error()));
      auto skipped = (*value)->skip();
      if (!skipped) return skipped;
      continue;
    }
    // Reported before the value is looked at, so a second key fails even when its value is bad.
    if (seen[i]) return std::unexpected(duplicate_field(fields_[i].key));
    seen[i] = true;
    auto value = m.value();
    if (!value) return std::unexpected(std::move(value.error()));
    auto r = fields_[i].read(**value, out);
    if (!r) return r;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!seen[i] && fields_[i].presence == Presence::Required) {
      return std::unexpected(missing_field(fields_[i].key));
    }
  }
  return {};
}

template <class T>
Decoded<void> Struct<T>::read_array(SeqAccess& a, T& out) const {
  const std::string with = expected_ + " with " + std::to_string(fields_.size()) + " elements";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    auto more = a.next();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (fields_[i].presence == Presence::Defaulted) continue;
      return std::unexpected(invalid_length(i, with));
    }
    auto r = fields_[i].read(a.element(), out);
    if (!r) return r;
  }
  return {};
}

template <class T>
Decoded<T> Struct<T>::operator()(Source& s) const {
  T out{};
  ArrayReader on_array;
  if (array_ == ArrayForm::Accept) on_array = [&](SeqAccess& a) { return read_array(a, out); };
  ObjectReader on_object = [&](MapAccess& m) { return read_object(m, out); };
  auto r = s.container(expected_, on_array, on_object);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace korvane::json
