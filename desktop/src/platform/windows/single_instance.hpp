// One running instance per user and desktop: a later launch hands its command line and working
// folder to the first one over WM_COPYDATA and ends with status 0.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taluvex::platform::windows {

// The names derived from the application identifier.
struct InstanceNames {
  std::wstring mutex, window_class, window_title;
  static InstanceNames of(std::string_view identifier);
};

// What this program sends: NUL-separated pieces. Also accepted: the "|"-separated text form,
// which another sender of the same message may use.
constexpr ULONG_PTR hand_over_tag = 1543;
constexpr ULONG_PTR piped_hand_over_tag = 1542;
// A command line is a few hundred bytes; more is not a launch of this program.
constexpr std::size_t largest_hand_over = 64 * 1024;

struct HandOver {
  std::string working_directory;
  std::vector<std::string> arguments;  // the launch's own path first
};

// The working folder, then for each argument a NUL and the argument: UTF-8, no terminator.
std::string encode_hand_over(const HandOver& hand_over);

// A received payload by its tag; absent for any other tag and above largest_hand_over bytes.
// Ill-formed UTF-8 is replaced.
std::optional<HandOver> decode_hand_over(ULONG_PTR tag, std::string_view payload);

// Whether CreateMutexW's outcome shows an instance already running: the mutex existed, or it
// exists and cannot even be opened (held by another account's process in this session, whose
// security lets this one in only to fail).
bool another_instance_runs(bool mutex_made, DWORD error);

class SingleInstance {
 public:
  using Callback = std::function<void(const HandOver&)>;

  // Called before any window exists. In the first instance, returns the guard, whose message
  // window gives each later launch's hand-over to `callback` on this thread's message loop.
  // In a later instance, hands this process's command line over and ends the process with
  // status 0: it does not return. Throws std::runtime_error when the first instance's window
  // cannot be made.
  static std::unique_ptr<SingleInstance> start(std::string_view identifier, Callback callback);

  // What a later instance sends: found (within 40 looks, 25 ms apart) and sent (answer within
  // 10 s) or not. Exposed for tests.
  static bool hand_over(std::string_view identifier, ULONG_PTR tag, std::string_view payload);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  HWND window() const { return window_; }

 private:
  SingleInstance() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

  HANDLE mutex_ = nullptr;
  ATOM window_class_ = 0;
  HWND window_ = nullptr;
  std::wstring class_name_;
  Callback callback_;
};

// This process's command line items and working folder.
HandOver this_launch();

}  // namespace taluvex::platform::windows
