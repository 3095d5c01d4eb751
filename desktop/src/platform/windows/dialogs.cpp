// Dialogs, the clipboard and the hand-overs to the desktop's programs.
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <memory>
#include <string>

#include "platform/windows/application.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/window.hpp"

namespace taluvex::platform::windows {
namespace {

// The accepting button in the OK role, the declining one in the Cancel role; closing the
// dialog or Escape is the Cancel role's answer.
bool ask(const std::wstring& title, const std::wstring& message, const std::wstring& accept_label,
         const std::wstring& decline_label) {
  const TASKDIALOG_BUTTON buttons[] = {{IDOK, accept_label.c_str()}, {IDCANCEL, decline_label.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_INFORMATION_ICON;
  config.pszContent = message.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = IDOK;
  int button = IDCANCEL;
  return SUCCEEDED(TaskDialogIndirect(&config, &button, nullptr, nullptr)) && button == IDOK;
}

}  // namespace

void Shell::open_with_default_program(const std::string& address) {
  post([address] { windows::open_with_default_program(address); });
}

void Shell::show_in_folder(const std::filesystem::path& file) {
  windows::show_in_folder(file);
}

std::optional<std::string> Shell::clipboard_text() {
  return windows::clipboard_text();
}

// Modal on the first window, gone once answered.
void Shell::show_message(const std::string& title, const std::string& message) {
  post([this, title = utf8_to_wide(title), message = utf8_to_wide(message)] {
    Window* parent = first_window();
    MessageBoxW(parent != nullptr ? parent->handle() : nullptr, message.c_str(), title.c_str(),
                MB_OK | MB_ICONINFORMATION);
  });
}

// Shows the dialog on the event loop's thread and waits here for the answer. On the event
// loop's thread itself it would wait for ever: false at once.
bool Shell::ask_labelled_question(const std::string& title, const std::string& message,
                                  const std::string& accept_label, const std::string& decline_label) {
  if (on_main_thread()) return false;
  auto answer = std::make_shared<Answer>();
  if (!workers_.ask(answer)) return false;
  auto guard = std::make_shared<RefuseUnlessAnswered>(answer);
  post([guard, title = utf8_to_wide(title), message = utf8_to_wide(message),
        accept = utf8_to_wide(accept_label), decline = utf8_to_wide(decline_label)] {
    guard->answer->give(ask(title, message, accept, decline));
  });
  guard.reset();
  return answer->wait();
}

}  // namespace taluvex::platform::windows
