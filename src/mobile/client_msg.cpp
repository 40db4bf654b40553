/*
 * Reads the messages a client sends and writes the replies to them. A message passes through a
 * syntax check, a second parse that notes repeated keys, the choice of variant by its "type"
 * member, and then the checks of that variant's fields; the first fault ends the work and its text
 * is returned. Texts that quote a client's string cut it short. Replies are built as JSON values
 * and serialized by one helper, so they share the same compact form and the same handling of bad
 * UTF-8.
 */
#include "mobile/client_msg.hpp"

#include <array>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json/read.hpp"
#include "base/text.hpp"

namespace korvane::mobile {

namespace {

using nlohmann::json;

// A client's value quoted in an error text is cut short: the reply to a bad message must not
// grow with it.
constexpr std::size_t kQuotedLimit = 64;

std::string clipped(std::string_view value) {
  if (value.size() <= kQuotedLimit) return std::string(value);
  // The cut moves back to a character boundary. If a three-byte character fills bytes 63 to 65,
  // cutting at 64 would split it, so the text ends before byte 63.
  return std::string(value.substr(0, text::floor_char_boundary(value, kQuotedLimit))) + "…";
}

// How a value is named in "invalid type" texts: the kind, and the value itself where it is short.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // Serializing the string adds the quotes and escapes. The replace handler matters because
      // the default one throws on invalid UTF-8.
      return "string " +
             json(clipped(v.get_ref<const std::string&>())).dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "value";
}

std::unexpected<std::string> invalid_type(const json& v, std::string_view expected) {
  return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// The error for an unknown type lists these names in this order. A new variant needs its entry
// here, a branch in read_variant and, if it reads fields, a row in is_field_of; without that row
// its repeated fields would be let through.
constexpr std::array<std::string_view, 10> kVariants = {"auth",   "list", "attach",    "input",      "resize",
                                                        "detach", "ping", "read_file", "write_file", "write_to"};

// The fields each variant reads; a member outside them is ignored, even when repeated.
bool is_field_of(std::string_view tag, std::string_view key) {
  struct Row {
    std::string_view tag;
    std::array<std::string_view, 3> fields;
  };
  // Rows with fewer than three fields are padded with empty views, which is why the search skips
  // empty ones: otherwise a repeated "" key would count as a field of "auth". list, detach and
  // ping read no fields and have no row.
  static constexpr Row kFields[] = {
      {"auth", {"token"}},
      {"attach", {"sessionId", "cols", "rows"}},
      {"input", {"data"}},
      {"resize", {"cols", "rows"}},
      {"read_file", {"path", "reqId"}},
      {"write_file", {"path", "contents", "reqId"}},
      {"write_to", {"sessionId", "data", "reqId"}},
  };
  for (const auto& row : kFields)
    if (row.tag == tag)
      for (const auto field : row.fields)
        if (!field.empty() && field == key) return true;
  return false;
}

// One object's fields, read the way the client's message format defines them.
class Fields {
 public:
  // Only a reference is kept, so the object must outlive the reader.
  explicit Fields(const json& obj) : obj_(obj) {}

  // Null is not treated as absent here: it fails as "invalid type: null, expected a string".
  Result<std::string> string(const char* key) const {
    const auto it = obj_.find(key);
    if (it == obj_.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return invalid_type(*it, "a string");
    return it->get<std::string>();
  }

  template <class T>
  Result<std::optional<T>> optional_uint(const char* key, std::string_view type_name) const {
    const auto it = obj_.find(key);
    // Absent and null mean the same for an optional number; any other value must pass the full
    // check.
    if (it == obj_.end() || it->is_null()) return std::optional<T>{};
    auto v = uint_value<T>(*it, type_name);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(*v);
  }

  template <class T>
  Result<T> required_uint(const char* key, std::string_view type_name) const {
    const auto it = obj_.find(key);
    if (it == obj_.end()) return fail(std::string("missing field `") + key + "`");
    return uint_value<T>(*it, type_name);
  }

  Result<Uuid> uuid(const char* key) const {
    auto text = string(key);
    if (!text) return std::unexpected(text.error());
    auto id = Uuid::parse(*text);
    if (!id) return fail("UUID parsing failed: " + id.error());
    return *id;
  }

 private:
  template <class T>
  static Result<T> uint_value(const json& v, std::string_view type_name) {
    // The library stores a non-negative integer as unsigned, and is_number_integer() is true for
    // both kinds, so this test has to come first. What reaches the second test is negative and is
    // refused as out of range. A float such as 1.0 is refused as a wrong type.
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      // The range is checked before the cast, which would wrap: as u16, 65616 would turn into 80.
      if (n > std::numeric_limits<T>::max())
        return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(type_name));
      return static_cast<T>(n);
    }
    if (v.is_number_integer())
      return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(type_name));
    return invalid_type(v, type_name);
  }

