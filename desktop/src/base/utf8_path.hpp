// Paths from and to the program's UTF-8 text. A narrow std::string path is read in the system's
// code page on Windows, which mangles every non-ASCII name; these read and write UTF-8 on every
// system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace taluvex {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace taluvex
