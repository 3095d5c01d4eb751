// The NSIS installer and the Windows Installer package, run under Wine as the update hand-off
// and a user would run them: started with CreateProcessW and an exact command line, judged by
// the files, the registry and what the installed program recorded of its own start, never by
// an exit status alone.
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taluvex::essais::Process;
using taluvex::essais::read_file;
using taluvex::essais::TemporaryFolder;
using taluvex::essais::wait_for_file;

const fs::path nsis_installer = TALUVEX_NSIS_INSTALLER;
const fs::path msi_installer = TALUVEX_MSI_INSTALLER;
const wchar_t* const scheme_key = L"Software\\Classes\\taluvex";
const wchar_t* const uninstall_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.taluvex.desktop";

fs::path local_application_data() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)))
    throw std::runtime_error("no folder");
  fs::path result(path);
  CoTaskMemFree(path);
  return result;
}

const fs::path default_folder = local_application_data() / "Programs" / "Taluvex";

fs::path msiexec() {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  return fs::path(system) / "msiexec.exe";
}

// Runs a program to its end; the exit status is only reported, the tests look at the effects.
void run(const std::wstring& command_line) {
  Process process(command_line);
  const auto ended = process.wait(120s);
  ASSERT_TRUE(ended.has_value()) << "still running: "
                                 << taluvex::platform::windows::wide_to_utf8_replacing(command_line);
}

std::wstring quoted(const fs::path& path) {
  return L"\"" + path.wstring() + L"\"";
}

