// The GTK 3 + WebKitGTK window shell.
#pragma once

#include "platform/platform.hpp"

namespace taluvex::platform::gtk {

// Registers the application under its identifier (the single-instance guard: a later launch
// hands its arguments to the running instance and returns 0), then builds the engine and runs
// the setup step and the event loop. GTK parses none of the program's arguments. Returns the
// exit status; a start failure goes to configuration.start_failure and never returns.
int run(ShellConfiguration configuration, int argc, char** argv);

}  // namespace taluvex::platform::gtk
