// Stands for an installer in the tests: writes its command line, as UTF-16 text turned into
// UTF-8, into the file named by TALUVEX_COMMAND_LINE_RECORD.
#include <windows.h>

#include <fstream>

#include "platform/windows/text.hpp"

int main() {
  wchar_t record[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TALUVEX_COMMAND_LINE_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  std::ofstream(record, std::ios::binary)
      << taluvex::platform::windows::wide_to_utf8_replacing(GetCommandLineW());
  return 0;
}
