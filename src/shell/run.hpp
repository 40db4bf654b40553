#pragma once
#include "app/startup.hpp"

namespace korvane::shell {

/// The program: merges the login shell's PATH, registers the services, menu, window hook,
/// start-up hook and command dispatcher, builds the context on its own thread, creates the
/// window "main", runs the start-up hook and then the event loop until the program quits.
/// Returns the exit status.
int run(app::StartupServices services);

}  // namespace korvane::shell
