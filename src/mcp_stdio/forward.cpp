/*
 * Carries one tool call to the running host and brings its answer back as a tool result. The
 * discovery file gives port and token, the tool's route decides which arguments the request holds,
 * and the request goes out as a POST over loopback. The file is read again for each call, so a
 * host that has restarted on another port is found by the next one. A step that fails here returns
 * an error text, while a refusal by the host itself becomes a result marked isError.
 */
#include "mcp_stdio/forward.hpp"

#include <cstdlib>
#include <optional>

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "agents/contract.hpp"
#include "base/fs.hpp"
#include "base/json/json.hpp"
#include "base/text.hpp"
#include "mcp_tools/tools.hpp"

namespace korvane::mcp_stdio {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// An unknown caller is sent as an explicit null, so "session_id" is present either way.
nlohmann::json id_or_null(const std::optional<std::string>& id) { return id ? nlohmann::json(*id) : nlohmann::json(); }

// The member `name` when it has the parameter's type; null otherwise.
const nlohmann::json* member_of_type(const nlohmann::json& args, const mcp_tools::Param& p) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(p.name);
  if (it == args.end()) return nullptr;
  switch (p.type) {
    case mcp_tools::Type::Text:
      return it->is_string() ? &*it : nullptr;
    case mcp_tools::Type::Flag:
      return it->is_boolean() ? &*it : nullptr;
    case mcp_tools::Type::I32:
    case mcp_tools::Type::U64:
      // Holds for signed and unsigned integers but not for a float: 3 is accepted, 3.0 is not. The
      // range is not checked here.
      return it->is_number_integer() ? &*it : nullptr;
  }
  return nullptr;
}

struct SocketInfo {
  std::uint16_t port = 0;
  std::string token;
};

// A file that cannot be read and one that does not decode give the same empty result, which
// handle_tool_call reports as the host not running.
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

// Codes of the system category are operating system error numbers and get their text from
// fs::os_error; codes of other categories bring their own message.
std::string io_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return fs::os_error(ec.value());
  return ec.message();
}

std::string did_not_answer(std::chrono::milliseconds deadline) {
  const auto ms = deadline.count();
  // Whole seconds are written without a fraction and others as short as possible: 2000 ms gives
  // "2", 1500 ms gives "1.5".
  const std::string secs = ms % 1000 == 0 ? std::to_string(ms / 1000) : fmt::format("{:g}", ms / 1000.0);
  return std::string(kNoAnswer) + " within " + secs + " s";
}

// One request and its reply, all of it within `deadline`: the connect, the two writes and the
// read until the host closes. Asynchronous operations on a private io_context, because the
// stream's time limit applies to those only.
Result<std::string> exchange_with_host(const SocketInfo& info, const std::string& body,
                                       std::chrono::milliseconds deadline) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // Set once and not renewed between the steps, so they share one budget: with 2 s in all, a
  // connect that takes 1.5 s leaves 0.5 s for the rest.
  stream.expires_after(deadline);
  // Empty until the completion handler below fills it in.
  std::optional<Result<std::string>> outcome;
  const auto failure = [&](std::string_view step, const boost::system::error_code& ec) -> Result<std::string> {
    if (ec == beast::error::timeout) return fail(did_not_answer(deadline));
    return fail(std::string(step) + io_error(ec));
  };

  http::request<http::string_body> req(http::verb::post, "/", 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(info.port));
  req.set("X-Korvane-Token", info.token);
  req.set(http::field::content_type, "application/json");
  req.content_length(body.size());
  req.set(http::field::connection, "close");
  req.body() = body;
  // Both writes must use this one serializer: it remembers that the header has gone out, so the
  // second write sends only the body. It refers to `req`, which has to stay alive and unchanged
  // until then.
  http::request_serializer<http::string_body> out(req);
  // The reply is every byte until the host closes; its status and length are not needed (see
  // tool_result).
  std::string reply;

  // The coroutine uses the locals by reference. That holds because io.run() below returns only
  // after the coroutine has finished and its handler has run.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Result<std::string>> {
        // Errors come back as values instead of exceptions, so each step can put its own name in
        // front of the message.
        const auto token = asio::as_tuple(asio::use_awaitable);
        auto [cec] =
            co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), info.port), token);
        if (cec) co_return failure("connect: ", cec);
        auto [hec, hn] = co_await http::async_write_header(stream, out, token);
        if (hec) co_return failure("write head: ", hec);
        auto [bec, bn] = co_await http::async_write(stream, out, token);
        if (bec) co_return failure("write body: ", bec);
        auto [rec, rn] = co_await asio::async_read(stream, asio::dynamic_buffer(reply), token);
        // The read has no length to stop at, so end of file is its normal end; any other error
        // discards what has arrived.
        if (rec && rec != asio::error::eof) co_return failure("read: ", rec);
        co_return std::move(reply);
      },
      [&](std::exception_ptr e, Result<std::string> r) {
        // An exception from the coroutine is thrown on from here and leaves through io.run().
        if (e) std::rethrow_exception(e);
        outcome = std::move(r);
      });
  io.run();
  return std::move(*outcome);
}

}  // namespace

