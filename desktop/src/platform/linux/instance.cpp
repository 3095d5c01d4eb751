#include "platform/linux/instance.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace taluvex::platform::gio {
namespace {

constexpr std::chrono::milliseconds hand_over_time =
    40 * std::chrono::milliseconds(25) + std::chrono::seconds(10);

void (*parent_add_platform_data)(GApplication*, GVariantBuilder*) = nullptr;

// The ids a desktop launcher gives a program it starts, as the toolkit's own application class
// would send them, read from the environment: this launch has no display of its own.
void add_startup_id(GApplication* application, GVariantBuilder* builder) noexcept {
  parent_add_platform_data(application, builder);
  for (const auto& [variable, key] : {std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                      std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}}) {
    const char* value = g_getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr) != FALSE)
      g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value));
  }
}

GType instance_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_APPLICATION, "TaluvexInstance", sizeof(GApplicationClass),
      [](gpointer klass, gpointer) noexcept {
        auto* application_class = static_cast<GApplicationClass*>(klass);
        parent_add_platform_data =
            static_cast<GApplicationClass*>(g_type_class_peek_parent(klass))->add_platform_data;
        application_class->add_platform_data = add_startup_id;
      },
      sizeof(GApplication), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

GApplication* new_instance(const std::string& identifier) {
  return static_cast<GApplication*>(g_object_new(instance_type(), "application-id", identifier.c_str(),
                                                 "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
}

std::vector<char*> arguments_for_glib(int argc, char** argv) {
  static char program_name[] = "taluvex-mac";
  static char end_of_options[] = "--";
  std::vector<char*> arguments;
  arguments.push_back(argc > 0 ? argv[0] : program_name);
  arguments.push_back(end_of_options);
  for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
  arguments.push_back(nullptr);
  return arguments;
}

std::vector<std::string> received_arguments(GApplicationCommandLine* command_line) {
  gint count = 0;
  gchar** raw = g_application_command_line_get_arguments(command_line, &count);
  const std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(raw, &g_strfreev);
  std::vector<std::string> arguments;
  for (gint index = 0; index < count; ++index) {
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
  if (g_variant_lookup(data, key, "&s", &value) == FALSE || value == nullptr) return {};
  return value;
}

HandOverDeadline::HandOverDeadline()
    : watcher_([this] {
        std::unique_lock lock(mutex_);
        if (released_.wait_for(lock, hand_over_time, [this] { return done_; })) return;
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
      }) {}

HandOverDeadline::~HandOverDeadline() {
  release();
}

void HandOverDeadline::release() noexcept {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  released_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace taluvex::platform::gio
