#pragma once
// The JSON reader and writer of the system, with the error texts and number forms that agents
// and the interface see.
//
// Parse generic values (integers stay u64/i64, other numbers double; keys in byte order):
//   Result<json::Value> v = json::parse(body);   // "EOF while parsing a value at line 1 column 0"
//
// Decode typed records, from text (errors with position) or from a parsed value (without):
//   struct Req { std::string method; std::optional<json::Value> params; };
//   static const auto req = json::Struct<Req>("Req")
//       .required("method", &Req::method, json::as_string)
//       .optional("params", &Req::params, json::as_value);
//   Result<Req> r = json::decode<Req>(line, req);        // "{}": "missing field `method` at line 1 column 2"
//   Result<Req> a = json::decode_value<Req>(args, req);  // {}: "missing field `method`"
// Optional members may be absent or null; `defaulted` members may be absent but not null;
// UnknownFields::Deny refuses undeclared keys; ArrayForm::Refuse refuses the array form.
// Custom shapes (a tag and its content in either order) read through json::read_text and the
// Source / MapAccess / SeqAccess interface; json::Held keeps a value unread until its meaning is
// known.
//
// Write:
//   json::to_string(v);            // compact, keys in byte order
//   json::to_string_pretty(v);     // two-space indent, no final line feed
//   json::ObjectWriter().add("port", port).add("token", token).pretty();  // declared order
#include "base/json/decode.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
