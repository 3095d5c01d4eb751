/*
 * Starts the WebView2 runtime through a loader library that is loaded at run time instead of
 * linked. The Engine constructor loads it and looks up its one entry point; create_environment()
 * then passes that function an Options object with the languages and a completion handler. The
 * handler stores the new environment in environment_ before it calls ready. It captures the
 * Engine, which must therefore still exist when the completion arrives.
 */
#include "platform/windows/environment.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace taluvex::platform::windows {
namespace {

// What the program asks of the environment: the languages. Everything else keeps the
// engine's default.
class Options final : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  Options(std::wstring arguments, std::wstring language)
      : arguments_(std::move(arguments)), language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) noexcept override {
    return or_fallback(E_OUTOFMEMORY, [&] { return co_string_copy(arguments_, value); });
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) noexcept override {
    return assign(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) noexcept override {
    return or_fallback(E_OUTOFMEMORY, [&] { return co_string_copy(language_, value); });
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) noexcept override { return assign(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) noexcept override {
    return or_fallback(E_OUTOFMEMORY, [&] { return co_string_copy(target_version_, value); });
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) noexcept override {
    return assign(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) noexcept override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) noexcept override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // Null is stored as the empty string. The copy can run out of memory, and an exception leaving a
  // noexcept method would end the process, hence the E_OUTOFMEMORY fallback.
  static HRESULT assign(std::wstring& field, LPCWSTR value) noexcept {
    return or_fallback(E_OUTOFMEMORY, [&] {
      field = value != nullptr ? value : L"";
      return S_OK;
    });
  }

  std::wstring arguments_;
  std::wstring language_;
  // The runtime must be at least as recent as the SDK the program is built with.
  std::wstring target_version_ = TALUVEX_WEBVIEW2_TARGET_VERSION;
  BOOL single_sign_on_ = FALSE;
};

// A missing export comes back as a null pointer, which the caller has to check. The cast itself
// verifies nothing about the signature.
template <typename Function>
Function entry_point(HMODULE module, const char* name) {
  // Through the generic function pointer type, as GCC asks for casts between function types.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

std::string hresult_text(HRESULT result) {
  char text[16];
  // The cast to unsigned makes a failure, which is a negative HRESULT, print as its eight hex
  // digits: E_POINTER gives "0x80004003", eleven characters with the terminator.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::filesystem::path user_data_folder(const std::string& identifier) {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    // The shell asks for the buffer to be freed after a failure too; CoTaskMemFree ignores null.
    CoTaskMemFree(folder);
    throw std::runtime_error("the local application data folder is unknown (" + hresult_text(result) + ")");
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  // The identifier must be a relative name: with an absolute path on the right, operator/ would
  // drop the local data folder.
  return path / utf8_to_wide(identifier);
}

// Empty entries leave no stray comma: "fr-CA", "" and "en" give "--accept-lang=fr-CA,en". A list
// of nothing but empty entries gives no switch at all.
std::wstring accept_languages_argument(const std::vector<std::string>& languages) {
  std::wstring list;
  for (const std::string& language : languages) {
    if (language.empty()) continue;
    if (!list.empty()) list += L',';
    list += utf8_to_wide(language);
  }
  return list.empty() ? std::wstring() : L"--accept-lang=" + list;
}

Engine::Engine(EnvironmentSettings settings) : settings_(std::move(settings)) {
  loader_.reset(LoadLibraryW(L"WebView2Loader.dll"));
  if (!loader_) {
    throw std::runtime_error("WebView2Loader.dll cannot be loaded (error " + std::to_string(GetLastError()) +
                             ")");
  }
  // Compares Create with the SDK's own declaration, so a changed signature stops the build.
  // decltype does not evaluate the name, so this adds no link-time import of the loader.
  static_assert(std::is_same_v<Create, decltype(&CreateCoreWebView2EnvironmentWithOptions)>);
  create_ = entry_point<Create>(loader_.get(), "CreateCoreWebView2EnvironmentWithOptions");
  // A throw here skips ~Engine, but loader_ is already constructed and unloads the library itself.
  if (create_ == nullptr)
    throw std::runtime_error("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
}

void Engine::create_environment(Ready ready) {
  const std::wstring language =
      settings_.languages.empty() ? std::wstring() : utf8_to_wide(settings_.languages.front());
  const Com<ICoreWebView2EnvironmentOptions> options = Com<ICoreWebView2EnvironmentOptions>::adopt(
      new Options(accept_languages_argument(settings_.languages), language));
  const auto completed = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, ready = std::move(ready)](HRESULT result, ICoreWebView2Environment* environment) {
        // The engine only lends the pointer for the call, so share() takes a reference, and the
        // assignment releases the environment held before.
        environment_ = Com<ICoreWebView2Environment>::share(environment);
        // ready gets S_OK only together with an environment: a failure keeps its own code, and a
        // success with a null pointer becomes E_POINTER.
        ready(SUCCEEDED(result) && environment_ ? S_OK : (FAILED(result) ? result : E_POINTER), environment_);
      });
  const HRESULT result = create_(nullptr, settings_.user_data_folder.c_str(), options.get(), completed.get());
  if (FAILED(result)) {
    throw std::runtime_error("the WebView2 runtime cannot be started (" + hresult_text(result) + ")");
  }
}

Engine::~Engine() {
  // Must come before loader_ unloads the library whose code may still be needed for the release;
  // being explicit, it does not depend on the order of the members.
  environment_.reset();
}

}  // namespace taluvex::platform::windows
