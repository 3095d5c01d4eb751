// Downloads of one webview: into the path the window's hook picks, never over a file or a
// download still running, without the engine's own download indicator; the hook is told the
// end.
#pragma once

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <filesystem>
#include <set>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/com.hpp"

namespace taluvex::platform::windows {

class Downloads {
 public:
  // Does nothing where the engine is too old to report downloads.
  Downloads(Application& application, const WebviewHooks& hooks, ICoreWebView2* view);

 private:
  struct Running {
    Com<ICoreWebView2DownloadOperation> operation;
    EventRegistrationToken token{};
    std::filesystem::path destination;
  };

  void starting(ICoreWebView2DownloadStartingEventArgs* arguments);
  void state_changed(ICoreWebView2DownloadOperation* operation);

  Application& application_;
  const WebviewHooks& hooks_;
  std::vector<Running> running_;
};

}  // namespace taluvex::platform::windows
