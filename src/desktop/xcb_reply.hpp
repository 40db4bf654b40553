#pragma once
// Ownership of what XCB hands back: replies, errors and events are malloc'd, and the caller
// frees them with free().
#include <cstdlib>
#include <memory>

namespace korvane::desktop {

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
/// An XCB reply, error or event, freed when it goes.
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

}  // namespace korvane::desktop
