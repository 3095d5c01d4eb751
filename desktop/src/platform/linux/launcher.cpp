// The program's entry on Linux. A later launch only hands its command line to the running
// instance, so it is linked against GIO alone; the toolkit, the engine and the rest of the
// application live in a private module that only the first instance loads.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/instance.hpp"

namespace {

[[noreturn]] void start_failure(const char* reason) {
  std::fprintf(stderr, "Taluvex n'a pas pu démarrer: %s\n", reason);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// The module is found from this executable's own place, never from a search path: installed,
// ../lib/<package>/ from the program's folder, and the build tree has the same layout.
gchar* module_path() {
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof program - 1)
    start_failure("this program's own path cannot be read");
  program[length] = '\0';
  gchar* folder = g_path_get_dirname(program);
  gchar* path = g_build_filename(folder, TALUVEX_APPLICATION_MODULE, nullptr);
  g_free(folder);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace taluvex::platform;
  GApplication* application = gio::new_instance(TALUVEX_IDENTIFIER);
  {
    const gio::GlibArguments arguments(argc, argv);
    // Until this launch knows it is the first, it may be a later one waiting on a running
    // instance that is stuck: it ends with status 0 once the hand-over's time is up.
    const gint64 end = g_get_monotonic_time() + gio::hand_over_time;
    if (gio::hand_over_directly(application, arguments, end)) return EXIT_SUCCESS;
    gio::HandOverDeadline deadline(end);
    GError* error = nullptr;
    if (g_application_register(application, nullptr, &error) == FALSE) {
      // Without a session bus GIO registers a lone instance, so this is a hand-over that failed,
      // most often because the running instance ended during it: a later launch ends with 0.
      std::fprintf(stderr, "Taluvex: %s\n", error != nullptr ? error->message : "registration failed");
      g_clear_error(&error);
      return EXIT_SUCCESS;
    }
    if (g_application_get_is_remote(application) != FALSE) {
      // A later launch ends with 0 however its hand-over went, even when the running instance
      // ended during it.
      static_cast<void>(g_application_run(application, arguments.count(), arguments.values()));
      return EXIT_SUCCESS;
    }
  }

  gchar* module = module_path();
  void* handle = dlopen(module, RTLD_LAZY | RTLD_LOCAL);
  // glibc keeps dlerror's message per thread.
  if (handle == nullptr) start_failure(dlerror());  // NOLINT(concurrency-mt-unsafe)
  auto* entry = reinterpret_cast<gio::ApplicationEntry*>(dlsym(handle, gio::application_entry_name));
  if (entry == nullptr) start_failure(g_strconcat(module, " has no entry", nullptr));
  g_free(module);
  // The module stays loaded until the process ends: its objects may outlive the entry's return.
  return entry(application, argc, argv);
}
