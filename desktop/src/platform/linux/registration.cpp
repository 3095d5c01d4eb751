#include "platform/linux/registration.hpp"

#include <cstdio>
#include <type_traits>

#include "platform/linux/instance.hpp"

namespace taluvex::platform::gio {
namespace {

void (*parent_add_platform_data)(GApplication*, GVariantBuilder*) = nullptr;

void add_platform_data(GApplication* application, GVariantBuilder* builder) noexcept {
  parent_add_platform_data(application, builder);
  add_startup_ids(builder);
}

// Registered once, GLib's way: a function-local static would need the C++ runtime's guard.
GType instance_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type) != FALSE) {
    const GType registered = g_type_register_static_simple(
        G_TYPE_APPLICATION, "TaluvexInstance", sizeof(GApplicationClass),
        [](gpointer klass, gpointer) noexcept {
          auto* application_class = static_cast<GApplicationClass*>(klass);
          parent_add_platform_data =
              static_cast<GApplicationClass*>(g_type_class_peek_parent(klass))->add_platform_data;
          application_class->add_platform_data = add_platform_data;
        },
        sizeof(GApplication), nullptr, static_cast<GTypeFlags>(0));
    g_once_init_leave(&type, registered);
  }
  return static_cast<GType>(type);
}

}  // namespace

GApplication* new_instance(const char* identifier) {
  return static_cast<GApplication*>(g_object_new(instance_type(), "application-id", identifier, "flags",
                                                 G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
}

}  // namespace taluvex::platform::gio

extern "C" [[gnu::visibility("default")]] GApplication* taluvex_register_instance(const char* identifier,
                                                                                  int count, char** values,
                                                                                  gint64 end) {
  using namespace taluvex::platform::gio;
  static_assert(std::is_same_v<decltype(taluvex_register_instance), RegistrationEntry>);
  GApplication* application = new_instance(identifier);
  const HandOverDeadline deadline(end);
  GError* error = nullptr;
  if (g_application_register(application, nullptr, &error) == FALSE) {
    // Without a session bus GIO registers a lone instance, so this is a hand-over that failed,
    // most often because the running instance ended during it: a later launch ends with 0.
    std::fprintf(stderr, "Taluvex: %s\n", error != nullptr ? error->message : "registration failed");
    g_clear_error(&error);
    return nullptr;
  }
  if (g_application_get_is_remote(application) != FALSE) {
    // A later launch ends with 0 however its hand-over went, even when the running instance
    // ended during it.
    static_cast<void>(g_application_run(application, count, values));
    return nullptr;
  }
  return application;
}
