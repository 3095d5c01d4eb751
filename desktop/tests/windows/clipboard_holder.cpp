// Holds the clipboard open, as another program may, from the moment it writes READY until
// STOP exists (at most 30 s).
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  // Opened for a window of its own, as programs do.
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr || OpenClipboard(window) == FALSE) return 1;
  std::ofstream(argv[1]) << "ready";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(argv[2]) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CloseClipboard();
  DestroyWindow(window);
  return 0;
}
