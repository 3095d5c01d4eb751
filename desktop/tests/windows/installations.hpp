// The installers of the build and the Wine prefix's installations: running them with exact
// command lines, the registry, and what the installed stand-in records of its start. Shared by
// the installer scenarios and the update hand-off scenarios.
#pragma once

#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/text.hpp"
#include "processes.hpp"

namespace taluvex::essais::installations {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taluvex::essais::Process;
using taluvex::essais::read_file;
using taluvex::essais::TemporaryFolder;
using taluvex::essais::wait_for_file;

inline const fs::path nsis_installer = TALUVEX_NSIS_INSTALLER;
inline const fs::path msi_installer = TALUVEX_MSI_INSTALLER;
inline const wchar_t* const scheme_key = L"Software\\Classes\\taluvex";
inline const wchar_t* const uninstall_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.taluvex.desktop";

inline fs::path local_application_data() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)))
    throw std::runtime_error("no folder");
  fs::path result(path);
  CoTaskMemFree(path);
  return result;
}

inline const fs::path default_folder = local_application_data() / "Programs" / "Taluvex";

inline fs::path msiexec() {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  return fs::path(system) / "msiexec.exe";
}

// Runs a program to its end; the exit status is only reported, the tests look at the effects.
inline void run(const std::wstring& command_line) {
  Process process(command_line);
  const auto ended = process.wait(120s);
  ASSERT_TRUE(ended.has_value()) << "still running: "
                                 << taluvex::platform::windows::wide_to_utf8_replacing(command_line);
}

inline std::wstring quoted(const fs::path& path) {
  return L"\"" + path.wstring() + L"\"";
}

struct RegistryValue {
  DWORD type = 0;
  std::wstring data;
  bool operator==(const RegistryValue&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RegistryValue& value) {
  return out << "type " << value.type << " \""
             << taluvex::platform::windows::wide_to_utf8_replacing(value.data) << "\"";
}

inline std::optional<RegistryValue> registry_value(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring data(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return RegistryValue{type, data};
}

inline bool registry_key_exists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// The registration of the taluvex scheme, exactly as Windows needs it to start the program with
// the link as its one argument.
inline void expect_scheme_registered_for(const fs::path& executable) {
  const std::wstring key = scheme_key;
  EXPECT_EQ(registry_value(key, nullptr), (RegistryValue{REG_SZ, L"URL:com.taluvex.desktop protocol"}));
  EXPECT_EQ(registry_value(key, L"URL Protocol"), (RegistryValue{REG_SZ, L""}));
  EXPECT_EQ(registry_value(key + L"\\DefaultIcon", nullptr),
            (RegistryValue{REG_SZ, executable.wstring() + L",0"}));
  EXPECT_EQ(registry_value(key + L"\\shell\\open\\command", nullptr),
            (RegistryValue{REG_SZ, L"\"" + executable.wstring() + L"\" \"%1\""}));
}

inline bool same_content(const fs::path& left, const fs::path& right) {
  const std::string content = read_file(left);
  return !content.empty() && content == read_file(right);
}

inline void expect_installed_in(const fs::path& folder) {
  EXPECT_TRUE(same_content(folder / "taluvex-mac.exe", TALUVEX_PACKED_APPLICATION));
  EXPECT_TRUE(same_content(folder / "WebView2Loader.dll", TALUVEX_PACKED_LOADER));
  expect_scheme_registered_for(folder / "taluvex-mac.exe");
}

template <typename Condition>
inline bool eventually(Condition condition, std::chrono::milliseconds longest) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

inline bool wait_until_gone(const fs::path& path, std::chrono::milliseconds longest) {
  return eventually([&] { return !fs::exists(path); }, longest);
}

inline void expect_uninstalled_from(const fs::path& folder) {
  // The NSIS uninstaller runs on from a copy of itself: its first process ends at once.
  EXPECT_TRUE(wait_until_gone(folder, 20s)) << folder;
  EXPECT_TRUE(eventually([] { return !registry_key_exists(scheme_key); }, 20s));
  EXPECT_TRUE(eventually([] { return !registry_key_exists(uninstall_key); }, 20s));
}

// What the installed stand-in recorded of its start: the path it ran from, then its arguments.
struct Start {
  fs::path executable;
  std::vector<std::string> arguments;
};

inline Start read_start(const fs::path& record) {
  std::istringstream lines(read_file(record));
  Start start;
  std::string line;
  std::getline(lines, line);
  start.executable = taluvex::platform::windows::utf8_to_wide(line);
  while (std::getline(lines, line)) start.arguments.push_back(line);
  return start;
}

// Each scenario starts with nothing installed and leaves nothing behind; the installed program
// records its starts into a file of the scenario.
class Installers : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_installations();
    ASSERT_FALSE(fs::exists(default_folder));
    ASSERT_FALSE(registry_key_exists(scheme_key));
    SetEnvironmentVariableW(L"TALUVEX_APPLICATION_RECORD", record().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TALUVEX_APPLICATION_RECORD", nullptr);
    remove_installations();
  }

  static void remove_installations() {
    run(quoted(msiexec()) + L" /x " + quoted(msi_installer) + L" /qn");
    for (const fs::path& folder : {default_folder, elsewhere()}) {
      if (fs::exists(folder / "uninstall.exe")) {
        run(quoted(folder / "uninstall.exe") + L" /S");
        wait_until_gone(folder / "uninstall.exe", 20s);
        eventually([] { return !registry_key_exists(uninstall_key); }, 20s);
      }
    }
  }

  static fs::path elsewhere() { return local_application_data() / "Ailleurs avec espace"; }
  fs::path record() const { return folder_.path() / "start.txt"; }

  Start wait_for_start() {
    EXPECT_TRUE(wait_for_file(record(), 20s)) << "the installed program was not started";
    return read_start(record());
  }

  // Nothing started: the installer has ended, and a start it made would be recorded by now.
  void expect_not_started() {
    Sleep(1500);
    EXPECT_FALSE(fs::exists(record()));
  }

 private:
  TemporaryFolder folder_{"installers"};
};

}  // namespace taluvex::essais::installations
