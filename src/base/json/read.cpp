// The text reader follows one widely used reader's rules to the byte, because agents and their
// tests match its texts: which description a fault gets, and whether the position is that of the
// last byte consumed ("error") or of the byte looked at ("peek error").
#include "base/json/read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/json/source.hpp"
#include "base/json/utf8.hpp"
#include "base/json/write.hpp"

#include <utf8proc.h>

namespace korvane::json {

namespace msg {
// The wording is compared to the byte by the tests. Which end-of-text message applies depends on
// what was due next: "[1" ends inside a list, whereas "[1," ends where a value was expected.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace msg

// Errors without a position come from parsed values or from held text that no outer reader has
// placed, and show the bare message.
std::string Error::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

// --- Messages ---------------------------------------------------------------------------------

Error invalid_type(std::string_view found, std::string_view expected) {
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expected), std::nullopt};
}
Error invalid_value(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected), std::nullopt};
}
Error invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected), std::nullopt};
}
Error missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`", std::nullopt}; }
Error duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`", std::nullopt}; }

// Expects at least one name, so callers deal with an empty list first. One name gives just the
// name, two are joined by "or", and three or more give "one of" with commas.
std::string one_of(std::span<const std::string_view> names) {
  const auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  // Handled apart because one_of would otherwise produce a list introduction with nothing after
  // it.
  if (names.empty()) return {"unknown variant `" + std::string(name) + "`, there are no variants", std::nullopt};
  return {"unknown variant `" + std::string(name) + "`, expected " + one_of(names), std::nullopt};
}
Error unknown_field(std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return {"unknown field `" + std::string(key) + "`, there are no fields", std::nullopt};
  return {"unknown field `" + std::string(key) + "`, expected " + one_of(names), std::nullopt};
}

// --- What the messages show of a value ----------------------------------------------------------

namespace {

bool is_printable(char32_t c) {
  // The plain space belongs to the separator category refused below, so it has to be let through
  // first. Other blanks, such as the no-break space, are escaped to make them visible in a
  // message.
  if (c == ' ') return true;
  const auto* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  switch (p->category) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return false;
    default:
      return true;
  }
}

// Combining marks are escaped so that a message never starts a quoted text by gluing a mark
// onto the quote. The grapheme "Extend" class also holds the emoji skin-tone modifiers, which
// are ordinary printable symbols.
bool is_grapheme_extend(char32_t c) {
  if (c >= 0x1F3FB && c <= 0x1F3FF) return false;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

void append_unicode_escape(std::string& out, char32_t c) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += '}';
}

}  // namespace

// The loop has no increment of its own and relies on decode_utf8 to move pos past each character.
std::string debug_quote(std::string_view bytes) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const char32_t c = detail::decode_utf8(bytes, pos);
    switch (c) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (c < 0x80 ? (c >= 0x20 && c < 0x7F) : (!is_grapheme_extend(c) && is_printable(c))) {
      detail::append_utf8(out, c);
    } else {
      append_unicode_escape(out, c);
    }
  }
  out += '"';
  return out;
}

std::string describe_string(std::string_view s) { return "string " + debug_quote(s); }

std::string describe(const Number& n) {
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return "integer `" + std::to_string(*u) + "`";
  if (const auto* i = std::get_if<std::int64_t>(&n)) return "integer `" + std::to_string(*i) + "`";
  const double d = std::get<double>(n);
  std::string shown;
  // The text reader refuses infinities and has no syntax for NaN, but a parsed value built in code
  // may hold either, so they are named here before format_float is reached.
  if (std::isnan(d)) {
    shown = "NaN";
  } else if (std::isinf(d)) {
    shown = d < 0 ? "-inf" : "inf";
  } else {
    shown = format_float(d);
  }
  return "floating point `" + shown + "`";
}

// Scalars are shown with their content, containers only by kind, so a message does not grow with
// the size of the offending container.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return describe(Number{v.get<std::uint64_t>()});
    case Value::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // A non-negative number stored as signed is turned into the unsigned form, the same form the
      // text reader gives it.
      return i >= 0 ? describe(Number{static_cast<std::uint64_t>(i)}) : describe(Number{i});
    }
    case Value::value_t::number_float:
      return describe(Number{v.get<double>()});
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  return "null";
}

// --- The text reader --------------------------------------------------------------------------

TextSource::TextSource(std::string_view text) : text_(text) {}

