// The scripted engine: a stand-in for the WebView2 runtime that the real shell drives under
// Wine, and that tests drive through a control channel. Everything it does runs on the thread
// that asked for the environment (the shell's UI thread), one posted message at a time.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/windows/com.hpp"
#include "webview2_not_implemented.hpp"

namespace scripted_engine {

using json = nlohmann::json;

std::string to_utf8(const wchar_t* text);
std::wstring to_wide(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as every string the engine hands out.
HRESULT co_string(const std::wstring& text, LPWSTR* out) noexcept;

// Every call the shell makes on the engine's objects, in order.
void record(const std::string& name, json argument = nullptr);
json take_calls();

// Runs `work` on the UI thread, later. Callable from any thread once the UI thread is known.
void post(std::function<void()> work);

// A command of the channel, run on the UI thread; `answer` is called once, on the UI thread,
// maybe later.
void run_command(const json& command, std::function<void(json)> answer);

// Starts the channel on the port named by TALUVEX_TEST_ENGINE_PORT, once.
void start_channel();

// Owns one reference: the shell's own owner.
template <typename T>
using Ref = taluvex::platform::windows::Com<T>;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting, and QueryInterface answering the interface and every one it extends.
template <typename Interface>
class Object : public NotImplemented<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    if (NotImplemented<Interface>::extends(iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return static_cast<ULONG>(InterlockedIncrement(&count_));
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  LONG count_ = 1;
};

#pragma GCC diagnostic pop

// Runs `body`; an exception becomes E_FAIL, since none may reach the caller.
template <typename Function>
HRESULT guarded(Function&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace scripted_engine
