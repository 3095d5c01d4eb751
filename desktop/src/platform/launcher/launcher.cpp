// The program's entry on Linux. A later launch only hands its command line to the running
// instance over the session bus, so the program links GLib alone and loads a module with GIO for
// the bus; the toolkit, the engine and the rest of the application live in a private module that
// only the first instance loads.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "base/start_failure.hpp"
#include "platform/launcher/instance.hpp"
#include "platform/session_bus/registration.hpp"  // its types only: GIO is not linked

namespace {

using taluvex::report_start_failure;

// The modules are found from this executable's own place, never from a search path: installed,
// ../lib/<package>/ from the program's folder, and the build tree has the same layout.
gchar* program_folder() {
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof program - 1)
    report_start_failure("this program's own path cannot be read");
  program[length] = '\0';
  return g_path_get_dirname(program);
}

// Each module stays loaded until the process ends: its objects may outlive the entry's return.
template <typename Entry>
Entry* load_entry(const gchar* folder, const char* module, const char* name) {
  gchar* path = g_build_filename(folder, module, nullptr);
  void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  // glibc keeps dlerror's message per thread.
  if (handle == nullptr) report_start_failure(dlerror());  // NOLINT(concurrency-mt-unsafe)
  auto* entry = reinterpret_cast<Entry*>(dlsym(handle, name));
  if (entry == nullptr) report_start_failure(g_strconcat(path, " has no entry", nullptr));
  g_free(path);
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace taluvex::platform;
  GApplication* application = nullptr;
  gchar* folder = nullptr;
  {
    const gio::GlibArguments arguments(argc, argv);
    // Until this launch knows it is the first, it may be a later one waiting on a running
    // instance that is stuck: it ends with status 0 once the hand-over's time is up.
    const gint64 end = g_get_monotonic_time() + gio::hand_over_time;
    folder = program_folder();
    auto* registration =
        load_entry<gio::RegistrationEntry>(folder, TALUVEX_REGISTRATION_MODULE, gio::registration_entry_name);
    application = registration(TALUVEX_IDENTIFIER, arguments.count(), arguments.values(), end);
  }
  if (application == nullptr) {
    g_free(folder);
    return EXIT_SUCCESS;
  }
  auto* entry =
      load_entry<gio::ApplicationEntry>(folder, TALUVEX_APPLICATION_MODULE, gio::application_entry_name);
  g_free(folder);
  return entry(application, argc, argv);
}
