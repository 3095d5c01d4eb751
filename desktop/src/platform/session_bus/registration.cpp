#include "platform/session_bus/registration.hpp"

#include <cstdio>
#include <type_traits>

#include "platform/launcher/instance.hpp"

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

// Whether each platform data dictionary among the message's values keeps its startup ids short.
bool startup_ids_within_limits(GVariant* body) {
  const gsize count = g_variant_n_children(body);
  for (gsize index = 0; index < count; ++index) {
    GVariant* value = g_variant_get_child_value(body, index);
    bool within = true;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT) != FALSE) {
      const char* const keys[] = {"desktop-startup-id", "activation-token"};
      for (const char* key : keys) {
        GVariant* id = g_variant_lookup_value(value, key, nullptr);
        if (id == nullptr) continue;
        gsize length = g_variant_get_size(id);
        if (g_variant_is_of_type(id, G_VARIANT_TYPE_STRING) != FALSE) g_variant_get_string(id, &length);
        g_variant_unref(id);
        within = within && length <= largest_startup_id;
      }
    }
    g_variant_unref(value);
    if (!within) return false;
  }
  return true;
}

// Runs on the connection's worker thread, before GIO queues a call for the main loop. A message
// beyond the limits gets an error answer, so its sender ends at once, and goes no further.
GDBusMessage* bound_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                            gpointer path) noexcept {
  if (incoming == FALSE || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), static_cast<const char*>(path)) != 0 ||
      within_limits(message))
    return message;
  GDBusMessage* refusal = g_dbus_message_new_method_error_literal(
      message, "org.freedesktop.DBus.Error.LimitsExceeded", "The command line is too large");
  g_dbus_connection_send_message(connection, refusal, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(refusal);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

bool within_limits(GDBusMessage* message) {
  GVariant* body = g_dbus_message_get_body(message);
  if (body == nullptr) return true;
  if (g_variant_get_size(body) > largest_command_line) return false;
  if (g_strcmp0(g_dbus_message_get_member(message), "CommandLine") == 0 &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(oaaya{sv})")) != FALSE) {
    GVariant* arguments = g_variant_get_child_value(body, 1);
    // The program's name and the "--" before the launch's own arguments.
    const bool few = g_variant_n_children(arguments) <= largest_argument_count + 2;
    g_variant_unref(arguments);
    if (!few) return false;
  }
  return g_variant_is_container(body) == FALSE || startup_ids_within_limits(body);
}

void bound_later_launches(GApplication* registered) {
  GDBusConnection* bus = g_application_get_dbus_connection(registered);
  const char* path = g_application_get_dbus_object_path(registered);
  if (bus == nullptr || path == nullptr) return;
  // For the life of the process, as the connection.
  g_dbus_connection_add_filter(bus, &bound_message, g_strdup(path), &g_free);
}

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
  HandOverDeadline deadline(end);
  // The bus answering first tells a bus that never answers (a start failure: this launch cannot
  // know whether it is the first) from a running instance that does not (a later launch, done).
  // Without a bus at all GIO registers a lone instance.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) deadline.bus_answered();
  GError* error = nullptr;
  const gboolean registered = g_application_register(application, nullptr, &error);
  if (bus != nullptr) g_object_unref(bus);
  if (registered == FALSE) {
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
  bound_later_launches(application);
  return application;
}
