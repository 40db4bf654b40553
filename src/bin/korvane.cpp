// korvane: the desktop application. No command-line arguments of its own.
#include "shell/run.hpp"

int main() { return korvane::shell::run(korvane::app::StartupServices{}); }
