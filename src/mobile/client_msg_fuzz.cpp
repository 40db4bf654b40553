// Whatever a client sends as a text frame, and whatever a browser sends as a request line, is
// read without crashing and either accepted or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mobile/client_msg.hpp"
#include "mobile/http_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto msg = korvane::mobile::parse_client_msg(text); !msg && msg.error().empty()) __builtin_trap();
  (void)korvane::mobile::decode_base64_input(text);
  const std::string relative =
      korvane::mobile::http_server::relative_target(korvane::mobile::http_server::request_target(text));
  // A target never leads above the folder.
  if (relative.starts_with("/") || relative == ".." || relative.starts_with("../") ||
      relative.find("/../") != std::string::npos || relative.ends_with("/.."))
    __builtin_trap();
  return 0;
}