  const json& obj_;
};

// KORVANE_TRY declares its variable in the surrounding block and returns from this function on
// failure, so it cannot be the body of an if without braces. The order of its uses decides which
// fault is reported: an attach with a bad id and bad cols names the id.
Result<ClientMsg> read_variant(std::string_view tag, const Fields& f) {
  // Every field is checked before the message is built, so the first fault is the one reported.
#define KORVANE_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(std::move(var).error())
  if (tag == "auth") {
    KORVANE_TRY(token, f.string("token"));
    return msg::Auth{*token};
  }
  if (tag == "list") return msg::List{};
  if (tag == "attach") {
    KORVANE_TRY(id, f.uuid("sessionId"));
    KORVANE_TRY(cols, f.optional_uint<std::uint16_t>("cols", "u16"));
    KORVANE_TRY(rows, f.optional_uint<std::uint16_t>("rows", "u16"));
    return msg::Attach{*id, *cols, *rows};
  }
  if (tag == "input") {
    KORVANE_TRY(data, f.string("data"));
    return msg::Input{*data};
  }
  if (tag == "resize") {
    KORVANE_TRY(cols, f.required_uint<std::uint16_t>("cols", "u16"));
    KORVANE_TRY(rows, f.required_uint<std::uint16_t>("rows", "u16"));
    return msg::Resize{*cols, *rows};
  }
  if (tag == "detach") return msg::Detach{};
  if (tag == "ping") return msg::Ping{};
  if (tag == "read_file") {
    KORVANE_TRY(path, f.string("path"));
    KORVANE_TRY(req, f.optional_uint<std::uint64_t>("reqId", "u64"));
    return msg::ReadFile{*path, *req};
  }
  if (tag == "write_file") {
    KORVANE_TRY(path, f.string("path"));
    KORVANE_TRY(contents, f.string("contents"));
    KORVANE_TRY(req, f.optional_uint<std::uint64_t>("reqId", "u64"));
    return msg::WriteFile{*path, *contents, *req};
  }
  if (tag == "write_to") {
    KORVANE_TRY(id, f.uuid("sessionId"));
    KORVANE_TRY(data, f.string("data"));
    KORVANE_TRY(req, f.optional_uint<std::uint64_t>("reqId", "u64"));
    return msg::WriteTo{*id, *data, *req};
  }
#undef KORVANE_TRY
  std::string text = "unknown variant `" + clipped(tag) + "`, expected one of ";
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    if (i) text += ", ";
    text += "`" + std::string(kVariants[i]) + "`";
  }
  return fail(std::move(text));
}

// An indent of -1 gives compact output on one line. Invalid UTF-8, for instance from a file's
// contents, is replaced instead of making the serializer throw.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// A missing id becomes an explicit null, so the "reqId" member is present either way.
json req_id_value(std::optional<std::uint64_t> id) { return id ? json(*id) : json(nullptr); }

}  // namespace

