/*
 * Reads plain values, lists and maps out of a Source, passing any failure back in the returned
 * Decoded rather than throwing. The integer decoders share one range-checking template, and the
 * two float decoders share one widening step. Errors that come from the Source are passed on
 * unchanged, while those made here go through place() first.
 */
#include "base/json/decode.hpp"

#include <limits>

namespace korvane::json {

namespace {

// Integers of a kind: an integer outside the kind's range is an invalid value; a float (5.0,
// 1e3, -0) is an invalid type, as is every non-number.
template <class I>
Decoded<I> integer(Source& s, std::string_view expected) {
  auto n = s.number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  if (const auto* u = std::get_if<std::uint64_t>(&*n)) {
    // The maximum is never negative, so widening it to 64 unsigned bits is exact: for u16, 70000
    // exceeds 65535 and is refused before the cast could wrap it to 4464.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(s.place(invalid_value(describe(*n), expected)));
    }
    return static_cast<I>(*u);
  }
  if (const auto* i = std::get_if<std::int64_t>(&*n)) {
    if constexpr (std::is_unsigned_v<I>) {
      return std::unexpected(s.place(invalid_value(describe(*n), expected)));
    } else {
      // Only the lower bound is tested, which relies on this alternative holding negative numbers;
      // a positive one above the maximum would be cut by the cast.
      if (*i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
        return std::unexpected(s.place(invalid_value(describe(*n), expected)));
      }
      return static_cast<I>(*i);
    }
  }
  return std::unexpected(s.place(invalid_type(describe(*n), expected)));
}

double to_double(const Number& n) {
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return static_cast<double>(*u);
  // Integers beyond 2^53 may be rounded here, as a double cannot hold them all.
  if (const auto* i = std::get_if<std::int64_t>(&n)) return static_cast<double>(*i);
  return std::get<double>(n);
}

}  // namespace

Decoded<std::string> as_string(Source& s) { return s.string("a string"); }
Decoded<bool> as_bool(Source& s) { return s.boolean("a boolean"); }
Decoded<std::int32_t> as_i32(Source& s) { return integer<std::int32_t>(s, "i32"); }
Decoded<std::int64_t> as_i64(Source& s) { return integer<std::int64_t>(s, "i64"); }
Decoded<std::uint16_t> as_u16(Source& s) { return integer<std::uint16_t>(s, "u16"); }
Decoded<std::uint32_t> as_u32(Source& s) { return integer<std::uint32_t>(s, "u32"); }
Decoded<std::uint64_t> as_u64(Source& s) { return integer<std::uint64_t>(s, "u64"); }

Decoded<double> as_f64(Source& s) {
  auto n = s.number("f64");
  if (!n) return std::unexpected(std::move(n.error()));
  return to_double(*n);
}

Decoded<float> as_f32(Source& s) {
  auto n = s.number("f32");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<float>(to_double(*n));
}

Decoded<Value> as_value(Source& s) { return s.any(); }
Decoded<Held> as_held(Source& s) { return s.hold(); }

Decoded<std::vector<std::string>> as_string_list(Source& s) {
  // Built on the first call and reused afterwards.
  static const Decoder<std::vector<std::string>> decoder = list<std::string>(as_string);
  return decoder(s);
}

Decoded<std::map<std::string, std::string>> as_string_map(Source& s) {
  std::map<std::string, std::string> out;
  ObjectReader on_object = [&](MapAccess& m) -> Decoded<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      auto value = m.value();
      if (!value) return std::unexpected(std::move(value.error()));
      auto v = (*value)->string("a string");
      if (!v) return std::unexpected(std::move(v.error()));
      // Assigning, where emplace would keep the first: {"a":"1","a":"2"} gives a = "2".
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
  };
  // The array reader is left empty, as Struct does for ArrayForm::Refuse.
  auto r = s.container("a map", {}, on_object);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace korvane::json
