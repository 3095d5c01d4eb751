// What the launcher needs before it loads the registration module (registration.hpp), with GLib
// alone: the arguments as GIO hands them over, and the hand-over's time bound. The launcher links
// GLib and the C library only, not the C++ runtime (this part is built without exceptions, and
// uses no allocation or library type of its own).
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

// The hand-over's time, from the launch to the running instance's answer on the session bus. A
// later launch ends with status 0 when it is up, whatever became of its command line.
inline constexpr gint64 hand_over_time = 11 * G_TIME_SPAN_SECOND;

// Ends the process when `end` (monotonic time) comes before release(): with status 0 once the
// session bus has answered (a later launch whose running instance is stuck is done, whatever
// became of its command line), and as a start failure before that (a bus that never answers
// leaves this launch unable to know whether it is the first). Joined by its owner.
class HandOverDeadline {
 public:
  explicit HandOverDeadline(gint64 end);
  HandOverDeadline(const HandOverDeadline&) = delete;
  HandOverDeadline& operator=(const HandOverDeadline&) = delete;
  ~HandOverDeadline();

  void bus_answered() noexcept;
  void release() noexcept;

 private:
  static gpointer watch(gpointer self) noexcept;

  GMutex mutex_{};
  GCond released_{};
  gint64 end_;
  bool done_ = false;
  bool bus_answered_ = false;
  GThread* watcher_ = nullptr;
};

// The ids a desktop launcher gives a program it starts, added to a command line's platform data
// as the toolkit's own application class would send them, read from the environment: a later
// launch has no display of its own. So the running window may take the focus.
void add_startup_ids(GVariantBuilder* platform_data);

}  // namespace taluvex::platform::gio