Result<ClientMsg> parse_client_msg(std::string_view text) {
  // The system's reader decides what is JSON at all, so a client sees the same texts with their
  // positions as every other reader of the system gives ("expected value at line 1 column 1").
  if (auto syntax = korvane::json::parse(text); !syntax) return fail(std::move(syntax).error());
  // A field given twice is refused rather than silently taking the last one, so that two
  // readers of the same text can never disagree about what it says. Members the message does
  // not read may repeat.
  std::set<std::string> seen;
  // A key given three times is listed twice, which does no harm since the first match already ends
  // the parse.
  std::vector<std::string> duplicates;  // in the order of their second appearance
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is the outermost object's own keys. Repeats inside nested values are not recorded.
    if (event == json::parse_event_t::key && depth == 1) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second) duplicates.push_back(std::move(key));
    }
    // Returning false would drop the value from the result; the callback only watches.
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::parse_error& e) {
    // Drop the library's bracketed error-id prefix; what remains says where and what.
    std::string what = e.what();
    if (const auto at = what.find("] "); what.starts_with("[json.exception") && at != std::string::npos)
      what.erase(0, at + 2);
    return fail(std::move(what));
  }
  if (!value.is_object()) return invalid_type(value, "internally tagged enum ClientMsg");
  // A repeated "type" is refused before either value is looked at, since the two could name
  // different variants.
  for (const auto& key : duplicates)
    if (key == "type") return fail("duplicate field `type`");
  const auto tag = value.find("type");
  if (tag == value.end()) return fail("missing field `type`");
  if (!tag->is_string()) return invalid_type(*tag, "variant identifier");
  const auto& name = tag->get_ref<const std::string&>();
  // This has to wait for the tag, which decides the fields that count. Two "data" members are
  // refused for "input" but pass for "ping", which does not read them.
  for (const auto& key : duplicates)
    if (is_field_of(name, key)) return fail("duplicate field `" + key + "`");
  return read_variant(name, Fields(value));
}

Result<std::string> decode_base64_input(std::string_view text) {
  if (auto bytes = base64::decode(text)) return std::move(*bytes);
  // The decoder only says no; find the first fault for the client.
  const auto in_alphabet = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // Only trailing padding is set aside. An equals sign further in is reported as a symbol: "A=BC"
  // gives "Invalid symbol 61, offset 1."
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_alphabet(c)) return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  // One symbol carries six bits, too few for a byte, so a lone symbol in the last group is a
  // length fault even when padded, as in "A===". "AB=" has enough symbols and fails on its padding
  // instead.
  if (text.size() % 4 == 1 || end % 4 == 1) return fail("Invalid input length.");
  if (text.size() % 4 != 0 || text.size() - end > 2) return fail("Invalid padding");
  // A non-empty text that gets here has whole groups and at most two padding signs, so end is at
  // least 2. What is left to blame is a last symbol with bits that no byte uses: the B in "AB=="
  // gives symbol 66, offset 1.
  const std::size_t last = end - 1;
  return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
              std::to_string(last) + ".");
}

namespace reply {

// The library keeps object keys sorted, so the output order does not depend on the order written
// here: port 8080 gives {"httpPort":8080,"type":"auth_ok"}.
std::string auth_ok(std::uint16_t http_port) { return dump({{"httpPort", http_port}, {"type", "auth_ok"}}); }
std::string auth_err(std::string_view message) { return dump({{"message", message}, {"type", "auth_err"}}); }
std::string error(std::string_view message) { return dump({{"message", message}, {"type", "error"}}); }
std::string error(std::string_view message, std::optional<std::uint64_t> req_id) {
  // Passing an empty id is not the same as calling the overload without one: this writes
  // "reqId":null, the other leaves the member out.
  return dump({{"message", message}, {"reqId", req_id_value(req_id)}, {"type", "error"}});
}
std::string pong() { return dump({{"type", "pong"}}); }
std::string attached(const Uuid& id) { return dump({{"sessionId", id.to_string()}, {"type", "attached"}}); }
std::string read_file_ok(std::string_view contents, std::optional<std::uint64_t> req_id) {
  return dump({{"contents", contents}, {"reqId", req_id_value(req_id)}, {"type", "read_file_ok"}});
}
std::string read_file_err(std::string_view message, std::optional<std::uint64_t> req_id) {
  return dump({{"message", message}, {"reqId", req_id_value(req_id)}, {"type", "read_file_err"}});
}
std::string write_ok(std::optional<std::uint64_t> req_id) {
  return dump({{"reqId", req_id_value(req_id)}, {"type", "write_ok"}});
}

std::string sessions(const std::vector<session::SessionMeta>& metas) {
  // Starting from an array makes an empty list come out as []; a default value would stay null.
  json list = json::array();
  for (const auto& m : metas) list.push_back(session::to_value(m));
  return dump({{"sessions", std::move(list)}, {"type", "sessions"}});
}

}  // namespace reply

}  // namespace korvane::mobile
