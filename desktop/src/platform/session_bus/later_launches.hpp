// The running instance's side of a later launch: the command line it receives over the session
// bus (GIO's own hand-over), as the application's "command-line" signal.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace taluvex::platform::gio {

// The command-line arguments as the running instance received them: the "--" dropped.
std::vector<std::string> received_arguments(GApplicationCommandLine* command_line);

// One of the ids a later launch was started with by a desktop launcher ("desktop-startup-id",
// Wayland's "activation-token"), empty when absent.
std::string startup_id(GApplicationCommandLine* command_line, const char* key);

}  // namespace taluvex::platform::gio
