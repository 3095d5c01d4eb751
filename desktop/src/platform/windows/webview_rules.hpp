// The Win32 shell's decisions about its webview, apart from the engine's calls: each is a pure
// function of what the engine reported, so that it is tested without an engine.
#pragma once

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace taluvex::platform::windows {

// The value of WEBVIEW2_DEFAULT_BACKGROUND_COLOR for a colour: "AARRGGBB" in hexadecimal. The
// engine reads it when it makes its first webview, before any paint.
std::wstring background_colour_variable(const Colour& colour);

// What a failure of the engine's processes leaves.
enum class EngineFailure {
  none,         // the engine recovers by itself (an unresponsive page, a helper process)
  page_gone,    // the page's process ended: the webview lives on, blank
  engine_gone,  // the browser process ended: the webview is closed for good
};
EngineFailure engine_failure(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// Whether a failed webview creation is tried again, from a new environment: once, and never
// when the user data folder is held by an instance with other options (ERROR_INVALID_STATE),
// which no new attempt changes.
bool retry_webview_creation(HRESULT result, int attempts_so_far);

// Which reports of the main frame's navigations carry the user's mark. The engine calls its own
// Navigate calls user-initiated, so the shell tells them apart by address: the next navigation
// starting at an address the shell asked for is the shell's. A redirect keeps its navigation's
// id and its mark.
class UserMarks {
 public:
  // The shell is about to ask the engine for `address`.
  void shell_navigates(const std::string& address);
  // A NavigationStarting: whether this report is the user's.
  bool starting(std::uint64_t id, const std::string& address, bool user_initiated, bool redirected);
  // A navigation that completed or was cancelled.
  void ended(std::uint64_t id);
  void clear();

 private:
  std::vector<std::string> shell_navigations_;
  std::map<std::uint64_t, bool> marks_;
};

// Synthetic editing keys go to whatever has the keyboard: only while the window is in front and
// its webview has the focus do they reach the page.
bool editing_keys_reach_the_page(HWND foreground, HWND window, bool webview_focused);

}  // namespace taluvex::platform::windows
