/*
 * Turns what GIO holds about a later launch into C++ strings, copied before GLib's memory is
 * released.
 */
#include "platform/session_bus/later_launches.hpp"

#include <memory>
#include <string_view>

namespace taluvex::platform::gio {

std::vector<std::string> received_arguments(GApplicationCommandLine* command_line) {
  gint count = 0;
  gchar** raw = g_application_command_line_get_arguments(command_line, &count);
  const std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(raw, &g_strfreev);
  std::vector<std::string> arguments;
  for (gint index = 0; index < count; ++index) {
    // Only position 1, just after the program's name, is dropped: {"app", "--", "a", "--"} gives
    // {"app", "a", "--"}.
    if (index == 1 && std::string_view(raw[index]) == "--") continue;
    arguments.emplace_back(raw[index]);
  }
  return arguments;
}

std::string startup_id(GApplicationCommandLine* command_line, const char* key) {
  GVariant* data = g_application_command_line_get_platform_data(command_line);
  if (data == nullptr) return {};
  const std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(data, &g_variant_unref);
  const char* value = nullptr;
  // "&s" lends a pointer into `data`, so the returned string is built before `owned` releases it.
  // An entry of another type counts as absent.
  if (g_variant_lookup(data, key, "&s", &value) == FALSE || value == nullptr) return {};
  return value;
}

}  // namespace taluvex::platform::gio
