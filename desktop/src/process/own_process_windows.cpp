/*
 * Reports where the running executable lies and which arguments it was launched with, on Windows,
 * taking the path from the system and the arguments from the stored launch.
 */
#include <windows.h>

#include <string>

#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"
#include "process/detached.hpp"

namespace taluvex::process {

std::optional<std::filesystem::path> own_executable() {
  // Paths longer than MAX_PATH exist; the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A length equal to the buffer size means the name was cut, so only a shorter one is accepted.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Doubling from 260 passes this limit at 33280, the last size tried.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments = platform::windows::this_launch().arguments;
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace taluvex::process
