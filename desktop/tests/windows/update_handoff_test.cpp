// The update hand-off end to end under Wine: the application's update task (update_driver.exe,
// started with the application's own arguments) reads the feed from the local HTTPS test
// server, downloads the signed installer over WinHTTP, checks its minisign signature, saves it
// in the temporary folder and hands it to the system with the update's command line; the
// installer installs and starts the program again with those arguments.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "installations.hpp"

namespace {

using namespace taluvex::essais::installations;
using json = nlohmann::json;

// The server's folder as Wine shows it; the signed packages, also as the server names them.
const fs::path server = TALUVEX_HTTPS_FOLDER;
const fs::path signed_packages = TALUVEX_SIGNED_PACKAGES;
const std::string signed_packages_on_server = TALUVEX_SIGNED_PACKAGES_ON_SERVER;

std::string base64_of(const std::string& file) {
  return read_file(signed_packages / (file + ".b64"));
}

class UpdateHandOff : public Installers {
 protected:
  void SetUp() override {
    Installers::SetUp();
    port = std::stoi(read_file(server / "port"));
    std::ofstream(server / "journal", std::ios::trunc).flush();
  }

  std::string address(const std::string& path) const {
    return "https://localhost:" + std::to_string(port) + path;
  }

  // The feed offers 0.4.0 for `platform` at /package, which serves `package`.
  void serve(const std::string& platform, const std::string& package, const std::string& signature) const {
    const json feed = {
        {"version", "0.4.0"},
        {"platforms", {{platform, {{"url", address("/package")}, {"signature", base64_of(signature)}}}}}};
    const json routes = {{"/mises-a-jour.json", {{"body", feed.dump()}}},
                         {"/package", {{"body_file", signed_packages_on_server + "/" + package}}}};
    std::ofstream(server / "routes.json", std::ios::trunc) << routes.dump();
  }

  // Runs the application's update with `arguments` after the program's path; its exit status.
  DWORD update(const std::wstring& arguments) {
    SetEnvironmentVariableW(L"TMP", temporary.path().c_str());
    SetEnvironmentVariableW(L"TEMP", temporary.path().c_str());
    SetEnvironmentVariableW(L"TALUVEX_TEST_FEED",
                            taluvex::platform::windows::utf8_to_wide(address("/mises-a-jour.json")).c_str());
    SetEnvironmentVariableW(L"TALUVEX_TEST_UPDATE_KEY",
                            taluvex::platform::windows::utf8_to_wide(base64_of("key.pub")).c_str());
    SetEnvironmentVariableW(L"TALUVEX_TEST_CERTIFICATE", (server / "certificate.pem").c_str());
    SetEnvironmentVariableW(L"TALUVEX_TEST_IDENTIFIER", identifier);
    SetEnvironmentVariableW(L"TALUVEX_CLEAN_UP_RECORD", clean_up_record().c_str());
    Process driver(quoted(TALUVEX_UPDATE_DRIVER) + L" " + arguments);
    const auto ended = driver.wait(120s);
    for (const wchar_t* name :
         {L"TMP", L"TEMP", L"TALUVEX_TEST_FEED", L"TALUVEX_TEST_UPDATE_KEY", L"TALUVEX_TEST_CERTIFICATE",
          L"TALUVEX_TEST_IDENTIFIER", L"TALUVEX_CLEAN_UP_RECORD"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    EXPECT_TRUE(ended.has_value()) << "the update task did not end";
    return ended ? ended->code : 99;
  }

  // What the update saved under the temporary folder, by name relative to it.
  std::vector<std::string> saved() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(temporary.path())) {
      names.push_back(taluvex::platform::windows::wide_to_utf8_replacing(
          fs::relative(entry.path(), temporary.path()).generic_wstring()));
    }
    return names;
  }

  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    std::istringstream lines(read_file(server / "journal"));
    for (std::string line; std::getline(lines, line);) {
      const json request = json::parse(line);
      paths.push_back(request["path"].get<std::string>() + " " +
                      request["headers"].value("Accept", std::string("(no Accept)")));
    }
    return paths;
  }

  fs::path clean_up_record() const { return temporary.path().parent_path() / "taluvex-clean-up.txt"; }

  // The application's single-instance guard and main window title, of these tests' own.
  static constexpr const wchar_t* identifier = L"com.taluvex.test-update";
  int port = 0;
  TemporaryFolder temporary{"update-temporary"};
};

// The names with each private folder ("Taluvex-0.4.0-updater-" and six characters) written
// "<folder>", sorted.
std::vector<std::string> with_folders_named(std::vector<std::string> names) {
  const std::string prefix = "Taluvex-0.4.0-updater-";
  for (std::string& name : names) {
    for (std::size_t at = name.find(prefix); at != std::string::npos; at = name.find(prefix, at)) {
      const std::size_t end = at + prefix.size() + 6;
      if (end > name.size() || (end < name.size() && name[end] != '/')) break;
      name.replace(at, end - at, "<folder>");
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Delivery {
  const char* name;
  std::string platform, package;
  std::wstring arguments;
  std::vector<std::string> restarted_with;
  std::vector<std::string> saved;  // as with_folders_named writes them
};

class SignedUpdate : public UpdateHandOff, public ::testing::WithParamInterface<Delivery> {};

TEST_P(SignedUpdate, InstallsAndStartsTheProgramAgainWithItsArguments) {
  const Delivery& delivery = GetParam();
  serve(delivery.platform, delivery.package, delivery.package + ".minisig");
  EXPECT_EQ(update(delivery.arguments), 0u);

  const Start start = wait_for_start();
  EXPECT_EQ(start.executable, default_folder / "taluvex-mac.exe");
  EXPECT_EQ(start.arguments, delivery.restarted_with);
  expect_installed_in(default_folder);
  EXPECT_EQ(with_folders_named(saved()), delivery.saved);
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/mises-a-jour.json application/json",
                                                         "/package application/octet-stream"}));
}

