// Stands for the application at its update check: the real update task (feed, download over
// WinHTTP, signature check, saving, installer hand-off) on a worker, as the shell runs it, with
// the unit tests' fake shell, which only answers the question with yes. Like the shell, its main
// thread holds the single-instance guard and a window of the main window's class (titled with
// the identifier), and its exit clean-up lets go of both there while the task waits. Its own
// command line is the application's: the installer must start the updated program with it
// again. The test's values come from the environment: TALUVEX_TEST_FEED (the feed's address),
// TALUVEX_TEST_UPDATE_KEY (Base64 of the public key file), TALUVEX_TEST_CERTIFICATE (the test
// server's certificate), TALUVEX_TEST_IDENTIFIER (the guard's and the window's name),
// TALUVEX_CLEAN_UP_RECORD (where the clean-up writes when it ended: FILETIME units on the
// system's clock), TALUVEX_TEST_CURRENT_VERSION (the version this copy takes itself for).
//
// Ends with status 0 from inside the hand-off once the installer has started; with 3 and the
// reason on standard error when the task ended without handing off (after the clean-up, when
// that ran).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../core/application_factice.hpp"
#include "flux_de_mise_a_jour.hpp"
#include "mise_a_jour.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"
#include "semver/semver.hpp"

namespace {

using taluvex::platform::windows::SingleInstance;

constexpr UINT clean_up_message = WM_APP + 7;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// What the main thread holds, as the shell does.
std::unique_ptr<SingleInstance> guard;
HWND main_window = nullptr;

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == clean_up_message) {
    DestroyWindow(window);
    main_window = nullptr;
    guard.reset();
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const auto done = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    if (const char* record = std::getenv("TALUVEX_CLEAN_UP_RECORD"))
      std::ofstream(record, std::ios::binary) << done;
    return 1;
  }
  return DefWindowProcW(window, message, w, l);
}

class Shell final : public taluvex::factice::Application {
 public:
  bool exit_clean_up() override {
    taluvex::factice::Application::exit_clean_up();
    return main_window != nullptr && SendMessageW(main_window, clean_up_message, 0, 0) == 1;
  }
};

}  // namespace

int main() {
  using namespace taluvex;
  const std::string identifier = variable("TALUVEX_TEST_IDENTIFIER").empty()
                                     ? std::string("com.taluvex.test-update")
                                     : variable("TALUVEX_TEST_IDENTIFIER");
  guard = SingleInstance::start(identifier, {});
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = main_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TaluvexWindow";
  RegisterClassExW(&window_class);
  main_window =
      CreateWindowExW(0, L"TaluvexWindow", platform::windows::utf8_to_wide(identifier).c_str(),
                      WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
  if (main_window == nullptr) return 4;

  mise_a_jour::Reglages reglages = mise_a_jour::reglages_de_l_application();
  reglages.points_de_terminaison = {variable("TALUVEX_TEST_FEED")};
  reglages.cle_publique = variable("TALUVEX_TEST_UPDATE_KEY");
  reglages.reseau_flux.extra_trusted_certificate = variable("TALUVEX_TEST_CERTIFICATE");
  reglages.reseau_paquet.extra_trusted_certificate = variable("TALUVEX_TEST_CERTIFICATE");
  // A release bundle of this build's own version is an update for an older copy.
  if (const auto courante = semver::parse(variable("TALUVEX_TEST_CURRENT_VERSION")))
    reglages.version_courante = *courante;

  Shell application;
  application.reponse_aux_questions = true;
  reglages.nettoyage_de_sortie = [&application] { return application.exit_clean_up(); };
  const DWORD main_thread = GetCurrentThreadId();
  std::thread task([&] {
    const Result<void> fin = mise_a_jour::proposer_mise_a_jour(application, reglages);
    const bool cleaned_up = std::find(application.journal.begin(), application.journal.end(),
                                      "exit clean-up") != application.journal.end();
    std::fprintf(stderr, "no hand-off (%zu question%s): %s\n", application.questions.size(),
                 cleaned_up ? ", after the exit clean-up" : "",
                 fin ? "no update" : fin.error().reason.c_str());
    PostThreadMessageW(main_thread, WM_QUIT, 3, 0);
  });
  MSG message;
  int status = 3;
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) status = static_cast<int>(message.wParam);
    if (got == 0 || got == -1) break;
    DispatchMessageW(&message);
  }
  task.join();
  return status;
}
