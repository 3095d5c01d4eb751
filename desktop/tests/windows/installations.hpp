// The installers of the build and the Wine prefix's installations: running them with exact
// command lines, the registry, and what the installed stand-in records of its start. Shared by
// the installer scenarios and the update hand-off scenarios.
#pragma once

#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <propsys.h>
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

// The user's own Start menu entry.
inline fs::path start_menu_entry() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &path)))
    throw std::runtime_error("no folder");
  fs::path result(path);
  CoTaskMemFree(path);
  return result / "Taluvex.lnk";
}

// PKEY_AppUserModel_ID.
inline constexpr PROPERTYKEY app_user_model_id_key{
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// What a shortcut file says, read through the system's own link object.
struct Shortcut {
  fs::path target;
  // Absent when the link object offers no property store or the value cannot be read.
  std::optional<std::wstring> app_user_model_id;
};

inline std::optional<Shortcut> read_shortcut(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<Shortcut> read;
  IPersistFile* persisted = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persisted)))) {
    wchar_t target[MAX_PATH] = L"";
    if (SUCCEEDED(persisted->Load(file.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0))) {
      read = Shortcut{target, std::nullopt};
      IPropertyStore* properties = nullptr;
      if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&properties)))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(properties->GetValue(app_user_model_id_key, &value)) && value.vt == VT_LPWSTR &&
            value.pwszVal != nullptr) {
          read->app_user_model_id = value.pwszVal;
        }
        PropVariantClear(&value);
        properties->Release();
      }
    }
    persisted->Release();
  }
  link->Release();
  return read;
}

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

// The Start menu entry starts the installed program. Wine's link object keeps no
// AppUserModelID (its property store answers nothing), so that value is checked only where
// the system keeps it.
inline void expect_start_menu_entry_for(const fs::path& executable) {
  const std::optional<Shortcut> entry = read_shortcut(start_menu_entry());
  ASSERT_TRUE(entry.has_value()) << start_menu_entry();
  EXPECT_TRUE(fs::equivalent(entry->target, executable)) << entry->target;
  if (entry->app_user_model_id) {
    EXPECT_EQ(*entry->app_user_model_id, L"com.taluvex.desktop");
  }
}

inline void expect_installed_in(const fs::path& folder) {
  EXPECT_TRUE(same_content(folder / "taluvex-mac.exe", TALUVEX_PACKED_APPLICATION));
  EXPECT_TRUE(same_content(folder / "WebView2Loader.dll", TALUVEX_PACKED_LOADER));
  expect_scheme_registered_for(folder / "taluvex-mac.exe");
  expect_start_menu_entry_for(folder / "taluvex-mac.exe");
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
  EXPECT_TRUE(wait_until_gone(start_menu_entry(), 20s));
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
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    remove_installations();
    ASSERT_FALSE(fs::exists(default_folder));
    ASSERT_FALSE(registry_key_exists(scheme_key));
    SetEnvironmentVariableW(L"TALUVEX_APPLICATION_RECORD", record().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TALUVEX_APPLICATION_RECORD", nullptr);
    remove_installations();
    CoUninitialize();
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