struct RegistryValue {
  DWORD type = 0;
  std::wstring data;
  bool operator==(const RegistryValue&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RegistryValue& value) {
  return out << "type " << value.type << " \""
             << taluvex::platform::windows::wide_to_utf8_replacing(value.data) << "\"";
}

std::optional<RegistryValue> registry_value(const std::wstring& key, const wchar_t* name) {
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

bool registry_key_exists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// The registration of the taluvex scheme, exactly as Windows needs it to start the program with
// the link as its one argument.
void expect_scheme_registered_for(const fs::path& executable) {
  const std::wstring key = scheme_key;
  EXPECT_EQ(registry_value(key, nullptr), (RegistryValue{REG_SZ, L"URL:com.taluvex.desktop protocol"}));
  EXPECT_EQ(registry_value(key, L"URL Protocol"), (RegistryValue{REG_SZ, L""}));
  EXPECT_EQ(registry_value(key + L"\\DefaultIcon", nullptr),
            (RegistryValue{REG_SZ, executable.wstring() + L",0"}));
  EXPECT_EQ(registry_value(key + L"\\shell\\open\\command", nullptr),
            (RegistryValue{REG_SZ, L"\"" + executable.wstring() + L"\" \"%1\""}));
}

bool same_content(const fs::path& left, const fs::path& right) {
  const std::string content = read_file(left);
  return !content.empty() && content == read_file(right);
}

void expect_installed_in(const fs::path& folder) {
  EXPECT_TRUE(same_content(folder / "taluvex-mac.exe", TALUVEX_PACKED_APPLICATION));
  EXPECT_TRUE(same_content(folder / "WebView2Loader.dll", TALUVEX_PACKED_LOADER));
  expect_scheme_registered_for(folder / "taluvex-mac.exe");
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds longest) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

bool wait_until_gone(const fs::path& path, std::chrono::milliseconds longest) {
  return eventually([&] { return !fs::exists(path); }, longest);
}

void expect_uninstalled_from(const fs::path& folder) {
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

Start read_start(const fs::path& record) {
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

TEST_F(Installers, NsisInstallsRegistersAndUninstallsSilently) {
  run(quoted(nsis_installer) + L" /S");
  expect_installed_in(default_folder);
  EXPECT_TRUE(fs::exists(default_folder / "uninstall.exe"));
  EXPECT_EQ(registry_value(uninstall_key, L"InstallLocation"),
            (RegistryValue{REG_SZ, default_folder.wstring()}));
  expect_not_started();

  run(quoted(default_folder / "uninstall.exe") + L" /S");
  expect_uninstalled_from(default_folder);
}

TEST_F(Installers, MsiInstallsRegistersAndUninstallsSilently) {
  run(quoted(msiexec()) + L" /i " + quoted(msi_installer) + L" /qn");
  expect_installed_in(default_folder);
  expect_not_started();

  run(quoted(msiexec()) + L" /x " + quoted(msi_installer) + L" /qn");
  expect_uninstalled_from(default_folder);
}

TEST_F(Installers, NsisInstallsIntoTheFolderGivenAndUpdatesThere) {
  run(quoted(nsis_installer) + L" /S /D=" + elsewhere().wstring());
  expect_installed_in(elsewhere());
  EXPECT_FALSE(fs::exists(default_folder));

  // An update finds the installed copy by itself.
  run(quoted(nsis_installer) + L" /P /UPDATE /R /ARGS");
  const Start start = wait_for_start();
  EXPECT_EQ(start.executable, elsewhere() / "taluvex-mac.exe");
  EXPECT_FALSE(fs::exists(default_folder));

  run(quoted(elsewhere() / "uninstall.exe") + L" /S");
  expect_uninstalled_from(elsewhere());
}

// The update hand-off's own command lines: the application's arguments come back exactly.
struct Restart {
  const char* name;
  std::wstring installer_arguments;
  std::vector<std::string> program_arguments;
};

void PrintTo(const Restart& restart, std::ostream* out) {
  *out << restart.name;
}

std::string restart_name(const ::testing::TestParamInfo<Restart>& case_info) {
  return case_info.param.name;
}

class NsisUpdate : public Installers, public ::testing::WithParamInterface<Restart> {};

TEST_P(NsisUpdate, ReplacesTheInstalledCopyAndStartsItAgainWithTheArguments) {
  run(quoted(nsis_installer) + L" /S");
  ASSERT_TRUE(fs::exists(default_folder / "WebView2Loader.dll"));
  // A damaged installed file shows whether the update really wrote the new ones.
  std::ofstream(default_folder / "WebView2Loader.dll", std::ios::binary | std::ios::trunc) << "ancien";

  run(quoted(nsis_installer) + L" " + GetParam().installer_arguments);
  const Start start = wait_for_start();
  EXPECT_EQ(start.executable, default_folder / "taluvex-mac.exe");
  EXPECT_EQ(start.arguments, GetParam().program_arguments);
  expect_installed_in(default_folder);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, NsisUpdate,
    ::testing::Values(
        Restart{"NoArguments", L"/P /UPDATE /R /ARGS", {}},
        Restart{"Link",
                L"/P /UPDATE /R /ARGS \"taluvex://auth/callback?code=abc\"",
                {"taluvex://auth/callback?code=abc"}},
        Restart{"Silent", L"/S /UPDATE /R /ARGS \"taluvex://x\"", {"taluvex://x"}},
        // Words after /ARGS that look like the installer's own options belong to the program.
        Restart{"OptionsAfterArgs", L"/P /UPDATE /R /ARGS \"/S\" \"/R\" --zoom=2", {"/S", "/R", "--zoom=2"}},
        Restart{"Quoting",
                L"/P /UPDATE /R /ARGS \"deux mots\" \"\" \"gu\\\"illemet\" \"fin\\\\\" c:\\dossier\\ é",
                {"deux mots", "", "gu\"illemet", "fin\\", "c:\\dossier\\", "é"}}),
    restart_name);

TEST_F(Installers, NsisUpdateWithoutRestartStartsNothing) {
  run(quoted(nsis_installer) + L" /S /UPDATE");
  expect_installed_in(default_folder);
  expect_not_started();
}

// Links go to the copy installed last; removing an older copy elsewhere must not take them away.
TEST_F(Installers, NsisUninstallKeepsTheSchemeOfAnotherInstallation) {
  run(quoted(nsis_installer) + L" /S /D=" + elsewhere().wstring());
  run(quoted(msiexec()) + L" /i " + quoted(msi_installer) + L" /qn");
  expect_installed_in(default_folder);

  run(quoted(elsewhere() / "uninstall.exe") + L" /S");
  ASSERT_TRUE(wait_until_gone(elsewhere(), 20s));
  ASSERT_TRUE(eventually([] { return !registry_key_exists(uninstall_key); }, 20s));
  expect_scheme_registered_for(default_folder / "taluvex-mac.exe");

  run(quoted(msiexec()) + L" /x " + quoted(msi_installer) + L" /qn");
  expect_uninstalled_from(default_folder);
}

class MsiUpdate : public Installers, public ::testing::WithParamInterface<Restart> {};

TEST_P(MsiUpdate, StartsTheInstalledProgramWithTheArguments) {
  run(quoted(msiexec()) + L" /i " + quoted(msi_installer) + L" " + GetParam().installer_arguments);
  const Start start = wait_for_start();
  EXPECT_EQ(start.executable, default_folder / "taluvex-mac.exe");
  EXPECT_EQ(start.arguments, GetParam().program_arguments);
  expect_installed_in(default_folder);
}

// Wine's msiexec drops doubled quotes inside a property value (Windows keeps one of each pair),
// so arguments that need quotes cannot be checked here.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, MsiUpdate,
    ::testing::Values(
        Restart{"NoArguments", L"/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"", {}},
        Restart{
            "Link",
            L"/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"taluvex://auth/callback?code=abc\"",
            {"taluvex://auth/callback?code=abc"}},
        Restart{"Quiet", L"/qn AUTOLAUNCHAPP=1 LAUNCHAPPARGS=\"--un taluvex://x\"", {"--un", "taluvex://x"}}),
    restart_name);

}  // namespace
