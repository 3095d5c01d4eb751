// The WebView2 loader shipped beside the executable, as the window will use it: loaded at run
// time, its entry point found by name and called with the SDK's own types. Where no WebView2
// runtime is installed (Wine), the call must fail at once with an error and never call back.
#include <windows.h>
// After windows.h.
#include <WebView2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace {

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
using BrowserVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

template <typename Function>
Function entry_point(HMODULE module, const char* name) {
  // Through the generic function pointer type, as GCC asks for casts between function types.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Counts its calls; lives on the stack of the test, so reference counting is a formality.
// COM objects end through Release, never through a delete of the interface: the interfaces
// have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CompletionCounter final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};
#pragma GCC diagnostic pop

void pump_messages_for(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) DispatchMessageW(&message);
    Sleep(10);
  }
}

TEST(WebView2Loader, LoadsBesideTheExecutableAndFailsCleanlyWithoutARuntime) {
  const HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  ASSERT_NE(loader, nullptr) << "error " << GetLastError();
  wchar_t loaded_from[MAX_PATH];
  wchar_t executable[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(loader, loaded_from, MAX_PATH), 0U);
  ASSERT_GT(GetModuleFileNameW(nullptr, executable, MAX_PATH), 0U);
  EXPECT_EQ(std::filesystem::path(loaded_from).parent_path(),
            std::filesystem::path(executable).parent_path());

  const auto create = entry_point<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
  const auto version = entry_point<BrowserVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(version, nullptr);

  LPWSTR version_text = nullptr;
  const HRESULT version_result = version(nullptr, &version_text);
  std::printf("GetAvailableCoreWebView2BrowserVersionString: 0x%08lX\n",
              static_cast<unsigned long>(version_result));
  EXPECT_TRUE(FAILED(version_result));
  EXPECT_EQ(version_text, nullptr);
  if (version_text != nullptr) CoTaskMemFree(version_text);

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const std::filesystem::path data = std::filesystem::temp_directory_path() / "taluvex-webview2-probe";
  CompletionCounter completion;
  const HRESULT result = create(nullptr, data.c_str(), nullptr, &completion);
  std::printf("CreateCoreWebView2EnvironmentWithOptions: 0x%08lX\n", static_cast<unsigned long>(result));
  EXPECT_TRUE(FAILED(result));
  // What the loader answers when it finds no installed runtime.
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  pump_messages_for(300);
  EXPECT_EQ(completion.calls.load(), 0);
  CoUninitialize();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  FreeLibrary(loader);
}

}  // namespace
