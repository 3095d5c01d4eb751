// A later launch's hand-over to the running instance's own socket, with GLib alone. A later
// launch is timed from the user's click, so this part of the program links GLib and the C library
// only: not even GIO (about 2.5 ms of loading at every launch), nor the C++ runtime (it is built
// without exceptions, and uses no allocation or library type of its own). The bus's hand-over,
// which needs GIO, is in registration.hpp.
#pragma once

#include <glib.h>

namespace taluvex::platform::gio {

// The arguments for g_application_run: everything after the program's name follows a "--",
// which GLib's own option parser leaves alone, so the running instance receives them as given.
// Points into argv.
class GlibArguments {
 public:
  GlibArguments(int argc, char** argv);
  GlibArguments(const GlibArguments&) = delete;
  GlibArguments& operator=(const GlibArguments&) = delete;
  ~GlibArguments();

  [[nodiscard]] int count() const { return count_; }
  // Ends with a null pointer.
  [[nodiscard]] char** values() const { return values_; }

 private:
  int count_ = 0;
  char** values_ = nullptr;
};

// The hand-over's time: 40 looks for the running instance 25 ms apart, then a send of 10 s. A
// later launch ends with status 0 when it is up, whatever became of its command line.
inline constexpr gint64 hand_over_time = (40 * 25 + 10'000) * G_TIME_SPAN_MILLISECOND;

// Ends the process with status 0 when `end` (monotonic time) comes before release(). Joined by
// its owner.
class HandOverDeadline {
 public:
  explicit HandOverDeadline(gint64 end);
  HandOverDeadline(const HandOverDeadline&) = delete;
  HandOverDeadline& operator=(const HandOverDeadline&) = delete;
  ~HandOverDeadline();

  void release() noexcept;

 private:
  static gpointer watch(gpointer self) noexcept;

  GMutex mutex_{};
  GCond released_{};
  gint64 end_;
  bool done_ = false;
  GThread* watcher_ = nullptr;
};

// The running instance also listens on a socket of its own for later launches, which saves them
// the session bus's connection and its round trips. The socket belongs to one session bus (its
// name carries a digest of the bus's address) and sits in the user's runtime folder; nullptr when
// there is no such folder that only the user may enter, or no session bus address to name it by.
// Freed with g_free.
gchar* later_launch_socket_path(const char* identifier);

// What a later launch sends there: the length of the message in four bytes, least significant
// first, then the command line as GIO's own hand-over carries it, its arguments and its platform
// data, in GVariant's serialised form. The running instance answers with one byte once it has
// acted on it.
inline constexpr const char* command_line_message_type = "(aaya{sv})";
inline constexpr guint32 largest_command_line_message = 4U << 20U;

// The ids a desktop launcher gives a program it starts, added to a command line's platform data
// as the toolkit's own application class would send them, read from the environment: a later
// launch has no display of its own. So the running window may take the focus.
void add_startup_ids(GVariantBuilder* platform_data);

// Sends the command line to the socket of the running instance registered as `identifier`,
// before `end` (monotonic time). True once the launch is done: the instance received all of it,
// whatever became of the instance since, or it listens but is stuck past `end`. False when no
// instance of this session listens there, and the bus decides.
bool hand_over_directly(const char* identifier, const GlibArguments& arguments, gint64 end);

}  // namespace taluvex::platform::gio
