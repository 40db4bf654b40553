#pragma once
// Failures travel as values: the error text is exactly what the interface or the agent sees.
#include <expected>
#include <string>

namespace korvane {

template <class T>
using Result = std::expected<T, std::string>;

/// Success of a Result<void>.
inline Result<void> ok() { return {}; }

/// An error value carrying the given text.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace korvane
