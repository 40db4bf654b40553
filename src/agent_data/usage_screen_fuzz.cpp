// Screen texts and time texts of any shape: the usage parser and the RFC 3339 reader never fail,
// and the summary stays within its 100 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_data/civil_time.hpp"
#include "agent_data/usage_screen.hpp"
#include "base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto zone = korvane::agent_data::LocalZone::fixed(9 * 3600);
  const auto [summary, raw] = korvane::usage::extract_usage(input, 1759726800000, zone);
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < summary.size(); ++chars) korvane::text::decode_one(summary, pos);
  if (chars > 100 || !korvane::text::is_valid_utf8(raw)) std::abort();
  (void)korvane::agent_data::rfc3339_ms(input);
  (void)korvane::usage::parse_clock(input);
  return 0;
}
