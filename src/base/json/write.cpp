/*
 * Turns JSON values into text with one recursive walk that appends to a single string. The walk is
 * a template, so sorted and insertion-ordered objects come out through the same code, each in its
 * container's order. Its depth argument also selects the style: -1 for compact, 0 to start pretty
 * text. Floats and strings, keys included, go through formatters that can also be called alone,
 * which keeps their layout the same everywhere.
 */
#include "base/json/write.hpp"

#include <charconv>
#include <cmath>

#include "base/json/utf8.hpp"

namespace korvane::json {

// Shortest round-trip digits come from std::to_chars; the layout is the reference one: plain
// decimals while the exponent is small (always with a fraction part), scientific beyond, with no
// "+" and no leading zeros in the exponent.
std::string format_float(double d) {
  if (!std::isfinite(d)) return "null";
  // Zero has no leading nonzero digit, so the exponent arithmetic below does not fit it. signbit
  // is needed because -0.0 == 0.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Ample room: the longest shortest-form double, such as -1.7976931348623157e+308, takes 24
  // characters, so the result code is not tested.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // "-1.2345e+07"
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;
  // A whole number of at most 16 digits. 1e3 has digits "1" and kk 4, so three zeros and ".0"
  // follow.
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 123.456 has kk 3, giving "123" and "456".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 0.0001234 has digits "1234" and kk -3, so three zeros go before them. The smallest power of
    // ten written this way is 0.00001, with kk -4.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit goes before the point, so the exponent is kk - 1: 1e16 has kk 17. A single digit
    // gets no point.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Bytes that need no change are copied in runs, not one by one. Whatever is replaced first flushes
// the run before it, then restarts the run behind itself.
void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t next = i;
      const char32_t cp = detail::decode_utf8(s, next);
      // A valid character just stays in the run. A real U+FFFD decodes to the same value as bad
      // input, so its bytes decide.
      if (cp != detail::kReplacement || s.substr(i, 3) == "\xEF\xBF\xBD") {
        i = next;
        continue;
      }
      out.append(s.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      i = next;
      run = i;
      continue;
    }
    out.append(s.substr(run, i - run));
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
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
    run = i;
  }
  // Copies what follows the last replaced byte, or the whole text if nothing was replaced.
  out.append(s.substr(run));
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

namespace {

void newline(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

// indent < 0 writes compact text; otherwise it is the depth of the value being written.
template <class J>
void write_value(std::string& out, const J& v, int indent) {
  using t = typename J::value_t;
  const bool pretty = indent >= 0;
  switch (v.type()) {
    case t::null:
    case t::discarded:
      out += "null";
      return;
    case t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case t::number_unsigned:
      // Kept apart from the signed case, since values above the int64 maximum would turn negative
      // there.
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case t::number_float:
      out += format_float(v.template get<double>());
      return;
    case t::string:
      write_string(out, v.template get_ref<const std::string&>());
      return;
    case t::binary: {
      // Not produced by the reader; written as the array of its bytes.
      J bytes = J::array();
      for (auto b : v.get_binary()) bytes.push_back(static_cast<std::uint64_t>(b));
      write_value(out, bytes, indent);
      return;
    }
    case t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        if (pretty) newline(out, indent + 1);
        write_value(out, e, pretty ? indent + 1 : -1);
        first = false;
      }
      // first is still true for an empty array, which keeps it as "[]" on one line.
      if (pretty && !first) newline(out, indent);
      out += ']';
      return;
    }
    case t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        if (pretty) newline(out, indent + 1);
        write_string(out, it.key());
        out += pretty ? ": " : ":";
        write_value(out, it.value(), pretty ? indent + 1 : -1);
        first = false;
      }
      if (pretty && !first) newline(out, indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

void write(std::string& out, const Value& v) { write_value(out, v, -1); }
void write(std::string& out, const Ordered& v) { write_value(out, v, -1); }

std::string to_string(const Value& v) {
  std::string out;
  write_value(out, v, -1);
  return out;
}
std::string to_string(const Ordered& v) {
  std::string out;
  write_value(out, v, -1);
  return out;
}
std::string to_string_pretty(const Value& v) {
  std::string out;
  write_value(out, v, 0);
  return out;
}
std::string to_string_pretty(const Ordered& v) {
  std::string out;
  write_value(out, v, 0);
  return out;
}

}  // namespace korvane::json
