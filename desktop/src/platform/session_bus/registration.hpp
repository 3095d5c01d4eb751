// The single-instance guard on the session bus, with GIO alone. The launcher loads this module
// (GIO, GObject, GLib: never the toolkit or the engine) and registers the application under its
// identifier: a later launch hands its command line over the bus and ends; the first instance
// goes on to load the application module and calls its entry with the registered application.
//
// Built like the launcher, without exceptions or run-time type data.
#pragma once

#include <gio/gio.h>

namespace taluvex::platform::gio {

// A GApplication that handles command lines and, as a later launch, sends the launcher's
// startup id with its command line, so the running window may take the focus.
GApplication* new_instance(const char* identifier);

// What a later launch may hand over: any process of the session can call the running instance,
// and a message far larger than any real launch would hold its main loop. At most 16 arguments
// of the launch's own, startup ids (or activation tokens) of 256 bytes, 64 KiB in all.
inline constexpr gsize largest_argument_count = 16;
inline constexpr gsize largest_startup_id = 256;
inline constexpr gsize largest_command_line = gsize{64} << 10U;

// Whether a call to the application's object keeps within those limits.
bool within_limits(GDBusMessage* message);

// In the first instance: calls beyond the limits are answered with an error on the bus's own
// thread and never reach the main loop.
void bound_later_launches(GApplication* registered);

// The registration module's entry: registers `identifier` within the hand-over's time `end`
// (monotonic time; the process ends when it is up, see HandOverDeadline). Returns the registered
// application in the first instance. In a later launch, hands the arguments (a GlibArguments'
// count and values) over and returns nullptr: the launch is done, with status 0, however the
// hand-over went.
using RegistrationEntry = GApplication*(const char* identifier, int count, char** values, gint64 end);
inline constexpr const char* registration_entry_name = "taluvex_register_instance";

// The application module's entry, which the launcher calls in the first instance only, with the
// application it registered and the program's own arguments; returns the exit status.
using ApplicationEntry = int(GApplication* registered, int argc, char** argv);
inline constexpr const char* application_entry_name = "taluvex_application_main";

}  // namespace taluvex::platform::gio
