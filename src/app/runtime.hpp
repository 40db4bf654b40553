#pragma once
// The application uses the session core's shared task runtime and blocking pool.
#include "session/runtime.hpp"

namespace korvane::app {
using Runtime = session::Runtime;
}  // namespace korvane::app