std::filesystem::path socket_info_path() {
  // A path from the environment wins over the default, but one that is not valid UTF-8 is ignored
  // as if it were not set.
  if (const char* given = std::getenv(agents::contract::kSocketInfoVar.data()); given && text::is_valid_utf8(given))
    return std::filesystem::path(given);
  return fs::config_dir() / "socket-info.json";
}

std::optional<std::string> caller_session_id() {
  const char* id = std::getenv(agents::contract::kSessionIdVar.data());
  // A blank value counts as no session. Trimming serves this test only: the id is returned with
  // its spaces as given.
  if (!id || !text::is_valid_utf8(id) || text::trim(id).empty()) return std::nullopt;
  return std::string(id);
}

Result<std::string> host_request(std::string_view tool, const nlohmann::json& args,
                                 const std::optional<std::string>& session_id) {
  const mcp_tools::Tool* found = mcp_tools::find_tool(tool);
  if (!found) return fail("unknown tool: " + std::string(tool));

  nlohmann::json request = {{"method", tool}};
  switch (found->route) {
    case mcp_tools::Route::WithCaller: {
      // Arguments that are not an object are replaced by an empty one, since the id needs a place
      // to go. The assignment below also overwrites any "session_id" the agent passed, so the
      // caller is the one from this process.
      nlohmann::json params = args.is_object() ? args : nlohmann::json::object();
      params["session_id"] = id_or_null(session_id);
      request["params"] = std::move(params);
      break;
    }
    case mcp_tools::Route::NoParams:
      break;
    case mcp_tools::Route::AsGiven:
      // Passed on unchecked, whatever their JSON type.
      request["params"] = args;
      break;
    case mcp_tools::Route::Declared:
    case mcp_tools::Route::DeclaredWithCaller: {
      nlohmann::json params = nlohmann::json::object();
      for (const mcp_tools::Param& p : found->params) {
        const nlohmann::json* value = member_of_type(args, p);
        // A value of the wrong type counts as missing: "x1": "5" for an integer parameter gives
        // "missing x1". For an optional parameter it is sent as null, so each declared name is
        // present in the request.
        if (!value && p.need == mcp_tools::Need::Required) return fail("missing " + std::string(p.name));
        params[std::string(p.name)] = value ? *value : nlohmann::json();
      }
      if (found->route == mcp_tools::Route::DeclaredWithCaller) params["session_id"] = id_or_null(session_id);
      request["params"] = std::move(params);
      break;
    }
  }
  return json::to_string(request);
}

Result<nlohmann::json> tool_result(std::string_view http_reply) {
  // Neither the status code nor Content-Length is used: the host's refusals are JSON too,
  // and the host closes the connection after its body.
  const auto split = http_reply.find("\r\n\r\n");
  // Without a blank line there is no body, and the empty text then fails to parse and is returned
  // as an error.
  const std::string_view body = split == std::string_view::npos ? std::string_view() : http_reply.substr(split + 4);
  auto value = json::parse(body);
  if (!value) return fail("parse: " + value.error() + " -- raw=" + json::debug_quote(body));
  // The whole reply, its "ok" member included, is handed to the agent as JSON text in a single
  // content item.
  nlohmann::json result = {{"content", nlohmann::json::array({{{"text", json::to_string(*value)}, {"type", "text"}}})}};
  // A failure inside the host must reach the agent as a failed tool result, not a success.
  if (value->is_object()) {
    const auto okay = value->find("ok");
    // Only a literal false marks a failure; a reply without "ok", or one that is not an object,
    // passes as a success.
    if (okay != value->end() && *okay == false) result["isError"] = true;
  }
  return result;
}

// The discovery file is read before the tool is looked up, so with no host running even an unknown
// tool name is answered with kNotRunning.
Result<nlohmann::json> handle_tool_call(std::string_view tool, const nlohmann::json& args,
                                        std::chrono::milliseconds deadline) {
  const auto info = read_socket_info();
  if (!info) return fail(std::string(kNotRunning));
  auto body = host_request(tool, args, caller_session_id());
  if (!body) return fail(body.error());
  auto reply = exchange_with_host(*info, *body, deadline);
  if (!reply) return fail(reply.error());
  return tool_result(*reply);
}

}  // namespace korvane::mcp_stdio

namespace korvane::mcp_stdio {

// Applies kCallDeadline as the limit for the whole exchange.
Result<nlohmann::json> handle_tool_call(std::string_view tool, const nlohmann::json& args) {
  return handle_tool_call(tool, args, kCallDeadline);
}

}  // namespace korvane::mcp_stdio
