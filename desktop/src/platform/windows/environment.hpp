// The engine's environment: the WebView2 loader shipped beside the executable, loaded at run
// time, and the one environment every webview of the process shares.
#pragma once

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/com.hpp"

namespace taluvex::platform::windows {

struct EnvironmentSettings {
  std::filesystem::path user_data_folder;
  std::vector<std::string> languages;  // most preferred first
};

// The folder of the engine's data: under the user's local application data, named by the
// application's identifier. Throws std::runtime_error when Windows names no such folder.
std::filesystem::path user_data_folder(const std::string& identifier);

// The engine's command-line switch for the languages of its pages (navigator.languages and
// Accept-Language): "--accept-lang=fr-CA,fr,en"; empty without languages.
std::wstring accept_languages_argument(const std::vector<std::string>& languages);

class Engine {
 public:
  using Ready = std::function<void(HRESULT, Com<ICoreWebView2Environment>)>;

  // Loads the loader. Throws std::runtime_error when it is missing.
  explicit Engine(EnvironmentSettings settings);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // The environments are released before the loader is unloaded.
  ~Engine();

  // Asks the loader for an environment (a new one at each call: after the browser process
  // ended, the one before is of no use); `ready` is told the outcome on this thread's message
  // loop. Throws std::runtime_error when the loader answers at once with an error, as it does
  // where no WebView2 runtime is installed.
  void create_environment(Ready ready);

  // Lets go of the last environment, so that the engine's processes can end; the loader stays,
  // for a completion still on its way.
  void release() { environment_.reset(); }

 private:
  struct Library {
    void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
  };
  using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  EnvironmentSettings settings_;
  std::unique_ptr<std::remove_pointer_t<HMODULE>, Library> loader_;
  Create create_ = nullptr;
  Com<ICoreWebView2Environment> environment_;
};

// "0x80070002": how the engine's errors are told.
std::string hresult_text(HRESULT result);

}  // namespace taluvex::platform::windows
