// The running instance's side of a later launch: the command line it hands over, by the session
// bus (GIO's own hand-over) or by the instance's socket, which reaches the application the same
// way, as its "command-line" signal.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace taluvex::platform::gio {

// The command-line arguments as the running instance received them: the "--" dropped.
std::vector<std::string> received_arguments(GApplicationCommandLine* command_line);

// One of the ids a later launch was started with by a desktop launcher ("desktop-startup-id",
// Wayland's "activation-token"), empty when absent.
std::string startup_id(GApplicationCommandLine* command_line, const char* key);

// Listens on the instance's socket (see later_launch_socket_path) while it lives, and emits each
// later launch's command line as the application's "command-line" signal, then answers. Only
// the user's own processes are heard; a message that is too long, cut short or not a command line
// is dropped. Without a socket path it does nothing, and later launches go by the bus. Made once
// the instance is ready to act on command lines, on the thread of the default main context.
class LaterLaunchListener {
 public:
  explicit LaterLaunchListener(GApplication* application);
  LaterLaunchListener(const LaterLaunchListener&) = delete;
  LaterLaunchListener& operator=(const LaterLaunchListener&) = delete;
  ~LaterLaunchListener();

  // Whether the socket is open.
  [[nodiscard]] bool listening() const { return service_ != nullptr; }

 private:
  GSocketService* service_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  gulong handler_ = 0;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace taluvex::platform::gio
