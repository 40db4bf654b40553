#include "mobile/output_stream.hpp"

#include "base/base64.hpp"

namespace korvane::mobile {

std::string output_frame(const Uuid& session_id, std::string_view bytes, bool history) {
  // Written by hand in the key order a sorted map would give: Base64 and a UUID need no
  // escaping, and a history frame of 2 MB is not copied through a generic value.
  const std::string data = base64::encode(bytes);
  std::string out;
  out.reserve(data.size() + 96);
  out += R"({"data":")";
  out += data;
  out += history ? R"(","history":true,"sessionId":")" : R"(","history":false,"sessionId":")";
  out += session_id.to_string();
  out += R"(","type":"output"})";
  return out;
}

}  // namespace korvane::mobile
