// The NSIS installer and the Windows Installer package, run under Wine as the update hand-off
// and a user would run them: started with CreateProcessW and an exact command line, judged by
// the files, the registry and what the installed program recorded of its own start, never by
// an exit status alone.
#include "installations.hpp"

namespace {

using namespace taluvex::essais::installations;

TEST_F(Installers, NsisInstallsRegistersAndUninstallsSilently) {
  run(quoted(nsis_installer) + L" /S");
  expect_installed_in(default_folder);
  EXPECT_TRUE(fs::exists(default_folder / "uninstall.exe"));
  // The Apps list: name, icon, publisher, version, and how to uninstall.
  const std::wstring executable = (default_folder / "taluvex-mac.exe").wstring();
  const std::wstring uninstaller = L"\"" + (default_folder / "uninstall.exe").wstring() + L"\"";
  EXPECT_EQ(registry_value(uninstall_key, L"DisplayName"), (RegistryValue{REG_SZ, L"Taluvex"}));
  EXPECT_EQ(registry_value(uninstall_key, L"DisplayIcon"), (RegistryValue{REG_SZ, executable + L",0"}));
  EXPECT_EQ(registry_value(uninstall_key, L"Publisher"), (RegistryValue{REG_SZ, L"Taluvex"}));
  EXPECT_EQ(registry_value(uninstall_key, L"DisplayVersion"), (RegistryValue{REG_SZ, TALUVEX_VERSION_TEXT}));
  EXPECT_EQ(registry_value(uninstall_key, L"UninstallString"), (RegistryValue{REG_SZ, uninstaller}));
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
