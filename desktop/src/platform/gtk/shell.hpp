// The GTK 3 + WebKitGTK window shell.
#pragma once

#include <gio/gio.h>

#include "platform/platform.hpp"

namespace taluvex::platform::gtk {

// Runs the first instance in `application`, which the launcher registered under the identifier
// (the single-instance guard; later launches reach the second-instance callback): builds the
// engine, then runs the setup step and the event loop. GTK parses none of the program's
// arguments. Returns the exit status; a start failure goes to configuration.start_failure and
// never returns.
int run(ShellConfiguration configuration, GApplication* application, int argc, char** argv);

}  // namespace taluvex::platform::gtk
