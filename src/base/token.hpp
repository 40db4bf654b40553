#pragma once
#include <cstddef>
#include <string>

namespace korvane {

/// A new text of 32 characters, each drawn uniformly from A-Z, a-z and 0-9 by the kernel's
/// secure random generator. Never fails.
std::string random_token();

/// Fills `out` with `n` bytes from the kernel's secure random generator.
void secure_random_bytes(void* out, std::size_t n);

}  // namespace korvane
