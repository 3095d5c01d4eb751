// The Win32 application behind the platform interface: the single-instance guard, the engine's
// environment, the event loop and the windows. Its operations live by concern in window.cpp,
// local_origin.cpp, downloads.cpp, dialogs.cpp and menu_bar.cpp.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lifecycle.hpp"
#include "platform/platform.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/menu_bar.hpp"
#include "platform/windows/single_instance.hpp"

namespace taluvex::platform::windows {

class Window;

class Shell final : public Application {
 public:
  explicit Shell(ShellConfiguration configuration);
  ~Shell() override;

  // See windows::run.
  int run();

  WebviewWindow* find_window(std::string_view label) override;
  void open_with_default_program(const std::string& address) override;
  void show_in_folder(const std::filesystem::path& file) override;
  std::optional<std::string> clipboard_text() override;
  void show_message(const std::string& title, const std::string& message) override;
  void exit(int code) override;
  WebviewWindow& create_window(const WindowSettings& settings) override;
  bool ask_labelled_question(const std::string& title, const std::string& message,
                             const std::string& accept_label, const std::string& decline_label) override;
  void run_on_main_thread(std::function<void()> work) override { post(std::move(work)); }
  bool exit_clean_up() override;
  void spawn(std::function<void()> task, std::function<void()> stop) override;
  void set_menu(const MenuBar& menu) override;
  void on_menu_event(MenuEventHandler handler) override { menu_handler_ = std::move(handler); }
  void on_window_event(WindowEventHandler handler) override { window_handler_ = std::move(handler); }

  // Runs `work` on the event loop's thread, later; callable from any thread. Dropped once the
  // loop has ended.
  void post(std::function<void()> work);
  bool on_main_thread() const { return GetCurrentThreadId() == main_thread_; }

  // For the windows.
  const ShellConfiguration& configuration() const { return configuration_; }
  void menu_command(Window& window, UINT command);
  // The program item a key chooses, told to the menu handler; false when the key is not one of
  // the program's shortcuts. A repeat of a held key chooses nothing.
  bool shortcut(const KeyChord& chord, bool repeat);
  void window_event(Window& window, WindowEvent event);
  void window_closed(Window& window);
  Window* first_window();
  // The engine could not make a window's webview: tried again once from a new environment,
  // else a start failure.
  void webview_failed(Window& window, HRESULT result);
  // The engine's browser process ended: every webview is closed, and made again from a new
  // environment.
  void engine_lost();
  // The session ends (log-off, shut-down): the application ends as Quit ends it, before
  // Windows ends the process.
  void end_session();

  // A fatal start failure: reported through the configuration, then the process ends.
  [[noreturn]] void fail(const std::string& error) noexcept;

 private:
  static LRESULT CALLBACK dispatch_procedure(HWND window, UINT message, WPARAM w, LPARAM l) noexcept;
  void second_instance(const HandOver& hand_over);
  void new_environment();
  void environment_ready(HRESULT result, const Com<ICoreWebView2Environment>& environment);
  void run_loop();
  // The exit clean-up, on the event loop's thread.
  void release_for_exit() noexcept;

  ShellConfiguration configuration_;
  DWORD main_thread_ = GetCurrentThreadId();
  std::unique_ptr<SingleInstance> instance_;
  std::atomic<HWND> dispatch_{nullptr};
  std::unique_ptr<Engine> engine_;
  Com<ICoreWebView2Environment> environment_;
  bool set_up_ = false;
  bool environment_pending_ = false;
  bool recovering_ = false;  // the new environment follows the browser process's end
  bool released_ = false;    // the exit clean-up ran: no engine nor window any more
  int webview_retries_ = 0;
  Workers workers_;
  WindowRegistry<Window> windows_;
  std::optional<MenuBar> menu_;
  std::vector<MenuCommand> menu_commands_;
  std::vector<Shortcut> shortcuts_;
  MenuEventHandler menu_handler_;
  WindowEventHandler window_handler_;
  std::optional<int> exit_code_;
};

}  // namespace taluvex::platform::windows