Position TextSource::position_of(std::size_t i) const {
  const std::string_view before = text_.substr(0, i);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t start_of_line = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const auto lines = static_cast<std::size_t>(
      std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  return {1 + lines, i - start_of_line};
}

// Points at the last byte consumed, so a caller that wants a bad byte counted must advance past it
// first.
Error TextSource::error(std::string_view message) const { return {std::string(message), position_of(index_)}; }

Error TextSource::peek_error(std::string_view message) const {
  // Counts the byte being looked at as well, but never goes past the text: empty input stays at
  // column 0.
  return {std::string(message), position_of(std::min(text_.size(), index_ + 1))};
}

Error TextSource::place(Error e) const {
  // A position already present is kept, so the innermost reader that placed an error decides,
  // however many containers pass it outward.
  if (!e.position) e.position = position_of(index_);
  return e;
}

// Zero stands for the end of the text, but a real zero byte gives the same result. Code that must
// tell the two apart compares index_ with the text size.
unsigned char TextSource::peek_or_null() const {
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
}

// Returns the next byte that is not blank without consuming it. The byte is widened as unsigned,
// so the result is 0 to 255 and cannot be mistaken for -1 at the end.
int TextSource::parse_whitespace() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

// The caller has consumed the first letter and passes the rest, "ull" for null. What follows the
// word is not checked here: in "nullx" the x is left for whoever reads next.
Decoded<void> TextSource::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(error(msg::kEofValue));
    // Advances before comparing, so that a wrong byte is counted: "nul1" fails at column 4.
    const char next = text_[index_++];
    if (next != expected) return std::unexpected(error(msg::kExpectedIdent));
  }
  return {};
}

// Integers that fit stay integers; "-0", fractions, exponents and integers past the 64-bit
// ranges become doubles. The reader stands after '-' when `positive` is false.
Decoded<Number> TextSource::parse_integer(bool positive) {
  // Steps back over the sign, so that to_double sees the whole token and yields a negative number.
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return std::unexpected(error(msg::kEofValue));
  const char first = text_[index_++];
  bool is_float = false;
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // There can be only one leading '0'.
    const unsigned char c = peek_or_null();
    // A digit after a leading zero is refused while still unread, so "01" fails at column 2.
    if (c >= '0' && c <= '9') return std::unexpected(peek_error(msg::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    for (;;) {
      const unsigned char c = peek_or_null();
      if (c < '0' || c > '9') break;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests whether significand * 10 + digit would pass the unsigned maximum without computing
      // it. With 1844674407370955161 collected, a further 5 gives exactly the maximum and fits,
      // while a 6 overflows.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      // Digits are consumed even after an overflow, since the end of the token must be found for
      // to_double, which reads the number again from the text.
      ++index_;
    }
  } else {
    return std::unexpected(error(msg::kInvalidNumber));
  }
  if (overflow) is_float = true;

  const unsigned char next = peek_or_null();
  if (next == '.') {
    is_float = true;
    ++index_;
    bool digits = false;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      ++index_;
      digits = true;
    }
    // A point needs at least one digit after it. "1.x" is an invalid number, while "1." at the end
    // of the text counts as cut short.
    if (!digits) {
      if (index_ < text_.size()) return std::unexpected(peek_error(msg::kInvalidNumber));
      return std::unexpected(peek_error(msg::kEofValue));
    }
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    is_float = true;
    ++index_;
    if (peek_or_null() == '+' || peek_or_null() == '-') ++index_;
    if (index_ >= text_.size()) return std::unexpected(error(msg::kEofValue));
    // The first exponent digit is mandatory and is consumed before the check, so a wrong byte is
    // included in the position. to_double depends on this digit being there.
    const char d = text_[index_++];
    if (d < '0' || d > '9') return std::unexpected(error(msg::kInvalidNumber));
    while (peek_or_null() >= '0' && peek_or_null() <= '9') ++index_;
  }

  if (!is_float) {
    // Every non-negative integer is unsigned, even a small one, so signed numbers in the result
    // are negative.
    if (positive) return Number{significand};
    // -0 and magnitudes past 2^63 do not fit a signed integer.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // Zero is left out so that "-0" falls through to the double path and keeps its sign.
    if (significand != 0 && significand <= kMinMagnitude) {
      // 2^63 has no positive signed counterpart to negate, so the minimum is returned directly.
      // One more, -9223372036854775809, fails the test above and becomes a double.
      return Number{significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(significand)};
    }
  }
  return to_double(start, index_);
}

// Correctly rounded, unlike a table of powers of ten: a double written by our writer reads back
// as the same double.
Decoded<Number> TextSource::to_double(std::size_t start, std::size_t end) const {
  const char* first = text_.data() + start;
  const char* last = text_.data() + end;
  double d = 0;
  // from_chars ignores the locale and accepts a leading minus, and the grammar of the token has
  // already been checked by parse_integer.
  const auto r = std::from_chars(first, last, d, std::chars_format::general);
  // The error code does not say whether the number was too large or too small, and d is left
  // unset. The token is scanned again for the decimal exponent of its first non-zero digit, whose
  // sign then decides.
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range is an error only when the value is too large; too small rounds to zero.
    const bool negative = *first == '-';
    const char* p = negative ? first + 1 : first;
    long long point = 0;  // decimal exponent of the first non-zero digit, before the written exponent
    bool found = false;
    long long integer_digits = 0;
    const char* q = p;
    while (q < last && *q >= '0' && *q <= '9') {
      if (!found && *q != '0') {
        found = true;
        // For now this holds the number of digits before the first non-zero one; it becomes an
        // exponent once the integer part has been counted.
        point = integer_digits;
      }
      ++integer_digits;
      ++q;
    }
    // For "1234" there are four digits and none before the 1, so the exponent is 4 - 0 - 1 = 3.
    if (found) point = integer_digits - point - 1;
    if (q < last && *q == '.') {
      ++q;
      long long k = 0;
      while (q < last && *q >= '0' && *q <= '9') {
        ++k;
        if (!found && *q != '0') {
          found = true;
          // The k-th digit after the point has weight 10^-k: in "0.05" the 5 is second and gives
          // -2.
          point = -k;
        }
        ++q;
      }
    }
    long long exponent = 0;
    if (q < last && (*q == 'e' || *q == 'E')) {
      ++q;
      bool exp_negative = false;
      // Reading *q stays inside the token because at least one digit follows the "e". The sign is
      // consumed here as well as noted.
      if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
      while (q < last) {
        // Stops accumulating once the exponent has reached a billion, so that an absurdly long
        // exponent cannot overflow. The remaining digits are still passed over, and the sum below
        // keeps its sign in ordinary cases.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (exp_negative) exponent = -exponent;
    }
    // "1e400" gives 0 + 400 and is refused, while "1e-400" gives -400 and becomes zero with its
    // sign kept.
    if (found && point + exponent > 0) return std::unexpected(error(msg::kNumberOutOfRange));
    return Number{negative ? -0.0 : 0.0};
  }
  // Together with the check above this means that the text reader never yields an infinity.
  if (std::isinf(d)) return std::unexpected(error(msg::kNumberOutOfRange));
  return Number{d};
}

