// Stands for the application in the installers until the window exists: installed as
// taluvex-mac.exe, it writes where it runs from and its arguments, one per line in UTF-8, into
// the file named by TALUVEX_APPLICATION_RECORD, and ends. The file appears whole (written
// beside, then renamed), so a reader never sees half of it.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/text.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t record[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TALUVEX_APPLICATION_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  wchar_t module[MAX_PATH];
  if (GetModuleFileNameW(nullptr, module, MAX_PATH) == 0) return 2;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 2;

  using taluvex::platform::windows::wide_to_utf8_replacing;
  std::string text = wide_to_utf8_replacing(module) + "\n";
  for (int index = 1; index < count; ++index) text += wide_to_utf8_replacing(arguments[index]) + "\n";
  LocalFree(arguments);

  const std::wstring partial = std::wstring(record) + L".part";
  std::ofstream(std::filesystem::path(partial), std::ios::binary) << text;
  return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) != FALSE ? 0 : 2;
}
