// The platform layer as the portable core sees it: the window shell, the engine and the
// operating system. Each platform implements it (GTK/WebKitGTK on Linux).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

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
