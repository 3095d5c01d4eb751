// The platform layer as the portable core sees it: the window shell, the engine and the
// operating system. Each platform implements it (GTK/WebKitGTK on Linux).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/menu.hpp"

namespace taluvex::platform {

// A window holding one webview. Requests are queued to the shell and return at once;
// their failures are not reported.
class WebviewWindow {
 public:
  WebviewWindow() = default;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;
  virtual ~WebviewWindow() = default;

  virtual void navigate(const std::string& address) = 0;
  virtual void evaluate_script(const std::string& script) = 0;
  virtual void reload() = 0;
  virtual void set_zoom(double factor) = 0;  // page zoom: the whole page scales
  virtual void restore() = 0;                // un-minimise
  virtual void show() = 0;
  virtual void focus() = 0;
};

// What the shell reports about a window; only keyboard focus changes are told apart.
enum class WindowEvent { focus_gained, focus_lost, other };

// The running application as handlers, commands and tasks reach it.
class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  virtual ~Application() = default;

  // The window with this label, or null when there is none.
  virtual WebviewWindow* find_window(std::string_view label) = 0;

  // Hands an address to the desktop's default program for its scheme.
  virtual void open_with_default_program(const std::string& address) = 0;

  // Shows a file selected in the file manager.
  virtual void show_in_folder(const std::filesystem::path& file) = 0;

  // The desktop clipboard's text, or nothing when it holds none or cannot be read.
  virtual std::optional<std::string> clipboard_text() = 0;

  // An information dialog with one OK button; queued, never waited for.
  virtual void show_message(const std::string& title, const std::string& message) = 0;

  // Ends the application's event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // The application's menu bar, shown on the main window. Throws std::runtime_error when the
  // shell cannot build it. A shell without menus ignores it.
  virtual void set_menu(const MenuBar& menu) { static_cast<void>(menu); }

  // Told the id of each chosen program item (MenuItem::id), on the event loop's thread.
  using MenuEventHandler = std::function<void(Application&, const std::string& id)>;
  virtual void on_menu_event(MenuEventHandler handler) { static_cast<void>(handler); }

  // Told every event of every window, on the event loop's thread.
  using WindowEventHandler = std::function<void(Application&, WebviewWindow&, WindowEvent)>;
  virtual void on_window_event(WindowEventHandler handler) { static_cast<void>(handler); }

  // Shared values registered at start and reached by their type.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  T& state() {
    return *static_cast<T*>(state_.at(std::type_index(typeid(T))).get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

// The user's preferred interface languages, most preferred first, or nothing when the
// system cannot tell.
std::optional<std::vector<std::string>> preferred_ui_languages();

}  // namespace taluvex::platform
