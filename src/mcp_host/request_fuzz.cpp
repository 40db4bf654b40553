// Feeds arbitrary bodies to the host's request decoder: it must never crash, never read past
// the body, and give the same answer for the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp_host/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto first = korvane::mcp_host::decode_request(body);
  const auto second = korvane::mcp_host::decode_request(body);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first && first.error() != second.error()) std::abort();
  if (first && korvane::mcp_host::method_name(*first) != korvane::mcp_host::method_name(*second)) std::abort();
  return 0;
}
