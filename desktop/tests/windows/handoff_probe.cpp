// Stands for an installer in the update hand-off tests: records what it finds of the program
// that started it. Into the file named by TALUVEX_APPLICATION_RECORD, one line each: when the
// system made this process (FILETIME units, as the system's clock gave them: the program's clean-
// up says when it ended on the same clock), whether the single-instance guard named after
// TALUVEX_TEST_IDENTIFIER is still taken, whether its hand-over window and the program's main
// window (of the shell's class, titled TALUVEX_TEST_WINDOW_TITLE, else the identifier) are still
// there, then the arguments it was given. The file appears whole (written beside, then renamed).
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"

int main() {
  using namespace taluvex::platform::windows;
  const char* identifier = std::getenv("TALUVEX_TEST_IDENTIFIER");
  wchar_t record[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TALUVEX_APPLICATION_RECORD", record, MAX_PATH);
  if (identifier == nullptr || length == 0 || length >= MAX_PATH) return 2;
  const InstanceNames names = InstanceNames::of(identifier);

  HANDLE mutex = CreateMutexW(nullptr, FALSE, names.mutex.c_str());
  const bool guard_taken = mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex != nullptr) CloseHandle(mutex);
  const bool hand_over_window =
      FindWindowW(names.window_class.c_str(), names.window_title.c_str()) != nullptr;
  const char* title = std::getenv("TALUVEX_TEST_WINDOW_TITLE");
  const bool main_window =
      FindWindowW(L"TaluvexWindow", utf8_to_wide(title != nullptr ? title : identifier).c_str()) != nullptr;

  FILETIME created{}, ended{}, kernel{}, user{};
  if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user) == FALSE) return 2;
  const auto made = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;

  std::string text = std::to_string(made) + "\n" + std::string(guard_taken ? "guard taken" : "guard free") +
                     "\n" + (hand_over_window ? "hand-over window there" : "hand-over window gone") + "\n" +
                     (main_window ? "main window there" : "main window gone") + "\n";
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 2;
  for (int index = 1; index < count; ++index) text += wide_to_utf8_replacing(arguments[index]) + "\n";
  LocalFree(arguments);

  const std::filesystem::path final_path(record);
  std::filesystem::path partial = final_path;
  partial += L".part";
  std::ofstream(partial, std::ios::binary) << text;
  return MoveFileExW(partial.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE ? 0 : 2;
}
