// Windows processes started and awaited by the tests.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace taluvex::essais {

struct Ended {
  DWORD code = 0;
  std::chrono::milliseconds took{0};
};

// A started program; killed at the end of the object if still running.
class Process {
 public:
  Process(std::wstring command_line, const std::optional<std::filesystem::path>& folder = std::nullopt) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = std::chrono::steady_clock::now();
    // Wine under a busy prefix has answered ERROR_INTERNAL_ERROR, now and then, for an installer
    // that starts on the next try: that one error is tried again, a few times.
    bool created = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
      created = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder ? folder->c_str() : nullptr, &startup, &info_) != FALSE;
      error = created ? 0 : GetLastError();
      if (error != ERROR_INTERNAL_ERROR) break;
    }
    if (!created) {
      // Which program, and the system's reason: a failure seen once in a whole run must say why.
      throw std::runtime_error("CreateProcessW failed with error " + std::to_string(error) + " for " +
                               std::filesystem::path(command_line).string());
    }
    CloseHandle(info_.hThread);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hProcess);
  }

  // Absent when still running after `longest`.
  std::optional<Ended> wait(std::chrono::milliseconds longest) {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(longest.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    Ended ended;
    GetExitCodeProcess(info_.hProcess, &ended.code);
    ended.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    return ended;
  }

 private:
  PROCESS_INFORMATION info_{};
  std::chrono::steady_clock::time_point started_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds longest) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A fresh folder under the temporary folder, removed at the end.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("taluvex-" + name + "-" + std::to_string(GetCurrentProcessId()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace taluvex::essais
