/*
 * Builds the argument vector and startup ids a launch passes to the running instance, and bounds
 * the wait with a watcher thread. The watcher sleeps until release() or the end time;
 * bus_answered() only changes how a timeout is reported. Both flags are guarded by one mutex.
 */
#include "platform/launcher/instance.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/start_failure.hpp"

namespace taluvex::platform::gio {

void add_startup_ids(GVariantBuilder* platform_data) {
  const char* const names[][2] = {{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                  {"XDG_ACTIVATION_TOKEN", "activation-token"}};
  for (const auto& name : names) {
    const char* value = g_getenv(name[0]);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr) != FALSE)
      g_variant_builder_add(platform_data, "{sv}", name[1], g_variant_new_string(value));
  }
}

// Two slots beyond argc hold the "--" and the closing null: argc 3 gives five slots, of which
// count_ covers four.
GlibArguments::GlibArguments(int argc, char** argv)
    : values_(g_new0(char*, static_cast<gsize>(argc > 0 ? argc : 1) + 2)) {
  static char program_name[] = "taluvex-mac";
  static char end_of_options[] = "--";
  values_[count_++] = argc > 0 ? argv[0] : program_name;
  values_[count_++] = end_of_options;
  for (int index = 1; index < argc; ++index) values_[count_++] = argv[index];
}

GlibArguments::~GlibArguments() {
  g_free(values_);
}

HandOverDeadline::HandOverDeadline(gint64 end) : end_(end) {
  g_mutex_init(&mutex_);
  g_cond_init(&released_);
  watcher_ = g_thread_new("hand-over", &HandOverDeadline::watch, this);
}

HandOverDeadline::~HandOverDeadline() {
  release();
  g_cond_clear(&released_);
  g_mutex_clear(&mutex_);
}

gpointer HandOverDeadline::watch(gpointer self) noexcept {
  auto* deadline = static_cast<HandOverDeadline*>(self);
  g_mutex_lock(&deadline->mutex_);
  while (!deadline->done_) {
    if (g_cond_wait_until(&deadline->released_, &deadline->mutex_, deadline->end_) == FALSE &&
        !deadline->done_) {
      if (!deadline->bus_answered_) {
        taluvex::report_start_failure("the session bus did not answer");
      }
      // _Exit flushes no stdio buffers, hence the flush first. The mutex is still held, so a
      // release() arriving now cannot return before the process ends.
      std::fflush(nullptr);
      std::_Exit(EXIT_SUCCESS);
    }
  }
  g_mutex_unlock(&deadline->mutex_);
  return nullptr;
}

void HandOverDeadline::bus_answered() noexcept {
  g_mutex_lock(&mutex_);
  bus_answered_ = true;
  g_mutex_unlock(&mutex_);
}

void HandOverDeadline::release() noexcept {
  g_mutex_lock(&mutex_);
  done_ = true;
  g_cond_broadcast(&released_);
  g_mutex_unlock(&mutex_);
  // Joined after unlocking, since the watcher needs the mutex to leave its wait. Clearing the
  // pointer lets the destructor repeat an explicit release().
  if (watcher_ != nullptr) g_thread_join(watcher_);
  watcher_ = nullptr;
}

}  // namespace taluvex::platform::gio
