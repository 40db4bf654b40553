// The browser's answers never crash the readers: the tab listing, the Base64 of a picture
// (whose decoding must round-trip with the encoder), and a bookmarks document.
#include <cstdint>
#include <cstdlib>

#include "base/base64.hpp"
#include "chrome/bookmarks.hpp"
#include "chrome/cdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)cdp::parse_listing(in);
  if (auto bytes = cdp::decode_base64(in)) {
    // Only the canonical form decodes, so encoding gives the input back.
    if (base64::encode(*bytes) != in) std::abort();
  }
  if (auto tree = chrome::parse_bookmarks(in)) (void)chrome::to_json(*tree);
  return 0;
}
