// The Win32 + WebView2 window shell.
#pragma once

#include "platform/platform.hpp"

namespace taluvex::platform::windows {

// The window class of the shell's windows.
inline constexpr wchar_t main_window_class[] = L"TaluvexWindow";

// Takes the single-instance guard (a later launch hands its command line to the running
// instance and ends with status 0 here), builds the engine and runs the setup step and the
// event loop. Returns the exit status; a start failure goes to configuration.start_failure and
// never returns.
int run(ShellConfiguration configuration);

}  // namespace taluvex::platform::windows
