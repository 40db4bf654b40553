#include "mcp_stdio/forward.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/json/json.hpp"

namespace korvane::mcp_stdio {
namespace {

enum class Params {
  SessionScoped,  // the arguments object with "session_id" set by us
  None,           // no "params" member at all
  AsGiven,        // the arguments exactly as the agent gave them
  Notify,
  OpenMarkdown,
  OpenDevPreview,
};

struct Route {
  std::string_view tool;
  Params params;
};

constexpr Route kRoutes[] = {
    {"sessions_list", Params::SessionScoped},     {"session_read", Params::SessionScoped},
    {"session_send", Params::SessionScoped},      {"session_wait", Params::SessionScoped},
    {"session_kill", Params::SessionScoped},      {"session_spawn", Params::SessionScoped},
    {"screenshot", Params::None},                 {"screen_ocr", Params::None},
    {"list_learned", Params::None},               {"screen_find_text", Params::AsGiven},
    {"screen_find_learned", Params::AsGiven},     {"screen_learn", Params::AsGiven},
    {"click", Params::AsGiven},                   {"double_click", Params::AsGiven},
    {"move_mouse", Params::AsGiven},              {"drag", Params::AsGiven},
    {"type_text", Params::AsGiven},               {"key_combo", Params::AsGiven},
    {"scroll", Params::AsGiven},                  {"notify", Params::Notify},
    {"open_markdown", Params::OpenMarkdown},      {"open_dev_preview", Params::OpenDevPreview},
};

nlohmann::json id_or_null(const std::optional<std::string>& id) { return id ? nlohmann::json(*id) : nlohmann::json(); }

const nlohmann::json* string_member(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? &*it : nullptr;
}

struct SocketInfo {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<SocketInfo> read_socket_info() {
  static const auto shape = json::Struct<SocketInfo>("SocketInfo")
                                .required("port", &SocketInfo::port, json::as_u16)
                                .required("token", &SocketInfo::token, json::as_string);
  const auto text = fs::read_file(socket_info_path());
  if (!text) return std::nullopt;
  auto info = json::decode<SocketInfo>(*text, shape);
  if (!info) return std::nullopt;
  return *info;
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fs::os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<std::string> exchange_with_host(const SocketInfo& info, const std::string& body) {
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return fail("connect: " + fs::os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(info.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    if (errno != EINTR) return fail("connect: " + fs::os_error(errno));

  std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info.port) + "\r\n";
  head += "X-Korvane-Token: " + info.token + "\r\n";
  head += "Content-Type: application/json\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (auto w = send_all(s.fd, head); !w) return fail("write head: " + w.error());
  if (auto w = send_all(s.fd, body); !w) return fail("write body: " + w.error());

  // No time-out: a session_wait holds the connection for as long as the host waits.
  std::string reply;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n == 0) break;  // the host closes after its reply: that is the end of the reply
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read: " + fs::os_error(errno));
    }
    reply.append(buf, static_cast<std::size_t>(n));
  }
  return reply;
}

}  // namespace

std::filesystem::path socket_info_path() {
  if (const char* given = std::getenv("KORVANE_SOCKET_INFO"); given && text::is_valid_utf8(given))
    return std::filesystem::path(given);
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = home ? std::filesystem::path(home) : fs::temp_dir();
  return base / ".config" / "korvane" / "socket-info.json";
}

std::optional<std::string> caller_session_id() {
  const char* id = std::getenv("KORVANE_SESSION_ID");
  if (!id || !text::is_valid_utf8(id) || text::trim(id).empty()) return std::nullopt;
  return std::string(id);
}

Result<std::string> host_request(std::string_view tool, const nlohmann::json& args,
                                 const std::optional<std::string>& session_id) {
  const Route* route = nullptr;
  for (const Route& r : kRoutes)
    if (r.tool == tool) route = &r;
  if (!route) return fail("unknown tool: " + std::string(tool));

  nlohmann::json request = {{"method", tool}};
  switch (route->params) {
    case Params::SessionScoped: {
      nlohmann::json params = args.is_object() ? args : nlohmann::json::object();
      params["session_id"] = id_or_null(session_id);
      request["params"] = std::move(params);
      break;
    }
    case Params::None:
      break;
    case Params::AsGiven:
      request["params"] = args;
      break;
    case Params::Notify: {
      const auto* title = string_member(args, "title");
      if (!title) return fail("missing title");
      const auto* body = string_member(args, "body");
      if (!body) return fail("missing body");
      request["params"] = {{"body", *body}, {"title", *title}};
      break;
    }
    case Params::OpenMarkdown: {
      const auto* path = string_member(args, "path");
      if (!path) return fail("missing path");
      request["params"] = {{"path", *path}, {"session_id", id_or_null(session_id)}};
      break;
    }
    case Params::OpenDevPreview: {
      const auto* url = string_member(args, "url");
      if (!url) return fail("missing url");
      const auto* layout = string_member(args, "layout");
      request["params"] = {{"layout", layout ? *layout : nlohmann::json()},
                           {"session_id", id_or_null(session_id)},
                           {"url", *url}};
      break;
    }
  }
  return json::to_string(request);
}

Result<nlohmann::json> tool_result(std::string_view http_reply) {
  // Neither the status code nor Content-Length is used: the host's refusals are JSON too,
  // and the host closes the connection after its body.
  const auto split = http_reply.find("\r\n\r\n");
  const std::string_view body = split == std::string_view::npos ? std::string_view() : http_reply.substr(split + 4);
  auto value = json::parse(body);
  if (!value) return fail("parse: " + value.error() + " -- raw=" + json::debug_quote(body));
  nlohmann::json result = {{"content", nlohmann::json::array({{{"text", json::to_string(*value)}, {"type", "text"}}})}};
  // A failure inside the host must reach the agent as a failed tool result, not a success.
  if (value->is_object()) {
    const auto okay = value->find("ok");
    if (okay != value->end() && *okay == false) result["isError"] = true;
  }
  return result;
}

Result<nlohmann::json> handle_tool_call(std::string_view tool, const nlohmann::json& args) {
  const auto info = read_socket_info();
  if (!info) return fail(std::string(kNotRunning));
  auto body = host_request(tool, args, caller_session_id());
  if (!body) return fail(body.error());
  auto reply = exchange_with_host(*info, *body);
  if (!reply) return fail(reply.error());
  return tool_result(*reply);
}

}  // namespace korvane::mcp_stdio
