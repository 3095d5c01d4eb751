// The single-instance guard with GIO alone. The launcher registers the application under its
// identifier before anything else; a later launch hands its command line to the running instance
// and ends without ever loading the toolkit or the engine, and only the first instance loads the
// application module and calls its entry with the registered application.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace taluvex::platform::gio {

// A GApplication that handles command lines and, as a later launch, sends the launcher's
// startup id with its command line, so the running window may take the focus.
GApplication* new_instance(const std::string& identifier);

// The arguments for g_application_run: everything after the program's name follows a "--",
// which GLib's own option parser leaves alone, so the running instance receives them as given.
// Points into argv.
std::vector<char*> arguments_for_glib(int argc, char** argv);

// The command-line arguments as the running instance received them: the "--" dropped.
std::vector<std::string> received_arguments(GApplicationCommandLine* command_line);

// One of the ids a later launch was started with by a desktop launcher ("desktop-startup-id",
// Wayland's "activation-token"), empty when absent.
std::string startup_id(GApplicationCommandLine* command_line, const char* key);

// Ends the process with status 0 when the hand-over's time is up before release(): 40 looks
// for the running instance 25 ms apart, then a send of 10 s. Joined by its owner.
class HandOverDeadline {
 public:
  HandOverDeadline();
  HandOverDeadline(const HandOverDeadline&) = delete;
  HandOverDeadline& operator=(const HandOverDeadline&) = delete;
  ~HandOverDeadline();

  void release() noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  std::thread watcher_;
};

// The application module's entry, which the launcher calls in the first instance only, with the
// application it registered and the program's own arguments; returns the exit status.
using ApplicationEntry = int(GApplication* registered, int argc, char** argv);
inline constexpr const char* application_entry_name = "taluvex_application_main";

}  // namespace taluvex::platform::gio
