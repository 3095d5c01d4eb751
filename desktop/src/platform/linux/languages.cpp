#include <glib.h>

#include "platform/platform.hpp"

namespace taluvex::platform {

// The desktop's own order: LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as GLib reads them afresh.
std::optional<std::vector<std::string>> preferred_ui_languages() {
  const gchar* const* names = g_get_language_names();
  if (names == nullptr) return std::nullopt;
  std::vector<std::string> languages;
  for (; *names != nullptr; ++names) languages.emplace_back(*names);
  return languages;
}

}  // namespace taluvex::platform
