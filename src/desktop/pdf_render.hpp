#pragma once
// PDF pages turned into PNG pictures for the interface. Synchronous and blocking: callers run
// it on the blocking pool. Any thread; nothing is shared between calls.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::desktop::pdf_render {

/// Draws pages 1..min(max_pages, page count) of the PDF file at `path`, white behind each page,
/// at 2 pixels per point unless a side would pass 4000 pixels (then the longer side is brought
/// to 4000, never below 0.5 pixel per point). Answers one "data:image/png;base64,..." per page
/// drawn, in page order.
Result<std::vector<std::string>> render(const std::string& path, std::uint64_t max_pages);

}  // namespace korvane::desktop::pdf_render
