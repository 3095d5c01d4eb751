// Stands for the browser and the mail program of the scenarios' Wine prefix, registered for
// https, http and mailto: appends "KIND ADDRESS" to the file TALUVEX_URL_RECORD names. Started
// without that variable (by another test of the prefix), it hands the address to Wine's own
// browser program, as the prefix would without it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.pop_back();
  return converted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  wchar_t record[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TALUVEX_URL_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    std::wstring command = L"winebrowser.exe \"" + std::wstring(argv[2]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) == FALSE)
      return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
  }
  FILE* file = _wfopen(record, L"ab");
  if (file == nullptr) return 1;
  const std::string line = utf8(argv[1]) + " " + utf8(argv[2]) + "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 0;
}