// This build is delivered by NSIS: a feed offering only the generic key's package is used too.
// (Wine's msiexec drops the doubled quotes that would keep a spaced argument whole.)
INSTANTIATE_TEST_SUITE_P(
    UpdateHandOff, SignedUpdate,
    ::testing::Values(Delivery{"Nsis",
                               "windows-x86_64-nsis",
                               "setup.exe",
                               L"taluvex://auth/callback?code=abc \"deux mots\"",
                               {"taluvex://auth/callback?code=abc", "deux mots"},
                               {"<folder>", "<folder>/Taluvex-0.4.0-installer.exe"}},
                      Delivery{"WindowsInstaller",
                               "windows-x86_64",
                               "setup.msi",
                               L"taluvex://auth/callback?code=abc --zoom=2",
                               {"taluvex://auth/callback?code=abc", "--zoom=2"},
                               {"<folder>", "<folder>/Taluvex-0.4.0-installer.msi"}},
                      // Extracted from the download it checked, beside it.
                      Delivery{"ZipArchive",
                               "windows-x86_64-nsis",
                               "setup.zip",
                               L"taluvex://auth/callback?code=zip",
                               {"taluvex://auth/callback?code=zip"},
                               {"<folder>", "<folder>/<folder>", "<folder>/<folder>/setup.exe",
                                "<folder>/Taluvex-0.4.0-installer.download"}}),
    [](const ::testing::TestParamInfo<Delivery>& one) { return std::string(one.param.name); });

// The installer replaces the program and starts it again: when it starts, the program has let
// go of its window and its single-instance guard (else the program started again would only hand
// its command line to the one ending), and the process then ends at once with status 0, from the
// update task, without waiting for its event loop.
TEST_F(UpdateHandOff, InstallerStartsAfterTheExitCleanUpAndTheProcessEndsAtOnce) {
  fs::remove(clean_up_record());
  serve("windows-x86_64-nsis", "probe.exe", "probe.exe.minisig");
  EXPECT_EQ(update(L""), 0u);
  ASSERT_TRUE(wait_for_file(record(), 20s)) << "the installer was not started";
  std::istringstream found(read_file(record()));
  unsigned long long installer_made = 0;
  found >> installer_made;
  const std::string state(std::istreambuf_iterator<char>(found), {});
  // The clean-up had ended, on the system's clock, before the system made the installer's process.
  const std::string clean_up = read_file(clean_up_record());
  ASSERT_FALSE(clean_up.empty()) << "no exit clean-up";
  EXPECT_LT(std::stoull(clean_up), installer_made);
  EXPECT_EQ(state, "\nguard free\nhand-over window gone\nmain window gone\n/P\n/UPDATE\n/R\n/ARGS\n");
  fs::remove(clean_up_record());
}

// What the publisher's tool made of this build's two installers is taken as it is: the
// signatures and their trusted comments, the platform keys, the version. Only the feed's
// addresses change, from where the bundle says it will be served to this test's server.
TEST_F(UpdateHandOff, ReleaseBundleOfTheseInstallersIsInstalled) {
  const fs::path bundle = signed_packages / "bundle";
  std::string feed = read_file(bundle / "mises-a-jour.json");
  const std::string served_at = "https://bundle.invalid/paquets/";
  ASSERT_NE(feed.find(served_at), std::string::npos) << feed;
  for (auto at = feed.find(served_at); at != std::string::npos; at = feed.find(served_at)) {
    feed.replace(at, served_at.size(), address("/paquets/"));
  }
  json routes = {{"/mises-a-jour.json", {{"body", feed}}}};
  for (const auto& entry : fs::directory_iterator(bundle)) {
    const std::string name = entry.path().filename().string();
    routes["/paquets/" + name] = {{"body_file", signed_packages_on_server + "/bundle/" + name}};
  }
  std::ofstream(server / "routes.json", std::ios::trunc) << routes.dump();

  SetEnvironmentVariableW(L"TALUVEX_TEST_CURRENT_VERSION", TALUVEX_PREVIOUS_VERSION);
  EXPECT_EQ(update(L"taluvex://auth/callback?code=abc"), 0u);
  SetEnvironmentVariableW(L"TALUVEX_TEST_CURRENT_VERSION", nullptr);
  const Start start = wait_for_start();
  EXPECT_EQ(start.executable, default_folder / "taluvex-mac.exe");
  EXPECT_EQ(start.arguments, std::vector<std::string>{"taluvex://auth/callback?code=abc"});
  expect_installed_in(default_folder);
  const std::string nsis = fs::path(TALUVEX_NSIS_INSTALLER).filename().string();
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/mises-a-jour.json application/json",
                                                         "/paquets/" + nsis + " application/octet-stream"}));
}

TEST_F(UpdateHandOff, PackageWithABadSignatureIsNeverWrittenNorStarted) {
  // Signed with another key; signed with the right key, but for other bytes.
  for (const char* signature : {"other.minisig", "setup.msi.minisig"}) {
    SCOPED_TRACE(signature);
    serve("windows-x86_64-nsis", "setup.exe", signature);
    EXPECT_EQ(update(L"taluvex://x"), 3u);
    EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/mises-a-jour.json application/json",
                                                           "/package application/octet-stream"}));
    std::ofstream(server / "journal", std::ios::trunc).flush();
    EXPECT_EQ(saved(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(default_folder));
    expect_not_started();
  }
}

}  // namespace
