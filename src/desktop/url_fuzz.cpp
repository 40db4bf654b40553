// Addresses from the interface: any bytes either fail with a text or give an address that reads
// back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/devview.hpp"
#include "desktop/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = korvane::desktop::parse_address(text, korvane::desktop::devview::kSchemes);
  if (!first) {
    if (first.error().empty()) std::abort();
    return 0;
  }
  auto again = korvane::desktop::parse_address(*first, korvane::desktop::devview::kSchemes);
  if (!again || *again != *first) std::abort();
  return 0;
}
