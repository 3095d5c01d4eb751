/*
 * Wraps calls to the Windows shell, the clipboard and the environment in functions that take and
 * return UTF-8 strings or paths. Each function stands alone and shares no state with the others. A
 * Windows failure is dropped, becomes an absent value or, for the installer, becomes a text. Two
 * guard classes tie COM and the open clipboard to a scope, so early returns undo them too.
 */
#include "platform/windows/system.hpp"

#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/windows/text.hpp"

namespace taluvex::platform::windows {
namespace {

// COM for the calls of this thread that need it; released only if this call started it.
class ComForThisThread {
 public:
  ComForThisThread() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;
  ~ComForThisThread() {
    // S_FALSE, for a thread that already has COM in this mode, is a success as well and must be
    // balanced. A failure, such as a thread already in another mode, must not be, or it would take
    // away COM that someone else started.
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

struct ItemListDeleter {
  void operator()(ITEMIDLIST* list) const { ILFree(list); }
};
using ItemList = std::unique_ptr<ITEMIDLIST, ItemListDeleter>;

// Another program may hold the clipboard for a moment, hence the retries: six attempts with five
// pauses, at most about 25 ms of sleep. Check is_open before using the clipboard.
class OpenClipboardGuard {
 public:
  OpenClipboardGuard() {
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (OpenClipboard(nullptr) != FALSE) {
        open_ = true;
        return;
      }
    }
  }
  OpenClipboardGuard(const OpenClipboardGuard&) = delete;
  OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;
  ~OpenClipboardGuard() {
    if (open_) CloseClipboard();
  }
  bool is_open() const { return open_; }

 private:
  bool open_ = false;
};

// With ALLOCATE_BUFFER Windows makes the buffer and writes its address into `buffer`, which is why
// a pointer to the pointer is passed under a cast. The caller always gets some text, at the least
// "system error 5" for code 5.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view message(buffer, length);
    // System messages usually end in a line break, which would spoil a one-line display.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
      message.remove_suffix(1);
    }
    text = wide_to_utf8_replacing(message);
  }
  // Freed only now, because `message` is a view into this buffer.
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

}  // namespace

void open_with_default_program(const std::string& address) {
  const ComForThisThread com;
  // `info` keeps only a pointer, so this string must live until the call returns.
  const std::wstring file = utf8_to_wide(address);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Waits for the hand-over to finish: the calling thread may end right after.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  static_cast<void>(ShellExecuteExW(&info));
}

void show_in_folder(const std::filesystem::path& file) {
  std::error_code error;
  // The item lists need a full path, and a bare file name would have no parent folder to open.
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return;
  // Declared before the item lists, so they are freed while COM is still available.
  const ComForThisThread com;
  const ItemList folder(ILCreateFromPathW(absolute.parent_path().c_str()));
  const ItemList item(ILCreateFromPathW(absolute.c_str()));
  if (!folder || !item) return;
  const ITEMIDLIST* selected[] = {item.get()};
  static_cast<void>(SHOpenFolderAndSelectItems(folder.get(), 1, selected, 0));
}

std::optional<std::string> clipboard_text() {
  const OpenClipboardGuard clipboard;
  if (!clipboard.is_open()) return std::nullopt;
  // The handle stays the clipboard's: it must not be freed, and it is good only while the guard
  // keeps the clipboard open.
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::nullopt;
  const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
  if (text == nullptr) return std::nullopt;
  // The text ends at its first NUL or at the end of its memory, whichever comes first.
  const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < capacity && text[length] != L'\0') ++length;
  // The strict conversion gives an absent value for an unpaired surrogate. It copies the text, so
  // the memory can be unlocked afterwards.
  auto converted = wide_to_utf8(std::wstring_view(text, length));
  GlobalUnlock(data);
  return converted;
}

std::optional<std::filesystem::path> temporary_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A result above MAX_PATH is the size that would be needed, and the buffer then holds no path.
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  std::error_code error;
  auto absolute = std::filesystem::absolute(std::filesystem::path(std::wstring(buffer, length)), error);
  if (error) return std::nullopt;
  return absolute;
}

std::optional<std::string> system_root() {
  // This size includes the NUL, the later length does not: "C:\Windows" gives 11, then 10. A
  // length that reaches the size means that the value grew between the calls. An empty value gives
  // 1, then 0, and counts as absent.
  const DWORD size = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return wide_to_utf8_replacing(value);
}

std::optional<std::string> start_installer(const std::string& program, const std::string& parameters) {
  const ComForThisThread com;
  const std::wstring file = utf8_to_wide(program);
  const std::wstring arguments = utf8_to_wide(parameters);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", file.c_str(), arguments.c_str(), nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a number dressed as a handle: above 32 is success, anything else an
  // error.
  if (reinterpret_cast<INT_PTR>(result) > 32) return std::nullopt;
  return error_text(GetLastError());
}

void set_application_user_model_id(const std::string& identifier) {
  SetCurrentProcessExplicitAppUserModelID(utf8_to_wide(identifier).c_str());
}

}  // namespace taluvex::platform::windows
