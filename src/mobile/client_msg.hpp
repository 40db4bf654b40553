#pragma once
// The messages a bridge client sends, and the replies the bridge answers with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "session/protocol.hpp"

namespace korvane::mobile {

namespace msg {
struct Auth {
  std::string token;
};
struct List {};
struct Attach {
  Uuid session_id;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
};
struct Input {
  std::string data;  ///< Base64 of the bytes to type
};
struct Resize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct Detach {};
struct Ping {};
struct ReadFile {
  std::string path;
  std::optional<std::uint64_t> req_id;
};
struct WriteFile {
  std::string path;
  std::string contents;
  std::optional<std::uint64_t> req_id;
};
struct WriteTo {
  Uuid session_id;
  std::string data;  ///< plain text to type
  std::optional<std::uint64_t> req_id;
};
}  // namespace msg

using ClientMsg = std::variant<msg::Auth, msg::List, msg::Attach, msg::Input, msg::Resize, msg::Detach, msg::Ping,
                               msg::ReadFile, msg::WriteFile, msg::WriteTo>;

/// Reads one text frame. The error text is what follows "parse: " in the client's error reply.
Result<ClientMsg> parse_client_msg(std::string_view text);

/// Decodes strict standard Base64; the error text says what is wrong and where.
Result<std::string> decode_base64_input(std::string_view text);

/// Reply texts: compact JSON, keys in ascending byte order.
namespace reply {
std::string auth_ok(std::uint16_t http_port);
std::string auth_err(std::string_view message);
std::string error(std::string_view message);
std::string error(std::string_view message, std::optional<std::uint64_t> req_id);
std::string pong();
std::string attached(const Uuid& id);
std::string read_file_ok(std::string_view contents, std::optional<std::uint64_t> req_id);
std::string read_file_err(std::string_view message, std::optional<std::uint64_t> req_id);
std::string write_ok(std::optional<std::uint64_t> req_id);
std::string sessions(const std::vector<session::SessionMeta>& metas);
}  // namespace reply

}  // namespace korvane::mobile
