// Lossy decoding always yields valid UTF-8, is the identity on valid input, and trimming never
// cuts inside a character.
#include <cstdint>
#include <cstdlib>

#include "base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::text;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = lossy_utf8(in);
  if (!is_valid_utf8(out)) std::abort();
  if (is_valid_utf8(in) && out != in) std::abort();
  const std::string_view t = trim(out);
  if (!is_valid_utf8(t)) std::abort();
  return 0;
}