Decoded<std::uint16_t> TextSource::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    // Fewer than four bytes remain, so the reader moves to the end of the text and the fault is
    // placed there.
    index_ = text_.size();
    return std::unexpected(error(msg::kEofString));
  }
  std::uint16_t n = 0;
  // A bad digit is only remembered: all four bytes are consumed first, so the error is placed
  // after the whole group.
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const char c = text_[index_ + static_cast<std::size_t>(k)];
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) ok = false;
    // Each digit shifts the earlier ones up by four bits: "00e9" ends as 0xE9. A bad digit puts a
    // meaningless value in, which is never returned because ok is false.
    n = static_cast<std::uint16_t>((n << 4) | (v & 0xF));
  }
  index_ += 4;
  if (!ok) return std::unexpected(error(msg::kInvalidEscape));
  return n;
}

// The backslash has already been consumed. The unescaped character is appended to out, which may
// already hold the earlier part of the string.
Decoded<void> TextSource::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return std::unexpected(error(msg::kEofString));
  const char c = text_[index_++];
  switch (c) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(msg::kInvalidEscape));
  }
  auto n = decode_hex_escape();
  if (!n) return std::unexpected(std::move(n.error()));
  // A trailing surrogate cannot come first, so it is refused before anything is appended.
  if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error(msg::kLoneSurrogate));
  if (*n < 0xD800 || *n > 0xDBFF) {
    detail::append_utf8(out, *n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return std::unexpected(error(msg::kEofString));
    if (text_[index_++] != expected) return std::unexpected(error(msg::kUnexpectedEndOfHex));
  }
  auto n2 = decode_hex_escape();
  if (!n2) return std::unexpected(std::move(n2.error()));
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(msg::kLoneSurrogate));
  detail::append_utf8(out,
                      ((static_cast<char32_t>(*n - 0xD800) << 10) | static_cast<char32_t>(*n2 - 0xDC00)) + 0x10000);
  return {};
}

// The cast matters where char is signed: without it, bytes of multi-byte characters would be
// negative, compare below 0x20 and be refused as control characters.
static bool needs_attention(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// Starts after the opening quote and consumes the closing one. Plain runs are copied in one piece;
// start marks the first byte not yet copied, so it must be reset after each escape.
Decoded<void> TextSource::parse_str(std::string& out) {
  out.clear();
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size() && !needs_attention(text_[index_])) ++index_;
    if (index_ == text_.size()) return std::unexpected(error(msg::kEofString));
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      // UTF-8 is checked once over the finished string, so invalid bytes are reported after the
      // closing quote and not where they stand.
      if (!detail::valid_utf8(out)) return std::unexpected(error(msg::kInvalidCodePoint));
      return {};
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      auto r = parse_escape(out);
      if (!r) return r;
      start = index_;
      continue;
    }
    // Consumed before the error is made, so that the control character is counted in the column.
    ++index_;
    return std::unexpected(error(msg::kControlCharacter));
  }
}

// Skipped strings are checked for syntax only: escapes need not pair up and bytes need not be
// UTF-8, since the value is never used.
Decoded<void> TextSource::ignore_str() {
  for (;;) {
    while (index_ < text_.size() && !needs_attention(text_[index_])) ++index_;
    if (index_ == text_.size()) return std::unexpected(error(msg::kEofString));
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (index_ >= text_.size()) return std::unexpected(error(msg::kEofString));
      const char e = text_[index_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          // The four digits must be valid hex, but their value is dropped, so a lone surrogate
          // passes here although parse_str refuses it.
          auto n = decode_hex_escape();
          if (!n) return std::unexpected(std::move(n.error()));
          break;
        }
        default:
          return std::unexpected(error(msg::kInvalidEscape));
      }
      continue;
    }
    ++index_;
    return std::unexpected(error(msg::kControlCharacter));
  }
}

