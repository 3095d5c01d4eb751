/*
 * Answers the window's questions about its webview: how a colour is written for the engine, what a
 * process failure leaves, whether creation is worth another attempt and whose navigation a report
 * is. UserMarks alone keeps state. An address noted by shell_navigates is used up by the first
 * matching start, whose mark then stays under the navigation's id until ended or clear.
 */
#include "platform/windows/webview_rules.hpp"

#include <algorithm>
#include <cwchar>

namespace taluvex::platform::windows {

std::wstring background_colour_variable(const Colour& colour) {
  // Eight digits and the terminating null: alpha 255, red 16, green 0 and blue 1 give "FF100001".
  wchar_t text[9];
  std::swprintf(text, 9, L"%02X%02X%02X%02X", colour.alpha, colour.red, colour.green, colour.blue);
  return text;
}

EngineFailure engine_failure(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return EngineFailure::engine_gone;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return EngineFailure::page_gone;
    default:
      return EngineFailure::none;
  }
}

bool retry_webview_creation(HRESULT result, int attempts_so_far) {
  return FAILED(result) && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && attempts_so_far < 1;
}

void UserMarks::shell_navigates(const std::string& address) {
  // One the engine never started (it wrote the address otherwise) must not linger.
  if (shell_navigations_.size() == 8) shell_navigations_.erase(shell_navigations_.begin());
  shell_navigations_.push_back(address);
}

bool UserMarks::starting(std::uint64_t id, const std::string& address, bool user_initiated, bool redirected) {
  if (redirected) {
    const auto mark = marks_.find(id);
    // A redirect whose start left no mark counts as not the user's.
    return mark != marks_.end() && mark->second;
  }
  bool user = user_initiated;
  const auto own = std::find(shell_navigations_.begin(), shell_navigations_.end(), address);
  if (own != shell_navigations_.end()) {
    shell_navigations_.erase(own);
    // Overrules the engine, which reports the shell's own Navigate as user-initiated.
    user = false;
  }
  marks_[id] = user;
  return user;
}

void UserMarks::ended(std::uint64_t id) {
  marks_.erase(id);
}

void UserMarks::clear() {
  shell_navigations_.clear();
  marks_.clear();
}

bool editing_keys_reach_the_page(HWND foreground, HWND window, bool webview_focused) {
  return window != nullptr && foreground == window && webview_focused;
}

}  // namespace taluvex::platform::windows
