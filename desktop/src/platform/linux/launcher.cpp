// The program's entry on Linux. A later launch only hands its command line to the running
// instance, so it is linked against GIO alone; the toolkit, the engine and the rest of the
// application live in a private module that only the first instance loads.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/instance.hpp"

namespace {

[[noreturn]] void start_failure(const std::string& reason) {
  std::fprintf(stderr, "Taluvex n'a pas pu démarrer: %s\n", reason.c_str());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// The module is found from this executable's own place, never from a search path: installed,
// ../lib/<package>/ from the program's folder, and the build tree has the same layout.
std::filesystem::path module_path() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) start_failure("this program's own path cannot be read: " + error.message());
  return program.parent_path() / TALUVEX_APPLICATION_MODULE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace taluvex::platform;
  GApplication* application = gio::new_instance(TALUVEX_IDENTIFIER);
  std::vector<char*> arguments = gio::arguments_for_glib(argc, argv);
  {
    // Until this launch knows it is the first, it may be a later one waiting on a running
    // instance that is stuck: it ends with status 0 once the hand-over's time is up.
    gio::HandOverDeadline deadline;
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
      static_cast<void>(
          g_application_run(application, static_cast<int>(arguments.size() - 1), arguments.data()));
      return EXIT_SUCCESS;
    }
  }

  const std::filesystem::path module = module_path();
  void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  // glibc keeps dlerror's message per thread.
  if (handle == nullptr) start_failure(dlerror());  // NOLINT(concurrency-mt-unsafe)
  auto* entry = reinterpret_cast<gio::ApplicationEntry*>(dlsym(handle, gio::application_entry_name));
  if (entry == nullptr) start_failure(module.string() + " has no entry");
  // The module stays loaded until the process ends: its objects may outlive the entry's return.
  return entry(application, argc, argv);
}
