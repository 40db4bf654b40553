#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

/// A 128-bit UUID value.
class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  /// A new random version-4 UUID from the kernel's secure generator.
  static Uuid new_v4();

  /// Parses the hyphenated (36), simple (32), braced ({...}) and urn (urn:uuid:...) forms, in
  /// any case. The error text describes the fault.
  static Result<Uuid> parse(std::string_view text);

  /// Lowercase hyphenated text, 36 characters.
  std::string to_string() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace korvane
