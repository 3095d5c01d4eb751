#include <windows.h>

#include "platform/platform.hpp"
#include "platform/windows/text.hpp"

namespace taluvex::platform {

// The user's list as Windows keeps it, asked afresh each time: a change of setting shows in
// the next menu or dialog.
std::optional<std::vector<std::string>> preferred_ui_languages() {
  ULONG count = 0;
  ULONG size = 0;
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) == FALSE || size == 0) {
    return std::nullopt;
  }
  std::wstring buffer(size, L'\0');
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size) == FALSE) {
    return std::nullopt;
  }
  buffer.resize(std::min<std::size_t>(size, buffer.size()));
  std::vector<std::string> languages;
  std::size_t start = 0;
  while (start < buffer.size()) {
    std::size_t end = buffer.find(L'\0', start);
    if (end == std::wstring::npos) end = buffer.size();
    if (end > start) {
      if (auto name = windows::wide_to_utf8(std::wstring_view(buffer).substr(start, end - start))) {
        languages.push_back(*std::move(name));
      }
    }
    start = end + 1;
  }
  return languages;
}

}  // namespace taluvex::platform
