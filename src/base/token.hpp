#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

/// A new text of 32 characters, each drawn uniformly from A-Z, a-z and 0-9 by the kernel's
/// secure random generator. Never fails.
std::string random_token();

/// Fills `out` with `n` bytes from the kernel's secure random generator.
void secure_random_bytes(void* out, std::size_t n);

/// True when the two secrets are equal. Every byte is compared whatever the earlier ones held, so
/// the time taken tells nothing about where a guess went wrong (only the lengths may show).
bool same_secret(std::string_view a, std::string_view b);

}  // namespace korvane
