#pragma once
// Writing JSON text: compact or pretty, generic values with their keys in byte order, typed
// records in their declared order, floats in their shortest round-trip form.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/read.hpp"

namespace korvane::json {

/// Compact text: no white space between tokens.
std::string to_string(const Value& v);
std::string to_string(const Ordered& v);
/// Pretty text: two-space indent, "key": value, one member or element per line, "[]" and "{}"
/// for empty containers, no line feed at the end.
std::string to_string_pretty(const Value& v);
std::string to_string_pretty(const Ordered& v);
/// Appends the compact text.
void write(std::string& out, const Value& v);
void write(std::string& out, const Ordered& v);

/// The shortest text that reads back as the same double: "1.5", "1000.0" (1e3), "-0.0",
/// "1e16", "1.5e-7", "0.00001", "1.2345678901234568e17". A non-finite value gives "null", as
/// the writers put it.
std::string format_float(double d);
/// Appends s as a JSON string: '"' and '\' escaped, \b \f \n \r \t, other control characters as
/// \u00xx (lowercase), everything else raw; invalid UTF-8 becomes U+FFFD.
void write_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

/// Builds one typed record whose members come out in the order they were added:
///   std::string text = json::ObjectWriter().add("ok", true).add("error", err).compact();
/// An empty std::optional is written as null; `add_if` leaves the member out instead.
class ObjectWriter {
 public:
  template <class V>
  ObjectWriter& add(std::string_view key, V&& value) {
    object_[std::string(key)] = to_ordered(std::forward<V>(value));
    return *this;
  }
  template <class V>
  ObjectWriter& add_if(std::string_view key, const std::optional<V>& value) {
    if (value) add(key, *value);
    return *this;
  }
  /// The record as a value (to nest it in another record or list).
  const Ordered& value() const& { return object_; }
  Ordered value() && { return std::move(object_); }
  std::string compact() const { return to_string(object_); }
  std::string pretty() const { return to_string_pretty(object_); }

 private:
  template <class V>
  static Ordered to_ordered(V&& v) {
    using D = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<D, ObjectWriter>) {
      return v.object_;
    } else if constexpr (requires {
                           v.has_value();
                           *v;
                         } &&
                         !std::is_same_v<D, Value> && !std::is_same_v<D, Ordered>) {
      return v.has_value() ? to_ordered(*v) : Ordered(nullptr);
    } else {
      return Ordered(std::forward<V>(v));
    }
  }
  Ordered object_ = Ordered::object();
};

}  // namespace korvane::json
