// The engine's objects as the shell sees them: environment, controller, webview, settings, the
// events' arguments, the web resource response, the download operation and deferrals; and the
// channel's commands, which raise the events the real engine would.
#include "scripted_engine.hpp"
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace scripted_engine {
namespace {

// --- Text, calls, the UI thread.

std::mutex calls_lock;
json calls_made = json::array();

constexpr UINT run_posted_work = WM_APP + 7;
std::atomic<HWND> ui_window{nullptr};

LRESULT CALLBACK ui_procedure(HWND window, UINT message, WPARAM w, LPARAM l) noexcept {
  if (message == run_posted_work) {
    const std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(l));
    try {
      (*work)();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "scripted engine: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "scripted engine: unknown error\n");
    }
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

std::string class_of(HWND window);

LRESULT CALLBACK record_injected_key(int code, WPARAM message, LPARAM l) noexcept {
  const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
  if (code == HC_ACTION && (key->flags & LLKHF_INJECTED) != 0) {
    try {
      record("input", {{"vk", key->vkCode},
                       {"up", message == WM_KEYUP || message == WM_SYSKEYUP},
                       {"foreground", class_of(GetForegroundWindow())}});
    } catch (...) {
    }
  }
  return CallNextHookEx(nullptr, code, message, l);
}

// Every activation the main window is told of, the "activate" command's own included: a
// scenario that measures time away sees whether another program's window took the focus meanwhile.
LRESULT CALLBACK record_activation(int code, WPARAM sent, LPARAM l) noexcept {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(l);
  if (code == HC_ACTION && message->message == WM_ACTIVATE) {
    try {
      if (class_of(message->hwnd) == "TaluvexWindow")
        record("activation", LOWORD(message->wParam) != WA_INACTIVE);
    } catch (...) {
    }
  }
  return CallNextHookEx(nullptr, code, sent, l);
}

// The hidden window of the UI thread that runs posted work.
void make_ui_window() {
  if (ui_window.load() != nullptr) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = ui_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TaluvexScriptedEngine";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
  if (window == nullptr) throw std::runtime_error("the engine's window cannot be made");
  ui_window = window;
  // Every keystroke the program synthesizes is seen here, whichever window it would reach.
  SetWindowsHookExW(WH_KEYBOARD_LL, record_injected_key, GetModuleHandleW(nullptr), 0);
  SetWindowsHookExW(WH_CALLWNDPROC, record_activation, nullptr, GetCurrentThreadId());
}

// --- Events and deferrals.

template <typename Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_++;
    list_.emplace_back(token->value, Ref<Handler>::share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list_, [token](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <typename... Arguments>
  void invoke(Arguments... arguments) {
    const auto handlers = list_;  // a handler may remove itself
    for (const auto& [token, handler] : handlers) handler->Invoke(arguments...);
  }

 private:
  std::vector<std::pair<INT64, Ref<Handler>>> list_;
  INT64 next_ = 1;
};

// An event's outcome is read once its handlers have returned and every deferral they took is
// complete.
class Pending {
 public:
  void then(std::function<void()> next) { next_ = std::move(next); }
  void take() { ++count_; }
  void complete() {
    if (--count_ == 0 && raised_) finish();
  }
  void raised() {
    raised_ = true;
    if (count_ == 0) finish();
  }

 private:
  void finish() {
    if (auto next = std::exchange(next_, {})) next();
  }
  int count_ = 0;
  bool raised_ = false;
  std::function<void()> next_;
};

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) { pending_->take(); }
  HRESULT STDMETHODCALLTYPE Complete() noexcept override {
    return guarded([&] {
      if (std::exchange(done_, true)) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      post([pending = pending_] { pending->complete(); });
      return S_OK;
    });
  }

 private:
  std::shared_ptr<Pending> pending_;
  bool done_ = false;
};

HRESULT make_deferral(const std::shared_ptr<Pending>& pending, ICoreWebView2Deferral** deferral) {
  if (deferral == nullptr) return E_POINTER;
  *deferral = new Deferral(pending);
  return S_OK;
}

template <typename T>
HRESULT give(T value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

template <typename Interface>
HRESULT give_object(Interface* object, Interface** out) {
  if (out == nullptr) return E_POINTER;
  if (object != nullptr) object->AddRef();
  *out = object;
  return S_OK;
}

// --- The events' arguments.

class NavigationStartingArguments final : public Object<ICoreWebView2NavigationStartingEventArgs3> {
 public:
  NavigationStartingArguments(std::wstring uri, bool user, bool redirect, UINT64 id,
                              COREWEBVIEW2_NAVIGATION_KIND kind)
      : uri_(std::move(uri)), user_(user), redirect_(redirect), id_(id), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) noexcept override {
    return give<BOOL>(user_ ? TRUE : FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) noexcept override {
    return give<BOOL>(redirect_ ? TRUE : FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) noexcept override { return give<BOOL>(cancel_, value); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) noexcept override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) noexcept override { return give(id_, value); }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* value) noexcept override {
    return give(kind_, value);
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  bool user_, redirect_;
  UINT64 id_;
  COREWEBVIEW2_NAVIGATION_KIND kind_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArguments final : public Object<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArguments(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id_(id), success_(success), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) noexcept override {
    return give<BOOL>(success_ ? TRUE : FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) noexcept override {
    return give(status_, value);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) noexcept override { return give(id_, value); }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) noexcept override {
    return give(success_ ? 200 : 0, value);
  }

 private:
  UINT64 id_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class NewWindowArguments final : public Object<ICoreWebView2NewWindowRequestedEventArgs3> {
 public:
  NewWindowArguments(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) noexcept override {
    new_window_ = Ref<ICoreWebView2>::share(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) noexcept override {
    return give_object(new_window_.get(), window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) noexcept override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) noexcept override { return give(handled_, value); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) noexcept override {
    return give<BOOL>(user_ ? TRUE : FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) noexcept override {
    return guarded([&] { return make_deferral(pending, deferral); });
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) noexcept override { return co_string(L"", name); }
  bool handled() const { return handled_ != FALSE; }
  bool has_window() const { return static_cast<bool>(new_window_); }

  std::shared_ptr<Pending> pending = std::make_shared<Pending>();

 private:
  std::wstring uri_;
  bool user_;
  BOOL handled_ = FALSE;
  Ref<ICoreWebView2> new_window_;
};

class AcceleratorKeyArguments final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs2> {
 public:
  AcceleratorKeyArguments(UINT key, bool alt, bool repeat) : key_(key), alt_(alt), repeat_(repeat) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) noexcept override {
    // With Alt held the window is sent WM_SYSKEYDOWN.
    return give(alt_ ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
                kind);
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) noexcept override { return give(key_, key); }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* value) noexcept override {
    // Repeat count 1, the scan code, the context code for Alt, the previous key state.
    const UINT scan = MapVirtualKeyW(key_, MAPVK_VK_TO_VSC);
    UINT lparam = 1U | ((scan & 0xFFU) << 16U);
    if (alt_) lparam |= 1U << 29U;
    if (repeat_) lparam |= 1U << 30U;
    return give(static_cast<INT>(lparam), value);
  }
  HRESULT STDMETHODCALLTYPE
  get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) noexcept override {
    COREWEBVIEW2_PHYSICAL_KEY_STATUS value{};
    value.RepeatCount = 1;
    value.ScanCode = MapVirtualKeyW(key_, MAPVK_VK_TO_VSC);
    value.IsMenuKeyDown = alt_ ? TRUE : FALSE;
    value.WasKeyDown = repeat_ ? TRUE : FALSE;
    return give(value, status);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) noexcept override { return give(handled_, value); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) noexcept override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsBrowserAcceleratorKeyEnabled(BOOL* value) noexcept override {
    return give(browser_key_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsBrowserAcceleratorKeyEnabled(BOOL value) noexcept override {
    browser_key_ = value;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }
  bool browser_key() const { return browser_key_ != FALSE; }

 private:
  UINT key_;
  bool alt_, repeat_;
  BOOL handled_ = FALSE;
  BOOL browser_key_ = TRUE;
};

class ProcessFailedArguments final : public Object<ICoreWebView2ProcessFailedEventArgs3> {
 public:
  explicit ProcessFailedArguments(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) noexcept override {
    return give(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) noexcept override {
    return give(COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, reason);
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) noexcept override { return give(-1073741819, code); }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* text) noexcept override {
    return co_string(L"", text);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) noexcept override { return co_string(L"GET", method); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) noexcept override {
    return give_object<IStream>(nullptr, content);
  }

 private:
  std::wstring uri_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(Ref<IStream>::share(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) noexcept override {
    return give_object(content_.get(), content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) noexcept override {
    content_ = Ref<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) noexcept override { return give(status_, status); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) noexcept override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) noexcept override {
    return co_string(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) noexcept override {
    return guarded([&] {
      reason_ = reason != nullptr ? reason : L"";
      return S_OK;
    });
  }

  // What the channel answers: the status, the headers by name, the body.
  json answer() const {
    json headers = json::object();
    std::string block = to_utf8(headers_.c_str());
    std::size_t start = 0;
    while (start < block.size()) {
      std::size_t end = block.find("\r\n", start);
      if (end == std::string::npos) end = block.size();
      const std::string line = block.substr(start, end - start);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        headers[line.substr(0, colon)] = line.substr(value);
      }
      start = end + 2;
    }
    std::string body;
    if (content_) {
      const LARGE_INTEGER origin{};
      content_->Seek(origin, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
    }
    return {{"status", status_}, {"reason", to_utf8(reason_.c_str())}, {"headers", headers}, {"body", body}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

class WebResourceArguments final : public Object<ICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  WebResourceArguments(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(Ref<Request>::adopt(new Request(std::move(uri)))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) noexcept override {
    return give_object<ICoreWebView2WebResourceRequest>(request_.get(), request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) noexcept override {
    return give_object(response_.get(), response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) noexcept override {
    response_ = Ref<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) noexcept override {
    return guarded([&] { return make_deferral(pending, deferral); });
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) noexcept override {
    return give(context_, context);
  }
  HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) noexcept override {
    return give(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, kind);
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

  std::shared_ptr<Pending> pending = std::make_shared<Pending>();

 private:
  Ref<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

class DownloadOperation final : public Object<ICoreWebView2DownloadOperation> {
 public:
  DownloadOperation(std::wstring uri, std::wstring path) : uri_(std::move(uri)), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("DownloadOperation::add_StateChanged");
      return state_changed_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) noexcept override {
    return guarded([&] {
      record("DownloadOperation::remove_StateChanged");
      return state_changed_.remove(token);
    });
  }
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*,
                                                     EventRegistrationToken* token) noexcept override {
    return give<EventRegistrationToken>({0}, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) noexcept override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) noexcept override {
    return co_string(path_, path);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) noexcept override {
    return give(state_, state);
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) noexcept override {
    return give(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* bytes) noexcept override {
    return give<INT64>(static_cast<INT64>(content.size()), bytes);
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* bytes) noexcept override {
    return give<INT64>(
        state_ == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? static_cast<INT64>(content.size()) : 0, bytes);
  }
  HRESULT STDMETHODCALLTYPE Cancel() noexcept override {
    record("DownloadOperation::Cancel");
    return S_OK;
  }

  void set_path(std::wstring path) { path_ = std::move(path); }
  const std::wstring& path() const { return path_; }
  // The engine writes the file, then tells the new state.
  void finish(bool completed) {
    if (completed) {
      std::ofstream file(std::filesystem::path(path_), std::ios::binary);
      file << content;
      state_ = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
    } else {
      state_ = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED;
    }
    state_changed_.invoke(static_cast<ICoreWebView2DownloadOperation*>(this),
                          static_cast<IUnknown*>(nullptr));
  }

  std::string content = "scripted download\n";

 private:
  std::wstring uri_, path_;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  Handlers<ICoreWebView2StateChangedEventHandler> state_changed_;
};

class DownloadStartingArguments final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadStartingArguments(Ref<DownloadOperation> operation) : operation_(std::move(operation)) {}
  HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) noexcept override {
    return give_object<ICoreWebView2DownloadOperation>(operation_.get(), operation);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) noexcept override { return give(cancel_, value); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) noexcept override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) noexcept override {
    return co_string(operation_->path(), path);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) noexcept override {
    return guarded([&] {
      if (path == nullptr) return E_INVALIDARG;
      operation_->set_path(path);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) noexcept override { return give(handled_, value); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) noexcept override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) noexcept override {
    return guarded([&] { return make_deferral(pending, deferral); });
  }
  bool cancelled() const { return cancel_ != FALSE; }
  bool handled() const { return handled_ != FALSE; }

  std::shared_ptr<Pending> pending = std::make_shared<Pending>();

 private:
  Ref<DownloadOperation> operation_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

// --- Settings: every property kept and recorded when set.

#define SCRIPTED_BOOL_SETTING(Name)                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) noexcept override { \
    return give(values_[#Name], value);                                 \
  }                                                                     \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) noexcept override {  \
    return guarded([&] {                                                \
      record("put_" #Name, value != FALSE);                             \
      values_[#Name] = value;                                           \
      return S_OK;                                                      \
    });                                                                 \
  }

class Settings final : public Object<ICoreWebView2Settings9> {
 public:
  SCRIPTED_BOOL_SETTING(IsScriptEnabled)
  SCRIPTED_BOOL_SETTING(IsWebMessageEnabled)
  SCRIPTED_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
  SCRIPTED_BOOL_SETTING(IsStatusBarEnabled)
  SCRIPTED_BOOL_SETTING(AreDevToolsEnabled)
  SCRIPTED_BOOL_SETTING(AreDefaultContextMenusEnabled)
  SCRIPTED_BOOL_SETTING(AreHostObjectsAllowed)
  SCRIPTED_BOOL_SETTING(IsZoomControlEnabled)
  SCRIPTED_BOOL_SETTING(IsBuiltInErrorPageEnabled)
  SCRIPTED_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
  SCRIPTED_BOOL_SETTING(IsPasswordAutosaveEnabled)
  SCRIPTED_BOOL_SETTING(IsGeneralAutofillEnabled)
  SCRIPTED_BOOL_SETTING(IsPinchZoomEnabled)
  SCRIPTED_BOOL_SETTING(IsSwipeNavigationEnabled)
  SCRIPTED_BOOL_SETTING(IsReputationCheckingRequired)
  SCRIPTED_BOOL_SETTING(IsNonClientRegionSupportEnabled)

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) noexcept override {
    return co_string(user_agent_, value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) noexcept override {
    return guarded([&] {
      user_agent_ = value != nullptr ? value : L"";
      record("put_UserAgent", to_utf8(user_agent_.c_str()));
      return S_OK;
    });
  }

 private:
  // The engine's defaults: everything on.
  struct DefaultOn {
    BOOL value = TRUE;
  };
  class Values {
   public:
    BOOL& operator[](const std::string& name) { return values_[name].value; }

   private:
    std::map<std::string, DefaultOn> values_;
  };
  Values values_;
  std::wstring user_agent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) ScriptedEngine";
};

#undef SCRIPTED_BOOL_SETTING

// Matches the engine's wildcard filters: `*` any run, `?` one character, `\` escapes either.
bool wildcard_match(const std::wstring& pattern, std::size_t p, const std::wstring& text, std::size_t t) {
  while (p < pattern.size()) {
    wchar_t c = pattern[p];
    if (c == L'*') {
      for (std::size_t rest = t; rest <= text.size(); ++rest) {
        if (wildcard_match(pattern, p + 1, text, rest)) return true;
      }
      return false;
    }
    if (c == L'\\' && p + 1 < pattern.size() && (pattern[p + 1] == L'*' || pattern[p + 1] == L'?')) {
      c = pattern[++p];
    } else if (c == L'?') {
      if (t >= text.size()) return false;
      ++p;
      ++t;
      continue;
    }
    if (t >= text.size() || text[t] != c) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

// --- The webview, its controller and the environment.

class WebView;
class Controller;
class Environment;

struct State {
  Ref<Environment> environment;
  Ref<Controller> controller;
  bool navigated = false;  // the current webview's first Navigate was made
  std::vector<std::function<void()>> waiting_ready;
  std::vector<std::function<void()>> held;  // environment creations waiting for `release`
  bool released = false;
  Ref<DownloadOperation> download;
  HRESULT fail_next_controller = S_OK;
};

State& state() {
  static State* const instance = new State();  // lives as long as the process
  return *instance;
}

void became_ready();

class WebView final : public Object<ICoreWebView2_29> {
 public:
  WebView() : settings_(Ref<Settings>::adopt(new Settings())) {}

  // Once the browser process has gone, as the SDK says, every call fails.
  bool closed = false;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) noexcept override {
    record("get_Settings");
    return give_object<ICoreWebView2Settings>(settings_.get(), settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) noexcept override { return co_string(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) noexcept override {
    return guarded([&] {
      const std::wstring address = uri != nullptr ? uri : L"";
      record("Navigate", to_utf8(address.c_str()));
      if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      supersede();
      if (!std::exchange(state().navigated, true)) became_ready();
      post([self = Ref<WebView>::share(this), address] {
        self->navigate(address, false, false, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, true, {});
      });
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Reload() noexcept override {
    return guarded([&] {
      record("Reload");
      if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      supersede();
      post([self = Ref<WebView>::share(this)] {
        self->navigate(self->source_, false, false, COREWEBVIEW2_NAVIGATION_KIND_RELOAD, true, {});
      });
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GoBack() noexcept override { return go(-1, "GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward() noexcept override { return go(1, "GoForward"); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) noexcept override {
    return give<BOOL>(index_ > 0 ? TRUE : FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) noexcept override {
    return give<BOOL>(index_ + 1 < history_.size() ? TRUE : FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE Stop() noexcept override {
    record("Stop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) noexcept override {
    return guarded([&] {
      record("ExecuteScript", to_utf8(script));
      if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      if (handler != nullptr) {
        post([handler = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)] {
          handler->Invoke(S_OK, L"null");
        });
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) noexcept override {
    return guarded([&] {
      record("AddScriptToExecuteOnDocumentCreated", to_utf8(script));
      if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      const std::wstring id = std::to_wstring(++scripts_);
      if (handler != nullptr) {
        post([handler = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler),
              id] { handler->Invoke(S_OK, id.c_str()); });
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() noexcept override {
    record("OpenDevToolsWindow");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_NavigationStarting");
      return navigation_starting_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) noexcept override {
    return guarded([&] { return navigation_starting_.remove(token); });
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_NavigationCompleted");
      return navigation_completed_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) noexcept override {
    return guarded([&] { return navigation_completed_.remove(token); });
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_NewWindowRequested");
      return new_window_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) noexcept override {
    return guarded([&] { return new_window_.remove(token); });
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_ProcessFailed");
      return process_failed_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) noexcept override {
    return guarded([&] { return process_failed_.remove(token); });
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_WebResourceRequested");
      return web_resource_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) noexcept override {
    return guarded([&] { return web_resource_.remove(token); });
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) noexcept override {
    return guarded([&] {
      const std::wstring pattern = uri != nullptr ? uri : L"";
      record("AddWebResourceRequestedFilter",
             {{"uri", to_utf8(pattern.c_str())}, {"context", static_cast<int>(context)}});
      filters_.push_back({pattern, context});
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) noexcept override {
    return guarded([&] {
      const std::wstring pattern = uri != nullptr ? uri : L"";
      record("AddWebResourceRequestedFilterWithRequestSourceKinds", {{"uri", to_utf8(pattern.c_str())},
                                                                     {"context", static_cast<int>(context)},
                                                                     {"kinds", static_cast<int>(kinds)}});
      if ((kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0) {
        filters_.push_back({pattern, context});
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_DownloadStarting");
      return download_starting_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) noexcept override {
    return guarded([&] { return download_starting_.remove(token); });
  }

  // --- What the channel makes happen.

  // NavigationStarting for the main frame; unless cancelled and when `complete`, later
  // NavigationCompleted. `done` is told whether it was cancelled once all is over.
  void navigate(const std::wstring& uri, bool user, bool redirect, COREWEBVIEW2_NAVIGATION_KIND kind,
                bool complete, std::function<void(bool)> done) {
    const UINT64 id = redirect && last_id_ != 0 ? last_id_ : ++next_id_;
    last_id_ = id;
    const UINT64 generation = ++generation_;
    const auto arguments = Ref<NavigationStartingArguments>::adopt(
        new NavigationStartingArguments(uri, user, redirect, id, kind));
    navigation_starting_.invoke(static_cast<ICoreWebView2*>(this),
                                static_cast<ICoreWebView2NavigationStartingEventArgs*>(arguments.get()));
    if (arguments->cancelled()) {
      // A cancelled navigation ends at once, unsuccessfully.
      finish(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      if (done) done(true);
      return;
    }
    if (!complete) {
      if (done) done(false);
      return;
    }
    post([self = Ref<WebView>::share(this), uri, id, kind, generation, done = std::move(done)] {
      if (self->closed) return;
      if (generation != self->generation_) {
        // Replaced by a later navigation before it committed, as the SDK reports it.
        self->finish(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        if (done) done(false);
        return;
      }
      self->source_ = uri;
      if (kind == COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT) {
        if (!self->history_.empty()) self->history_.resize(self->index_ + 1);
        self->history_.push_back(uri);
        self->index_ = self->history_.size() - 1;
      }
      self->finish(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
      if (done) done(false);
    });
  }

  void new_window(const std::wstring& uri, bool user, std::function<void(json)> answer) {
    const auto arguments = Ref<NewWindowArguments>::adopt(new NewWindowArguments(uri, user));
    arguments->pending->then([arguments, answer] {
      answer({{"handled", arguments->handled()}, {"window", arguments->has_window()}});
    });
    new_window_.invoke(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(arguments.get()));
    arguments->pending->raised();
  }

  void fetch(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
             std::function<void(json)> answer) {
    const std::wstring without_fragment = uri.substr(0, uri.find(L'#'));
    bool filtered = false;
    for (const auto& [pattern, filter_context] : filters_) {
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          wildcard_match(pattern, 0, without_fragment, 0)) {
        filtered = true;
      }
    }
    if (!filtered || closed) {
      answer({{"network", true}});  // the engine would ask the network
      return;
    }
    const auto arguments = Ref<WebResourceArguments>::adopt(new WebResourceArguments(uri, context));
    arguments->pending->then([arguments, answer] {
      auto* response = static_cast<Response*>(arguments->response());
      if (response == nullptr) {
        answer({{"network", true}});
        return;
      }
      json result = response->answer();
      result["body"] = base64(result["body"].get<std::string>());
      answer(result);
    });
    web_resource_.invoke(static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(arguments.get()));
    arguments->pending->raised();
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const auto arguments = Ref<ProcessFailedArguments>::adopt(new ProcessFailedArguments(kind));
    process_failed_.invoke(static_cast<ICoreWebView2*>(this),
                           static_cast<ICoreWebView2ProcessFailedEventArgs*>(arguments.get()));
  }

  void download(const std::wstring& uri, std::function<void(json)> answer) {
    std::wstring name = uri.substr(0, uri.find_first_of(L"?#"));
    name = name.substr(name.find_last_of(L'/') + 1);
    if (name.empty()) name = L"download";
    PWSTR folder = nullptr;
    std::filesystem::path path = name;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &folder))) {
      path = std::filesystem::path(folder) / name;
    }
    CoTaskMemFree(folder);
    const auto operation = Ref<DownloadOperation>::adopt(new DownloadOperation(uri, path.wstring()));
    const auto arguments = Ref<DownloadStartingArguments>::adopt(new DownloadStartingArguments(operation));
    arguments->pending->then([arguments, operation, answer] {
      if (!arguments->cancelled()) state().download = operation;
      answer({{"path", to_utf8(operation->path().c_str())},
              {"cancel", arguments->cancelled()},
              {"handled", arguments->handled()}});
    });
    download_starting_.invoke(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2DownloadStartingEventArgs*>(arguments.get()));
    arguments->pending->raised();
  }

  static std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
      const auto byte = [&bytes](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]));
      };
      const unsigned n = (byte(i) << 16U) | (byte(i + 1) << 8U) | byte(i + 2);
      for (const unsigned shift : {18U, 12U, 6U, 0U}) out.push_back(digits[(n >> shift) & 63U]);
    }
    if (i < bytes.size()) {
      unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16U;
      if (i + 1 < bytes.size()) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8U;
      out.push_back(digits[(n >> 18U) & 63U]);
      out.push_back(digits[(n >> 12U) & 63U]);
      out.push_back(i + 1 < bytes.size() ? digits[(n >> 6U) & 63U] : '=');
      out.push_back('=');
    }
    return out;
  }

  const std::wstring& source() const { return source_; }

 private:
  HRESULT go(int step, const char* name) noexcept {
    return guarded([&] {
      record(name);
      if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      const auto target = static_cast<std::ptrdiff_t>(index_) + step;
      if (target < 0 || target >= static_cast<std::ptrdiff_t>(history_.size())) return S_OK;
      supersede();
      post([self = Ref<WebView>::share(this), target] {
        self->index_ = static_cast<std::size_t>(target);
        self->navigate(self->history_[self->index_], false, false,
                       COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD, true, {});
      });
      return S_OK;
    });
  }

  // A navigation asked for now replaces the one under way.
  void supersede() { ++generation_; }

  void finish(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    const auto arguments =
        Ref<NavigationCompletedArguments>::adopt(new NavigationCompletedArguments(id, success, status));
    navigation_completed_.invoke(static_cast<ICoreWebView2*>(this),
                                 static_cast<ICoreWebView2NavigationCompletedEventArgs*>(arguments.get()));
  }

  Ref<Settings> settings_;
  std::wstring source_ = L"about:blank";
  std::vector<std::wstring> history_;
  std::size_t index_ = 0;
  UINT64 next_id_ = 0, last_id_ = 0, generation_ = 0;
  int scripts_ = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting_;
};

class Controller final : public Object<ICoreWebView2Controller4> {
 public:
  explicit Controller(HWND parent) : parent_(parent), view_(Ref<WebView>::adopt(new WebView())) {}

  WebView& view() { return *view_.get(); }
  bool closed() const { return closed_; }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) noexcept override {
    record("get_CoreWebView2");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return give_object<ICoreWebView2>(view_.get(), view);
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) noexcept override { return give(visible_, visible); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) noexcept override {
    return guarded([&] {
      record("put_IsVisible", visible != FALSE);
      visible_ = visible;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) noexcept override { return give(bounds_, bounds); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) noexcept override {
    return guarded([&] {
      record("put_Bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom});
      bounds_ = bounds;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) noexcept override { return give(zoom_, factor); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) noexcept override {
    return guarded([&] {
      record("put_ZoomFactor", factor);
      if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      zoom_ = factor;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken* token) noexcept override {
    record("add_ZoomFactorChanged");
    return give<EventRegistrationToken>({0}, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) noexcept override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                         EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_GotFocus");
      return got_focus_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) noexcept override {
    return guarded([&] { return got_focus_.remove(token); });
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                          EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_LostFocus");
      return lost_focus_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) noexcept override {
    return guarded([&] { return lost_focus_.remove(token); });
  }
  // The webview takes the focus, GotFocus raised later, unless the `focus` command said it
  // cannot.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) noexcept override {
    return guarded([&] {
      record("MoveFocus", static_cast<int>(reason));
      if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      if (movable_) {
        post([self = Ref<Controller>::share(this)] {
          if (!self->closed_) self->set_focus(true, self->movable_);
        });
      }
      return S_OK;
    });
  }
  // Gives the webview the focus or takes it away (GotFocus, LostFocus), and says whether a
  // later MoveFocus gives it back.
  void set_focus(bool focused, bool movable) {
    movable_ = movable;
    if (focused == focused_) return;
    focused_ = focused;
    (focused ? got_focus_ : lost_focus_).invoke(static_cast<ICoreWebView2Controller*>(this), nullptr);
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) noexcept override {
    return guarded([&] {
      record("add_AcceleratorKeyPressed");
      return accelerator_keys_.add(handler, token);
    });
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) noexcept override {
    return guarded([&] { return accelerator_keys_.remove(token); });
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) noexcept override { return give(parent_, parent); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) noexcept override {
    record("put_ParentWindow");
    parent_ = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() noexcept override {
    record("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() noexcept override {
    return guarded([&] {
      record("Close");
      close();
      return S_OK;
    });
  }
  void close() {
    closed_ = true;
    view_->closed = true;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) noexcept override {
    return give(background_, colour);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) noexcept override {
    return guarded([&] {
      record("put_DefaultBackgroundColor", {colour.A, colour.R, colour.G, colour.B});
      background_ = colour;
      return S_OK;
    });
  }

  // AcceleratorKeyPressed for a key pressed with the modifiers held, as the keyboard's state
  // says while the handlers run.
  json key(UINT key, bool control, bool shift, bool alt, bool repeat) {
    BYTE saved[256];
    GetKeyboardState(saved);
    BYTE keys[256];
    std::copy(std::begin(saved), std::end(saved), std::begin(keys));
    const auto set = [&keys](std::initializer_list<int> names, bool down) {
      for (const int name : names) keys[name] = down ? 0x80 : 0;
    };
    set({VK_CONTROL, VK_LCONTROL}, control);
    set({VK_SHIFT, VK_LSHIFT}, shift);
    set({VK_MENU, VK_LMENU}, alt);
    keys[key & 0xFFU] = 0x80;
    SetKeyboardState(keys);
    const auto arguments = Ref<AcceleratorKeyArguments>::adopt(new AcceleratorKeyArguments(key, alt, repeat));
    accelerator_keys_.invoke(static_cast<ICoreWebView2Controller*>(this),
                             static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(arguments.get()));
    SetKeyboardState(saved);
    return {{"handled", arguments->handled()}, {"browser_key", arguments->browser_key()}};
  }

 private:
  HWND parent_;
  Ref<WebView> view_;
  bool closed_ = false;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  double zoom_ = 1.0;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
  bool focused_ = false, movable_ = true;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_keys_;
  Handlers<ICoreWebView2FocusChangedEventHandler> got_focus_, lost_focus_;
};

class Environment final : public Object<ICoreWebView2Environment15> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) noexcept override {
    return guarded([&] {
      record("CreateCoreWebView2Controller");
      if (handler == nullptr) return E_POINTER;
      if (IsWindow(parent) == FALSE) return E_INVALIDARG;
      // Made later, on the UI thread, as the real engine does.
      post(
          [parent, handler = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)] {
            if (const HRESULT failure = std::exchange(state().fail_next_controller, S_OK); FAILED(failure)) {
              handler->Invoke(failure, nullptr);
              return;
            }
            const auto controller = Ref<Controller>::adopt(new Controller(parent));
            state().controller = controller;
            state().navigated = false;
            handler->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(controller.get()));
          });
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) noexcept override {
    return guarded([&] {
      record("CreateWebResourceResponse", status);
      if (response == nullptr) return E_POINTER;
      *response =
          new Response(content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"");
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) noexcept override {
    return co_string(L"0.0.0.0 scripted", version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken* token) noexcept override {
    return give<EventRegistrationToken>({0}, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) noexcept override {
    return S_OK;
  }
};

void became_ready() {
  for (auto& waiting : std::exchange(state().waiting_ready, {})) waiting();
}

bool ready() {
  return state().controller && !state().controller->closed() && state().navigated;
}

// The options' values, read as the engine reads them.
json options_of(ICoreWebView2EnvironmentOptions* options) {
  if (options == nullptr) return nullptr;
  const auto text = [](auto getter) -> json {
    LPWSTR value = nullptr;
    if (FAILED(getter(&value))) return nullptr;
    std::string converted = to_utf8(value);
    CoTaskMemFree(value);
    return converted;
  };
  BOOL single_sign_on = FALSE;
  options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on);
  return {{"AdditionalBrowserArguments",
           text([options](LPWSTR* v) { return options->get_AdditionalBrowserArguments(v); })},
          {"Language", text([options](LPWSTR* v) { return options->get_Language(v); })},
          {"TargetCompatibleBrowserVersion",
           text([options](LPWSTR* v) { return options->get_TargetCompatibleBrowserVersion(v); })},
          {"AllowSingleSignOnUsingOSPrimaryAccount", single_sign_on != FALSE}};
}

json environment_variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  if (length == 0 || length >= 1024) return nullptr;
  return to_utf8(value);
}

// --- The process's own windows, for dialogs the scenarios read and answer.

std::string text_of(HWND window) {
  wchar_t text[2048];
  const int length = GetWindowTextW(window, text, 2048);
  return length > 0 ? to_utf8(text) : std::string();
}

std::string class_of(HWND window) {
  wchar_t name[256];
  return GetClassNameW(window, name, 256) > 0 ? to_utf8(name) : std::string();
}

// The visible top-level windows of this process, or of every process.
std::vector<HWND> visible_windows(bool everyone = false) {
  struct Search {
    bool everyone;
    std::vector<HWND> found;
  } search{everyone, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* looking = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if ((looking->everyone || owner == GetCurrentProcessId()) && IsWindowVisible(window) != FALSE) {
          looking->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> own_windows() {
  return visible_windows();
}

std::vector<HWND> children_of(HWND window) {
  std::vector<HWND> found;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The shell's main window, of this process.
HWND main_window() {
  for (HWND window : visible_windows()) {
    if (class_of(window) == "TaluvexWindow") return window;
  }
  return nullptr;
}

json windows_shown(bool everyone) {
  json list = json::array();
  for (HWND window : visible_windows(everyone)) {
    json texts = json::array();
    for (HWND child : children_of(window)) {
      if (IsWindowVisible(child) == FALSE) continue;
      if (const std::string text = text_of(child); !text.empty()) texts.push_back(text);
    }
    RECT frame{};
    GetWindowRect(window, &frame);
    list.push_back({{"class", class_of(window)},
                    {"title", text_of(window)},
                    {"texts", texts},
                    {"rect", {frame.left, frame.top, frame.right, frame.bottom}}});
  }
  return list;
}

// Clicks the button labelled `label` (its mnemonic ampersands aside) of the window titled `title`.
bool press(const std::string& title, const std::string& label) {
  const auto plain = [](std::string text) {
    std::erase(text, '&');
    return text;
  };
  for (HWND window : own_windows()) {
    if (text_of(window) != title) continue;
    for (HWND child : children_of(window)) {
      if (plain(text_of(child)) == label && class_of(child) == "Button") {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(child), BN_CLICKED),
                     reinterpret_cast<LPARAM>(child));
        return true;
      }
    }
  }
  return false;
}

// A window standing for another program's, to take the front from the program's own.
HWND other_program_window() {
  static HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TaluvexScriptedOtherProgram";
    RegisterClassExW(&window_class);
    return CreateWindowExW(0, window_class.lpszClassName, L"Autre programme", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                           300, nullptr, nullptr, window_class.hInstance, nullptr);
  }();
  return window;
}

// Answers once Windows reports `target` in front: Wine updates the foreground window from its
// queue, after the call that changed it.
void answer_when_in_front(HWND target, std::function<void(json)> answer, int tries) {
  post([target, answer = std::move(answer), tries]() mutable {
    HWND front = GetForegroundWindow();
    if (front == target || tries == 0) {
      answer({{"foreground", class_of(front)}});
    } else {
      Sleep(20);
      answer_when_in_front(target, std::move(answer), tries - 1);
    }
  });
}

// The main window's menu entries: their labels (mnemonic and shortcut's text aside) and numbers.
std::vector<std::pair<std::string, UINT>> menu_entries(HWND window) {
  std::vector<std::pair<std::string, UINT>> found;
  HMENU bar = window != nullptr ? GetMenu(window) : nullptr;
  for (int menu = 0; bar != nullptr && menu < GetMenuItemCount(bar); ++menu) {
    HMENU entries = GetSubMenu(bar, menu);
    for (int entry = 0; entries != nullptr && entry < GetMenuItemCount(entries); ++entry) {
      wchar_t text[256];
      if (GetMenuStringW(entries, static_cast<UINT>(entry), text, 256, MF_BYPOSITION) <= 0) continue;
      std::string shown = to_utf8(text);
      shown = shown.substr(0, shown.find('\t'));
      std::erase(shown, '&');
      found.emplace_back(shown, GetMenuItemID(entries, entry));
    }
  }
  return found;
}

// Unicode text on the clipboard, as another program would put it there.
bool set_clipboard(const std::wstring& text) {
  if (OpenClipboard(nullptr) == FALSE) return false;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool done = false;
  if (memory != nullptr) {
    if (void* target = GlobalLock(memory)) {
      std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(target));
      GlobalUnlock(memory);
      done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    if (!done) GlobalFree(memory);
  }
  CloseClipboard();
  return done;
}

// --- The commands.

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_named(const std::string& name) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts = {
      {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"other", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER}};
  const auto found = contexts.find(name);
  if (found == contexts.end()) throw std::invalid_argument("unknown context " + name);
  return found->second;
}

}  // namespace

std::string to_utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.resize(converted.size() - 1);
  return converted;
}

std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), size);
  return converted;
}

HRESULT co_string(const std::wstring& text, LPWSTR* out) noexcept {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

namespace {

// TALUVEX_TEST_ENGINE_JOURNAL: every call also goes there at once, with the time the system's
// clock gave it, so that what the program did is known after it ended (the channel goes with it).
HANDLE journal() {
  static const HANDLE file = [] {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"TALUVEX_TEST_ENGINE_JOURNAL", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return INVALID_HANDLE_VALUE;
    return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  return file;
}

void write_to_journal(json entry) noexcept {
  try {
    const HANDLE file = journal();
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    entry["time"] = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const std::string line = entry.dump() + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } catch (...) {
  }
}

}  // namespace

void record(const std::string& name, json argument) {
  json call = {{"name", name}};
  if (!argument.is_null()) call["arg"] = std::move(argument);
  write_to_journal(call);
  const std::lock_guard lock(calls_lock);
  calls_made.push_back(std::move(call));
}

json take_calls() {
  const std::lock_guard lock(calls_lock);
  return std::exchange(calls_made, json::array());
}

HRESULT not_implemented(const char* name) noexcept {
  try {
    record(name, "E_NOTIMPL");
  } catch (...) {
  }
  return E_NOTIMPL;
}

void post(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  HWND window = ui_window.load();
  if (window != nullptr &&
      PostMessageW(window, run_posted_work, 0, reinterpret_cast<LPARAM>(owned.get())) != FALSE) {
    static_cast<void>(owned.release());
  }
}

void run_command(const json& command, std::function<void(json)> answer) {
  const std::string name = command.at("cmd").get<std::string>();
  State& current = state();
  if (name == "calls") {
    answer({{"calls", take_calls()}});
    return;
  }
  if (name == "release") {
    current.released = true;
    for (auto& creation : std::exchange(current.held, {})) creation();
    answer({{"ok", true}});
    return;
  }
  if (name == "fail-next-controller") {
    current.fail_next_controller = static_cast<HRESULT>(command.value("hresult", 0x80004005U));
    answer({{"ok", true}});
    return;
  }
  if (name == "wait-ready") {
    if (ready()) {
      answer({{"ok", true}});
    } else {
      current.waiting_ready.push_back([answer] { answer({{"ok", true}}); });
    }
    return;
  }
  if (name == "windows") {
    answer({{"windows", windows_shown(command.value("all", false))}});
    return;
  }
  if (name == "close-window") {
    bool closed = false;
    for (HWND window : visible_windows(true)) {
      if (class_of(window) == command.at("class").get<std::string>() &&
          text_of(window) == command.at("title").get<std::string>()) {
        closed = PostMessageW(window, WM_CLOSE, 0, 0) != FALSE || closed;
      }
    }
    answer({{"closed", closed}});
    return;
  }
  if (name == "press") {
    answer({{"pressed",
             press(command.at("title").get<std::string>(), command.at("button").get<std::string>())}});
    return;
  }
  if (name == "screen") {
    // The work area of the monitor the program's main window is on (the primary one without it).
    HWND main = main_window();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    json result = {{"work_area", {area.left, area.top, area.right, area.bottom}}};
    if (main != nullptr) {
      RECT frame{}, client{};
      GetWindowRect(main, &frame);
      GetClientRect(main, &client);
      result["window"] = {frame.left, frame.top, frame.right, frame.bottom};
      result["client"] = {client.right, client.bottom};
      result["dpi"] = GetDpiForWindow(main);
    }
    answer(result);
    return;
  }
  if (name == "activate") {
    // What Windows tells a window when another one takes the keyboard, or gives it back.
    HWND main = main_window();
    if (main != nullptr) {
      SendMessageW(main, WM_ACTIVATE, command.at("active").get<bool>() ? WA_ACTIVE : WA_INACTIVE, 0);
    }
    answer({{"ok", main != nullptr}});
    return;
  }
  if (name == "foreground") {
    // Another program's window in front, or the program's own again.
    const bool own = command.at("window").get<std::string>() == "main";
    HWND target = own ? main_window() : other_program_window();
    if (target == nullptr) {
      answer({{"error", "no such window"}});
      return;
    }
    if (!own) ShowWindow(target, SW_SHOWNORMAL);
    SetForegroundWindow(target);
    answer_when_in_front(target, std::move(answer), 50);
    return;
  }
  if (name == "show-window") {
    // As the user minimising the window, or the program hiding it; shown or not, it is found.
    const std::string wanted = command.at("state").get<std::string>();
    if (wanted != "minimize" && wanted != "hide") throw std::invalid_argument("unknown state " + wanted);
    HWND main = FindWindowExW(nullptr, nullptr, L"TaluvexWindow", nullptr);
    if (main != nullptr) ShowWindow(main, wanted == "minimize" ? SW_MINIMIZE : SW_HIDE);
    answer({{"ok", main != nullptr}});
    return;
  }
  if (name == "window-state") {
    HWND main = FindWindowExW(nullptr, nullptr, L"TaluvexWindow", nullptr);
    answer({{"visible", main != nullptr && IsWindowVisible(main) != FALSE},
            {"minimized", main != nullptr && IsIconic(main) != FALSE}});
    return;
  }
  if (name == "menu") {
    // As when the user chooses the entry: the menu's WM_COMMAND, posted.
    HWND main = main_window();
    const std::string label = command.at("label").get<std::string>();
    json labels = json::array();
    for (const auto& [shown, number] : menu_entries(main)) {
      if (shown == label) {
        answer({{"sent", PostMessageW(main, WM_COMMAND, MAKEWPARAM(number, 0), 0) != FALSE}});
        return;
      }
      labels.push_back(shown);
    }
    answer({{"sent", false}, {"entries", labels}});
    return;
  }
  if (name == "end-session") {
    // As Windows does at log-off: the question, then the end if every window agreed. Answered
    // first: the program may end on the way.
    answer({{"ok", true}});
    post([] {
      HWND main = main_window();
      if (main == nullptr) return;
      const LRESULT agreed = SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      SendMessageW(main, WM_ENDSESSION, agreed != 0 ? TRUE : FALSE, ENDSESSION_LOGOFF);
    });
    return;
  }
  if (name == "set-clipboard") {
    answer({{"ok", set_clipboard(to_wide(command.at("text").get<std::string>()))}});
    return;
  }
  if (name == "state") {
    json result = {{"ready", ready()}, {"controller", static_cast<bool>(current.controller)}};
    if (current.controller) {
      result["closed"] = current.controller->closed();
      result["source"] = to_utf8(current.controller->view().source().c_str());
    }
    answer(result);
    return;
  }
  if (!current.controller || current.controller->closed()) {
    answer({{"error", "no webview"}});
    return;
  }
  Controller& controller = *current.controller.get();
  WebView& view = controller.view();
  if (name == "navigate") {
    view.navigate(to_wide(command.at("uri").get<std::string>()), command.value("user", false),
                  command.value("redirect", false), COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
                  command.value("complete", true), [answer](bool cancelled) {
                    answer({{"cancel", cancelled}});
                  });
  } else if (name == "new-window") {
    view.new_window(to_wide(command.at("uri").get<std::string>()), command.value("user", true), answer);
  } else if (name == "fetch") {
    view.fetch(to_wide(command.at("uri").get<std::string>()),
               context_named(command.value("context", "document")), answer);
  } else if (name == "key") {
    bool control = false, shift = false, alt = false;
    for (const auto& modifier : command.value("mods", json::array())) {
      const std::string held = modifier.get<std::string>();
      control = control || held == "ctrl";
      shift = shift || held == "shift";
      alt = alt || held == "alt";
    }
    answer(controller.key(command.at("vk").get<UINT>(), control, shift, alt, command.value("repeat", false)));
  } else if (name == "focus") {
    controller.set_focus(command.at("webview").get<bool>(), command.value("movable", true));
    answer({{"ok", true}});
  } else if (name == "process-failed") {
    const std::string kind = command.at("kind").get<std::string>();
    if (kind == "render-exited") {
      view.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    } else if (kind == "browser-exited") {
      // The controller and its webview are closed for good once the browser process is gone.
      auto kept = current.controller;
      view.closed = true;
      view.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      kept->close();
    } else {
      throw std::invalid_argument("unknown process failure " + kind);
    }
    answer({{"ok", true}});
  } else if (name == "download") {
    view.download(to_wide(command.at("uri").get<std::string>()), answer);
  } else if (name == "download-state") {
    if (!current.download) {
      answer({{"error", "no download"}});
      return;
    }
    const std::string wanted = command.at("state").get<std::string>();
    if (wanted != "completed" && wanted != "interrupted")
      throw std::invalid_argument("unknown state " + wanted);
    std::exchange(current.download, {})->finish(wanted == "completed");
    answer({{"ok", true}});
  } else {
    answer({{"error", "unknown command " + name}});
  }
}

}  // namespace scripted_engine

// The loader's one entry point the shell uses. Its completion handler runs later, on this
// thread's message loop; with TALUVEX_TEST_ENGINE_HOLD=1, only once the channel says `release`.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) noexcept {
  using namespace scripted_engine;
  return guarded([&] {
    record(
        "CreateCoreWebView2EnvironmentWithOptions",
        {{"browserExecutableFolder", browser_folder != nullptr ? json(to_utf8(browser_folder)) : json()},
         {"userDataFolder", user_data_folder != nullptr ? json(to_utf8(user_data_folder)) : json()},
         {"options", options_of(options)},
         {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR")}});
    if (handler == nullptr) return E_POINTER;
    // Never unloaded: the channel's thread runs in this module until the process ends.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&CreateCoreWebView2EnvironmentWithOptions), &self);
    make_ui_window();
    start_channel();
    auto creation = [handler =
                         Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler)] {
      const auto environment = Ref<Environment>::adopt(new Environment());
      state().environment = environment;
      handler->Invoke(S_OK, environment.get());
    };
    wchar_t hold[8];
    const DWORD length = GetEnvironmentVariableW(L"TALUVEX_TEST_ENGINE_HOLD", hold, 8);
    if (length == 1 && hold[0] == L'1' && !state().released) {
      state().held.push_back(std::move(creation));
    } else {
      post(std::move(creation));
    }
    return S_OK;
  });
}

// The process's end as the system tells the engine's module, in the journal after the last call.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) scripted_engine::write_to_journal({{"name", "process-end"}});
  return TRUE;
}
