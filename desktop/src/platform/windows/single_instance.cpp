/*
 * Gives the first launch a named mutex and a message window, and makes a later launch send its
 * command line to that window and exit. The mutex decides the role, and the window, found by class
 * and title, carries the data. The first instance takes the mutex before it has a window, so the
 * sender has to look repeatedly. The window procedure finds its object through the window's user
 * data, so the object must live as long as the window.
 */
#include "platform/windows/single_instance.hpp"

#include <shellapi.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/windows/text.hpp"

namespace taluvex::platform::windows {
namespace {

constexpr DWORD window_extended_style =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
constexpr DWORD window_style = WS_POPUP | WS_VISIBLE;
// The first value is 0x08000000 + 0x00080000 + 0x80 + 0x20, the second 0x80000000 + 0x10000000; a
// change to either set of flags stops the build.
static_assert(window_extended_style == 0x080800A0 && window_style == 0x90000000);

// 40 looks with 25 ms after each make about one second of waiting.
constexpr int looks = 40;
constexpr auto pause_between_looks = std::chrono::milliseconds(25);
constexpr UINT send_timeout_ms = 10000;

// Returns at least one piece, even for empty text, and decode_hand_over relies on that when it
// takes the first. Empty pieces are kept: "a||b" gives three. The pieces point into `text` and
// must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Ill-formed UTF-8 replaced, the text kept otherwise.
std::string repaired(std::string_view text) {
  // The first conversion puts U+FFFD in place of each bad sequence, so the way back has only
  // well-formed text to encode.
  return wide_to_utf8_replacing(utf8_to_wide(text));
}

}  // namespace

// Both launches work these out separately, so they meet only if the identifier and the suffixes
// agree.
InstanceNames InstanceNames::of(std::string_view identifier) {
  const std::wstring base = utf8_to_wide(identifier);
  return {base + L"-sim", base + L"-sic", base + L"-siw"};
}

// The folder "C:\w" with arguments "a" and "b" gives 4 + 2 + 2 = 8 bytes. The count of arguments
// is not stored: the decoder gets it from the separators.
std::string encode_hand_over(const HandOver& hand_over) {
  std::string payload = hand_over.working_directory;
  for (const std::string& argument : hand_over.arguments) {
    payload.push_back('\0');
    payload += argument;
  }
  return payload;
}

std::optional<HandOver> decode_hand_over(ULONG_PTR tag, std::string_view payload) {
  // Checked before anything is split or copied.
  if (payload.size() > largest_hand_over) return std::nullopt;
  std::vector<std::string_view> pieces;
  if (tag == hand_over_tag) {
    pieces = split(payload, '\0');
  } else if (tag == piped_hand_over_tag) {
    // This form ends at its first NUL. Without one, find gives npos and substr keeps the whole
    // payload.
    pieces = split(payload.substr(0, payload.find('\0')), '|');
  } else {
    return std::nullopt;
  }
  HandOver hand_over;
  hand_over.working_directory = repaired(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) hand_over.arguments.push_back(repaired(pieces[i]));
  return hand_over;
}

HandOver this_launch() {
  HandOver launch;
  // The first call counts the terminating NUL and the second does not: "C:\w" gives 5, then 4. A
  // second result of 5 or more means that the folder changed to a longer one in between; the
  // folder is then left empty.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::wstring folder(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, folder.data());
    folder.resize(length < size ? length : 0);
    launch.working_directory = wide_to_utf8_replacing(folder);
  }
  int count = 0;
  wchar_t** items = CommandLineToArgvW(GetCommandLineW(), &count);
  if (items != nullptr) {
    for (int i = 0; i < count; ++i) launch.arguments.push_back(wide_to_utf8_replacing(items[i]));
    // The array and its strings are one block, freed by this single call.
    LocalFree(items);
  }
  return launch;
}

bool SingleInstance::hand_over(std::string_view identifier, ULONG_PTR tag, std::string_view payload) {
  const InstanceNames names = InstanceNames::of(identifier);
  HWND window = nullptr;
  for (int look = 0; look < looks; ++look) {
    window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    if (window != nullptr) break;
    std::this_thread::sleep_for(pause_between_looks);
  }
  if (window == nullptr) return false;

  DWORD owner = 0;
  // Done before the send, because the receiver's callback runs during it and may want to bring a
  // window to the front.
  if (GetWindowThreadProcessId(window, &owner) != 0) AllowSetForegroundWindow(owner);
  COPYDATASTRUCT data{};
  data.dwData = tag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = const_cast<char*>(payload.data());
  DWORD_PTR answer = 0;
  // Nonzero means that the message was processed in time; the receiver's own reply in `answer` is
  // not looked at.
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                             send_timeout_ms, &answer) != 0;
}

bool another_instance_runs(bool mutex_made, DWORD error) {
  return error == ERROR_ALREADY_EXISTS || (!mutex_made && error == ERROR_ACCESS_DENIED);
}

std::unique_ptr<SingleInstance> SingleInstance::start(std::string_view identifier, Callback callback) {
  const InstanceNames names = InstanceNames::of(identifier);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
  // CreateMutexW succeeds for an existing mutex too, and only the last error tells the difference,
  // so no other call may come between the two.
  if (another_instance_runs(mutex != nullptr, GetLastError())) {
    // The handle stays open until the process ends a few lines below.
    static_cast<void>(hand_over(identifier, hand_over_tag, encode_hand_over(this_launch())));
    ExitProcess(0);
  }

  // The constructor is private, which rules out std::make_unique. From the next line on the object
  // owns the mutex, so a throw below releases it through the destructor.
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->mutex_ = mutex;
  instance->callback_ = std::move(callback);
  instance->class_name_ = names.window_class;

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = instance->class_name_.c_str();
  instance->window_class_ = RegisterClassExW(&window_class);
  if (instance->window_class_ == 0)
    throw std::runtime_error("the single-instance window class cannot be registered");

  instance->window_ =
      CreateWindowExW(window_extended_style, instance->class_name_.c_str(), names.window_title.c_str(), 0, 0,
                      0, 0, 0, nullptr, nullptr, window_class.hInstance, nullptr);
  if (instance->window_ == nullptr) throw std::runtime_error("the single-instance window cannot be created");
  // Messages sent while the window is being created arrive before this pointer is set;
  // window_procedure therefore checks for null.
  SetWindowLongPtrW(instance->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(instance.get()));
  SetWindowLongPtrW(instance->window_, GWL_STYLE, static_cast<LONG_PTR>(window_style));
  return instance;
}

// The window goes first: a class cannot be unregistered while a window uses it, and no message may
// reach a dying object. DestroyWindow and ReleaseMutex work only on the thread that made the
// window and took the mutex, so destroy the object on the thread that called start.
SingleInstance::~SingleInstance() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (window_class_ != 0) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  if (mutex_ != nullptr) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

LRESULT CALLBACK SingleInstance::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COPYDATA) {
    auto* instance = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
    if (instance == nullptr || data == nullptr) return FALSE;
    const std::string_view payload(static_cast<const char*>(data->lpData), data->lpData ? data->cbData : 0);
    // The payload's memory is valid only during this message; decoding copies it into strings of
    // its own.
    const auto hand_over = decode_hand_over(data->dwData, payload);
    if (!hand_over) return FALSE;
    // No exception leaves a window procedure.
    try {
      if (instance->callback_) instance->callback_(*hand_over);
    } catch (...) {
    }
    return TRUE;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace taluvex::platform::windows
