/*
 * Lowercases by a simple one-to-one mapping, so rules that depend on language or neighbouring
 * letters do not apply.
 */
#include "commands/lower.hpp"

#include <utf8proc.h>

#include "base/text.hpp"

namespace korvane::commands {

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // decode_one moves pos forward, which is why the loop header has no step.
    const char32_t c = text::decode_one(text, pos);
    text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

}  // namespace korvane::commands