Decoded<void> TextSource::ignore_integer() {
  // The caller has consumed any minus sign. At the end of the text first becomes 0, so a lone "-"
  // is an invalid number here, where parse_integer reports the end of the text.
  const unsigned char first = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
  if (first == '0') {
    const unsigned char c = peek_or_null();
    if (c >= '0' && c <= '9') return std::unexpected(peek_error(msg::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (peek_or_null() >= '0' && peek_or_null() <= '9') ++index_;
  } else {
    return std::unexpected(error(msg::kInvalidNumber));
  }
  if (peek_or_null() == '.') {
    ++index_;
    bool digits = false;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      ++index_;
      digits = true;
    }
    if (!digits) return std::unexpected(peek_error(msg::kInvalidNumber));
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    ++index_;
    if (peek_or_null() == '+' || peek_or_null() == '-') ++index_;
    const unsigned char d = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
    if (d < '0' || d > '9') return std::unexpected(error(msg::kInvalidNumber));
    while (peek_or_null() >= '0' && peek_or_null() <= '9') ++index_;
  }
  // No value is computed, so a skipped number cannot be out of range: 1e999 passes here but is
  // refused when it is read.
  return {};
}

// Skipping keeps its own stack of open containers instead of recursing, so a skipped value may
// nest without limit.
Decoded<void> TextSource::skip() {
  // open holds the outer containers, innermost last. enclosing is the container that the value
  // about to be read belongs to and is not in open itself. Each round of the loop reads one scalar
  // or one opening bracket.
  std::vector<char> open;
  std::optional<char> enclosing;
  for (;;) {
    const int peek = parse_whitespace();
    if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
    std::optional<char> frame;
    switch (peek) {
      case 'n': {
        ++index_;
        auto r = parse_ident("ull");
        if (!r) return r;
        break;
      }
      case 't': {
        ++index_;
        auto r = parse_ident("rue");
        if (!r) return r;
        break;
      }
      case 'f': {
        ++index_;
        auto r = parse_ident("alse");
        if (!r) return r;
        break;
      }
      case '-': {
        ++index_;
        auto r = ignore_integer();
        if (!r) return r;
        break;
      }
      case '"': {
        ++index_;
        auto r = ignore_str();
        if (!r) return r;
        break;
      }
      case '[':
      case '{':
        // The current container goes onto the stack before a new one is entered, so that it is
        // found again when the new one closes.
        if (enclosing) open.push_back(*enclosing);
        enclosing.reset();
        ++index_;
        frame = static_cast<char>(peek);
        break;
      default:
        if (peek >= '0' && peek <= '9') {
          auto r = ignore_integer();
          if (!r) return r;
          break;
        }
        return std::unexpected(peek_error(msg::kExpectedValue));
    }

    // A comma is accepted only after a complete value. Right after an opening bracket it is left
    // unread, so "[," fails on the next round as a missing value.
    bool accept_comma = false;
    char current = 0;
    if (frame) {
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!open.empty()) {
      accept_comma = true;
      current = open.back();
      open.pop_back();
    } else {
      // A scalar with no container around it is the whole skipped value.
      return {};
    }

    // Closes as many containers as end at this point: for "]]}" it goes round three times, taking
    // the next outer one from the stack each time. It stops at a comma or where a first element or
    // key is due.
    for (;;) {
      const int c = parse_whitespace();
      if (c < 0) return std::unexpected(peek_error(current == '[' ? msg::kEofList : msg::kEofObject));
      if (c == ',' && accept_comma) {
        ++index_;
        break;
      }
      const bool closes = (c == ']' && current == '[') || (c == '}' && current == '{');
      if (!closes) {
        if (accept_comma) {
          return std::unexpected(
              peek_error(current == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd));
        }
        break;
      }
      ++index_;
      // The outermost container has just closed, so the skipped value is complete.
      if (open.empty()) return {};
      current = open.back();
      open.pop_back();
      // The container that just closed is itself a finished value of its parent, so the parent may
      // go on with a comma.
      accept_comma = true;
    }

    // In an object a key and a colon must come before the next round reads a value. This is also
    // where a comma before a closing brace is caught, as a key that is not a string.
    if (current == '{') {
      const int q = parse_whitespace();
      if (q < 0) return std::unexpected(peek_error(msg::kEofObject));
      if (q != '"') return std::unexpected(peek_error(msg::kKeyMustBeString));
      ++index_;
      auto r = ignore_str();
      if (!r) return r;
      const int colon = parse_whitespace();
      if (colon < 0) return std::unexpected(peek_error(msg::kEofObject));
      if (colon != ':') return std::unexpected(peek_error(msg::kExpectedColon));
      ++index_;
    }
    // The next value belongs to this container. It was taken off the stack or just opened, so it
    // has to be noted again here.
    enclosing = current;
  }
}

// Expects blanks to be skipped already. A scalar is consumed in full before it is refused, so the
// position lands behind it, and a syntax fault inside it is reported in place of the type fault.
// Containers are not entered, so their position is before the bracket.
Error TextSource::peek_invalid_type(std::string_view expected) {
  Error e;
  switch (peek_or_null()) {
    case 'n': {
      ++index_;
      if (auto r = parse_ident("ull"); !r) return std::move(r.error());
      e = invalid_type("null", expected);
      break;
    }
    case 't': {
      ++index_;
      if (auto r = parse_ident("rue"); !r) return std::move(r.error());
      e = invalid_type("boolean `true`", expected);
      break;
    }
    case 'f': {
      ++index_;
      if (auto r = parse_ident("alse"); !r) return std::move(r.error());
      e = invalid_type("boolean `false`", expected);
      break;
    }
    case '-': {
      ++index_;
      auto n = parse_integer(false);
      if (!n) return std::move(n.error());
      e = invalid_type(describe(*n), expected);
      break;
    }
    case '"': {
      ++index_;
      std::string s;
      if (auto r = parse_str(s); !r) return std::move(r.error());
      e = invalid_type(describe_string(s), expected);
      break;
    }
    case '[':
      e = invalid_type("sequence", expected);
      break;
    case '{':
      e = invalid_type("map", expected);
      break;
    default: {
      const unsigned char c = peek_or_null();
      if (c >= '0' && c <= '9') {
        auto n = parse_integer(true);
        if (!n) return std::move(n.error());
        e = invalid_type(describe(*n), expected);
        break;
      }
      // No JSON value starts with this byte, so the fault is one of syntax and the expected type
      // is not mentioned.
      return peek_error(msg::kExpectedValue);
    }
  }
  return place(std::move(e));
}

// Only null is accepted; the caller's expected text is used when another kind of value stands
// here.
Decoded<void> TextSource::unit(std::string_view expected) {
  const int peek = parse_whitespace();
  if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
  if (peek == 'n') {
    ++index_;
    return parse_ident("ull");
  }
  return std::unexpected(peek_invalid_type(expected));
}

Decoded<bool> TextSource::boolean(std::string_view expected) {
  const int peek = parse_whitespace();
  if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
  if (peek == 't' || peek == 'f') {
    ++index_;
    auto r = parse_ident(peek == 't' ? "rue" : "alse");
    if (!r) return std::unexpected(std::move(r.error()));
    return peek == 't';
  }
  return std::unexpected(peek_invalid_type(expected));
}

// The sign is consumed here because parse_integer is told of it through its argument and steps
// back to include it.
Decoded<Number> TextSource::number(std::string_view expected) {
  const int peek = parse_whitespace();
  if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
  if (peek == '-') {
    ++index_;
    return parse_integer(false);
  }
  if (peek >= '0' && peek <= '9') return parse_integer(true);
  return std::unexpected(peek_invalid_type(expected));
}

Decoded<std::string> TextSource::string(std::string_view expected) {
  const int peek = parse_whitespace();
  if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
  if (peek == '"') {
    ++index_;
    std::string s;
    if (auto r = parse_str(s); !r) return std::unexpected(std::move(r.error()));
    return s;
  }
  return std::unexpected(peek_invalid_type(expected));
}

// Asks whether a null stands here and consumes it if so. Anything else, including the end of the
// text, gives false and stays unread for the next reader to judge. An "n" commits the reader, so
// "nul" is an error and not false.
Decoded<bool> TextSource::null() {
  if (parse_whitespace() != 'n') return false;
  ++index_;
  if (auto r = parse_ident("ull"); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Decoded<void> TextSource::enter() {
  // The last unit of depth is never usable, so the container that would take the count to zero is
  // refused before its bracket is consumed. Callers give the unit back once the contents are read.
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(msg::kRecursionLimit));
  ++index_;
  return {};
}

Decoded<void> TextSource::end_seq() {
  const int c = parse_whitespace();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    ++index_;
    if (parse_whitespace() == ']') return std::unexpected(peek_error(msg::kTrailingComma));
    // Reached when a reader of fixed size has taken its elements and more follow: after three
    // elements of "[1,2,null,4]" the comma is consumed and the 4 is reported.
    return std::unexpected(peek_error(msg::kTrailingCharacters));
  }
  if (c < 0) return std::unexpected(peek_error(msg::kEofList));
  return std::unexpected(peek_error(msg::kTrailingCharacters));
}

Decoded<void> TextSource::end_map() {
  const int c = parse_whitespace();
  if (c == '}') {
    ++index_;
    return {};
  }
  // The comma is left unread. Only a closing brace moves the reader here, so an error from the
  // contents that still needs a position, such as a duplicate key, keeps its place after the key.
  if (c == ',') return std::unexpected(peek_error(msg::kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(msg::kEofObject));
  return std::unexpected(peek_error(msg::kTrailingCharacters));
}

Decoded<bool> TextSource::Seq::next() {
  const int c = src_.parse_whitespace();
  if (c < 0) return std::unexpected(src_.peek_error(msg::kEofList));
  // The bracket stays unread, since consuming it is the job of end_seq.
  if (c == ']') return false;
  // No comma is due before the first element. A stray one, as in "[,1]", still gives true and is
  // then refused by the reader of the element.
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return std::unexpected(src_.peek_error(msg::kExpectedListCommaOrEnd));
  ++src_.index_;
  const int after = src_.parse_whitespace();
  if (after == ']') return std::unexpected(src_.peek_error(msg::kTrailingComma));
  // After a comma a value is due, so the end of the text is reported as a missing value and not as
  // an unfinished list.
  if (after < 0) return std::unexpected(src_.peek_error(msg::kEofValue));
  return true;
}

Decoded<std::optional<std::string>> TextSource::Map::next_key() {
  const int c = src_.parse_whitespace();
  if (c < 0) return std::unexpected(src_.peek_error(msg::kEofObject));
  // The end is an empty optional, which keeps it apart from a member whose key is the empty
  // string. The brace is left for end_map.
  if (c == '}') return std::optional<std::string>{};
  if (first_) {
    first_ = false;
    if (c != '"') return std::unexpected(src_.peek_error(msg::kKeyMustBeString));
  } else {
    if (c != ',') return std::unexpected(src_.peek_error(msg::kExpectedObjectCommaOrEnd));
    ++src_.index_;
    const int after = src_.parse_whitespace();
    if (after == '}') return std::unexpected(src_.peek_error(msg::kTrailingComma));
    if (after < 0) return std::unexpected(src_.peek_error(msg::kEofValue));
    if (after != '"') return std::unexpected(src_.peek_error(msg::kKeyMustBeString));
  }
  ++src_.index_;
  std::string key;
  if (auto r = src_.parse_str(key); !r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>{std::move(key)};
}

// Must follow next_key. It hands back the same reader, now past the colon, and the caller has to
// consume one value or skip it; otherwise the next next_key finds that value where it looks for a
// comma.
Decoded<Source*> TextSource::Map::value() {
  const int c = src_.parse_whitespace();
  if (c == ':') {
    ++src_.index_;
    return static_cast<Source*>(&src_);
  }
  if (c < 0) return std::unexpected(src_.peek_error(msg::kEofObject));
  return std::unexpected(src_.peek_error(msg::kExpectedColon));
}

// An empty callback means that the form is not accepted, so an array offered to an object-only
// reader is refused like any other wrong type, before it is entered.
Decoded<void> TextSource::container(std::string_view expected, const ArrayReader& on_array,
                                    const ObjectReader& on_object) {
  const int peek = parse_whitespace();
  if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
  Decoded<void> ret;
  Decoded<void> end;
  if (peek == '[' && on_array) {
    if (auto r = enter(); !r) return r;
    Seq seq(*this);
    ret = on_array(seq);
    // Given back before the error checks, so the depth is right again whether or not the contents
    // could be read.
    ++remaining_depth_;
    // The end is read even after a failure: the failure is then placed after the bracket.
    end = end_seq();
  } else if (peek == '{' && on_object) {
    if (auto r = enter(); !r) return r;
    Map map(*this);
    ret = on_object(map);
    ++remaining_depth_;
    end = end_map();
  } else {
    return std::unexpected(peek_invalid_type(expected));
  }
  // The error from the contents wins over a fault in the closing, which is often only its
  // consequence. If it has no position yet it gets the current one: for {"x":1} a missing y is
  // placed at column 7, after the brace.
  if (!ret) return std::unexpected(place(std::move(ret.error())));
  if (!end) return std::unexpected(place(std::move(end.error())));
  return {};
}

Decoded<std::size_t> TextSource::variant_name(std::span<const std::string_view> names) {
  auto name = string("variant identifier");
  if (!name) return std::unexpected(std::move(name.error()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return i;
  }
  // Placed after the closing quote, because the name has been read in full by then.
  return std::unexpected(place(unknown_variant(*name, names)));
}

// Accepts a bare name or an object with a single member whose value is null, and returns the index
// into names. The object form is read by hand here instead of through container, hence its own
// handling of depth and closing brace.
Decoded<std::size_t> TextSource::unit_variant(std::span<const std::string_view> names) {
  const int peek = parse_whitespace();
  if (peek == '"') return variant_name(names);
  if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
  // Numbers, booleans, null and arrays are refused unread and without naming their type, unlike a
  // wrong key inside the object, which goes through string().
  if (peek != '{') return std::unexpected(peek_error(msg::kExpectedValue));
  if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
  auto index = variant_name(names);
  if (!index) return index;
  const int colon = parse_whitespace();
  if (colon != ':') return std::unexpected(peek_error(colon < 0 ? msg::kEofObject : msg::kExpectedColon));
  ++index_;
  if (auto r = unit("unit"); !r) return std::unexpected(std::move(r.error()));
  ++remaining_depth_;
  const int close = parse_whitespace();
  if (close == '}') {
    ++index_;
    return index;
  }
  // Uses the last consumed byte, so for a second member the comma itself is not counted.
  return std::unexpected(error(close < 0 ? msg::kEofObject : msg::kExpectedValue));
}

// Builds the whole value by recursion, one call per nesting level. enter() bounds that recursion,
// which is what keeps deep input from exhausting the stack.
Decoded<Value> TextSource::any() {
  const int peek = parse_whitespace();
  if (peek < 0) return std::unexpected(peek_error(msg::kEofValue));
  switch (peek) {
    case 'n': {
      ++index_;
      if (auto r = parse_ident("ull"); !r) return std::unexpected(std::move(r.error()));
      return Value(nullptr);
    }
    case 't':
    case 'f': {
      ++index_;
      if (auto r = parse_ident(peek == 't' ? "rue" : "alse"); !r) return std::unexpected(std::move(r.error()));
      return Value(peek == 't');
    }
    case '"': {
      ++index_;
      std::string s;
      if (auto r = parse_str(s); !r) return std::unexpected(std::move(r.error()));
      return Value(std::move(s));
    }
    case '[': {
      if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
      Value array = Value::array();
      Seq seq(*this);
      // Wrapped in a lambda called on the spot, so that success and every failure come out at one
      // point and the depth is given back once.
      Decoded<void> ret = [&]() -> Decoded<void> {
        for (;;) {
          auto more = seq.next();
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) return {};
          auto v = any();
          if (!v) return std::unexpected(std::move(v.error()));
          array.push_back(std::move(*v));
        }
      }();
      ++remaining_depth_;
      if (!ret) return std::unexpected(std::move(ret.error()));
      if (auto end = end_seq(); !end) return std::unexpected(std::move(end.error()));
      return array;
    }
    case '{': {
      if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
      Value object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      Map map(*this);
      Decoded<void> ret = [&]() -> Decoded<void> {
        for (;;) {
          auto key = map.next_key();
          if (!key) return std::unexpected(std::move(key.error()));
          if (!*key) return {};
          auto value = map.value();
          if (!value) return std::unexpected(std::move(value.error()));
          auto v = any();
          if (!v) return std::unexpected(std::move(v.error()));
          // A repeated key overwrites the earlier value: {"a":1,"a":2} gives 2 for a. Typed
          // decoding from text sees both members and can refuse them, which a parsed value no
          // longer allows.
          members.insert_or_assign(std::move(**key), std::move(*v));
        }
      }();
      ++remaining_depth_;
      if (!ret) return std::unexpected(std::move(ret.error()));
      if (auto end = end_map(); !end) return std::unexpected(std::move(end.error()));
      return object;
    }
    default:
      break;
  }
  if (peek == '-' || (peek >= '0' && peek <= '9')) {
    if (peek == '-') ++index_;
    auto n = parse_integer(peek != '-');
    if (!n) return std::unexpected(std::move(n.error()));
    // The value keeps the alternative that the number was read as: unsigned, signed or double.
    return std::visit([](auto x) { return Value(x); }, *n);
  }
  return std::unexpected(peek_error(msg::kExpectedValue));
}

Decoded<Held> TextSource::hold() {
  // Blanks are passed before the start is noted, so the held text begins with the value itself.
  parse_whitespace();
  const std::size_t start = index_;
  // The value is parsed and dropped. This finds its end and applies the full checks of any(),
  // including the depth limit, so the held text is known to be valid JSON.
  auto v = any();
  if (!v) return std::unexpected(std::move(v.error()));
  Held held;
  // Copies the original bytes, so inner spacing, member order and duplicate keys survive, and the
  // held value does not depend on the input text staying alive.
  held.content_ = std::string(text_.substr(start, index_ - start));
  return held;
}

// To be called once the value has been read: only blanks may remain.
Decoded<void> TextSource::end() {
  if (parse_whitespace() >= 0) return std::unexpected(peek_error(msg::kTrailingCharacters));
  return {};
}

// --- Parsed values --------------------------------------------------------------------------------

ValueSource::ValueSource(const Value& v) : v_(v) {}

Decoded<void> ValueSource::unit(std::string_view expected) {
  if (v_.is_null()) return {};
  return std::unexpected(invalid_type(describe(v_), expected));
}

Decoded<bool> ValueSource::boolean(std::string_view expected) {
  if (v_.is_boolean()) return v_.get<bool>();
  return std::unexpected(invalid_type(describe(v_), expected));
}

Decoded<Number> ValueSource::number(std::string_view expected) {
  switch (v_.type()) {
    case Value::value_t::number_unsigned:
      return Number{v_.get<std::uint64_t>()};
    case Value::value_t::number_integer: {
      const auto i = v_.get<std::int64_t>();
      // A non-negative signed integer becomes unsigned, as in the text reader, so range checks
      // behave alike for both sources.
      if (i >= 0) return Number{static_cast<std::uint64_t>(i)};
      return Number{i};
    }
    case Value::value_t::number_float:
      return Number{v_.get<double>()};
    default:
      return std::unexpected(invalid_type(describe(v_), expected));
  }
}

Decoded<std::string> ValueSource::string(std::string_view expected) {
  if (v_.is_string()) return v_.get<std::string>();
  return std::unexpected(invalid_type(describe(v_), expected));
}

Decoded<bool> ValueSource::null() { return v_.is_null(); }
Decoded<Value> ValueSource::any() { return v_; }
// Nothing needs to be moved past, since the value is already parsed and its parent does its own
// stepping.
Decoded<void> ValueSource::skip() { return {}; }

Decoded<Held> ValueSource::hold() {
  Held held;
  // Keeps the parsed value in place of text, so duplicates merged by parsing stay merged.
  held.content_ = v_;
  return held;
}

Decoded<void> ValueSource::container(std::string_view expected, const ArrayReader& on_array,
                                     const ObjectReader& on_object) {
  if (v_.is_array() && on_array) {
    ValueSeq seq(v_.get_ref<const Value::array_t&>());
    if (auto r = on_array(seq); !r) return r;
    // A reader that stops early leaves elements unread, which is refused as for a fixed-size record.
    if (seq.remaining() != 0) return std::unexpected(invalid_length(v_.size(), "fewer elements in array"));
    return {};
  }
  if (v_.is_object() && on_object) {
    ValueMap map(v_.get_ref<const Value::object_t&>());
    if (auto r = on_object(map); !r) return r;
    // As for arrays, the size reported is that of the whole object and not the number of members
    // left unread.
    if (map.remaining() != 0) return std::unexpected(invalid_length(v_.size(), "fewer elements in map"));
    return {};
  }
  return std::unexpected(invalid_type(describe(v_), expected));
}

Decoded<std::size_t> ValueSource::unit_variant(std::span<const std::string_view> names) {
  const auto find = [&](const std::string& name) -> Decoded<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(unknown_variant(name, names));
  };
  if (v_.is_string()) return find(v_.get_ref<const std::string&>());
  if (v_.is_object()) {
    // Checked first, because taking the first member below needs one to exist. An empty object
    // therefore gets this message as well.
    if (v_.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    const auto& [name, value] = *v_.get_ref<const Value::object_t&>().begin();
    // The name is judged before its value, so an unknown name with a value that is not null is
    // reported as an unknown variant.
    auto index = find(name);
    if (!index) return index;
    if (!value.is_null()) return std::unexpected(invalid_type(describe(value), "unit"));
    return index;
  }
  return std::unexpected(invalid_type(describe(v_), "string or map"));
}

// A parsed value has no text behind it, so the error is returned as it came.
Error ValueSource::place(Error e) const { return e; }

Decoded<bool> ValueSeq::next() {
  if (next_ >= array_.size()) return false;
  // Replaces the reader of the previous element, so a reader must not be kept across calls.
  current_.emplace(array_[next_++]);
  return true;
}

Decoded<std::optional<std::string>> ValueMap::next_key() {
  if (it_ == object_.end()) return std::optional<std::string>{};
  // Remembers this member for value() and moves on at once. A member whose value is never asked
  // for is simply passed over, unlike in the text reader.
  current_ = it_++;
  return std::optional<std::string>{current_->first};
}

Decoded<Source*> ValueMap::value() {
  // Needs a preceding next_key that returned a key, since that call sets current_. The reader
  // lives in this object and is replaced for each member.
  child_.emplace(current_->second);
  return static_cast<Source*>(&*child_);
}

// --- Held values, entry points ------------------------------------------------------------------

Decoded<void> Held::read(const std::function<Decoded<void>(Source&)>& read) const {
  if (const auto* text = std::get_if<std::string>(&content_)) {
    // A new reader starts with its own nesting allowance, independent of how deep the value stood
    // in the original text.
    TextSource src(*text);
    auto r = read(src);
    // Offsets into the held copy would mislead, so they are dropped; the outer reader can then
    // place the error where it stands.
    if (!r) r.error().position.reset();
    return r;
  }
  ValueSource src(std::get<Value>(content_));
  return read(src);
}

Held Held::from_text(std::string text) {
  Held held;
  // The text is taken as it is, without a check. A syntax fault shows up only when the held value
  // is read.
  held.content_ = std::move(text);
  return held;
}

std::string Held::text() const {
  if (const auto* text = std::get_if<std::string>(&content_)) return *text;
  // A held value is written in compact form, whereas held text above is returned with its original
  // spacing.
  return to_string(std::get<Value>(content_));
}

std::string Held::describe() const {
  if (const auto* text = std::get_if<std::string>(&content_)) {
    TextSource src(*text);
    auto v = src.any();
    // Text that cannot be parsed is described as null, since there is no error to return from
    // here.
    return v ? json::describe(*v) : "null";
  }
  return json::describe(std::get<Value>(content_));
}

bool Held::is_null() const {
  // An exact comparison is enough for text from hold(), which carries no blanks around the value.
  if (const auto* text = std::get_if<std::string>(&content_)) return *text == "null";
  return std::get<Value>(content_).is_null();
}

Result<void> read_text(std::string_view text, const std::function<Decoded<void>(Source&)>& read) {
  TextSource src(text);
  if (auto r = read(src); !r) return fail(r.error().text());
  // Looked at only after the reader succeeded, so an earlier fault is never hidden by what follows
  // the value.
  if (auto r = src.end(); !r) return fail(r.error().text());
  return ok();
}

// Has no counterpart to the end check of read_text, because nothing can follow a parsed value.
Result<void> read_value(const Value& v, const std::function<Decoded<void>(Source&)>& read) {
  ValueSource src(v);
  if (auto r = read(src); !r) return fail(r.error().text());
  return ok();
}

Result<Value> parse(std::string_view text) {
  TextSource src(text);
  auto v = src.any();
  if (!v) return fail(v.error().text());
  if (auto r = src.end(); !r) return fail(r.error().text());
  // Moves the tree out of the intermediate result, which avoids copying the whole value.
  return std::move(*v);
}

}  // namespace korvane::json
