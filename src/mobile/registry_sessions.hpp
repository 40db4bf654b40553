#pragma once
// The bridge's view of the application's session registry.
#include <memory>

#include "mobile/sessions.hpp"
#include "session/registry.hpp"

namespace korvane::mobile {

/// The sessions of `registry`, as the bridge lists, drives and streams them.
std::shared_ptr<const SessionDirectory> registry_sessions(session::Registry registry);

}  // namespace korvane::mobile
