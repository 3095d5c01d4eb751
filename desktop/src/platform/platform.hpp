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
#include <utility>
#include <vector>

#include "base/ascii.hpp"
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

class Application;

// A page of the main frame started loading (again for each redirect, with the new
// address) or finished loading.
enum class PageLoad { started, finished };

// The only answer a shell accepts to a page asking for a new window.
enum class NewWindowResponse { deny };

// What becomes of a top-level navigation.
enum class NavigationDecision { show, hand_to_system, refuse };

// A download the engine is about to start.
struct DownloadRequest {
  std::string address;
  std::filesystem::path folder;  // the user's download folder
  std::string suggested_name;    // the engine's proposal, as it gives it: not yet a safe file name
  // Whether a file, or a download still running, already holds this path.
  std::function<bool(const std::filesystem::path&)> taken;
};

struct DownloadEnd {
  std::string address;
  std::optional<std::filesystem::path> path;  // where it was saved, if anywhere
  bool success = false;                       // the engine completed the download
};

// The hooks of a webview, all run on the event loop's thread. Addresses are the engine's
// serialized URLs. A hook left empty lets the engine go on, except downloads: none without
// `download_requested`.
struct WebviewHooks {
  // Asked before each top-level navigation; pure, so that it can be asked for any frame. The
  // engine does not say which frame a navigation belongs to: one to hand to the system goes
  // ahead, and `hand_to_system` is called only once the main frame shows it is its own, so a
  // frame never hands anything out.
  std::function<NavigationDecision(const std::string& address)> navigation;
  std::function<void(Application&, const std::string& address)> hand_to_system;
  // `user_started`: this is the one report of the main frame's load that shows the address a
  // user's action (a click, a key press) asked for, or where its redirects led; never set for a
  // page or a script acting by itself.
  std::function<void(Application&, WebviewWindow&, const std::string& address, PageLoad, bool user_started)>
      page_load;
  // Replaces the engine's new windows: none is ever opened. `user_started`: a user's action (a
  // click, a key press) asked for it, rather than a page or a script by itself.
  std::function<NewWindowResponse(Application&, const std::string& address, bool user_started)> new_window;
  // The path to save to, or nothing to cancel the download.
  std::function<std::optional<std::filesystem::path>(Application&, const DownloadRequest&)>
      download_requested;
  std::function<void(Application&, const DownloadEnd&)> download_finished;
  // The engine's process behind the page ended unasked (a crash, too much memory): the page
  // is gone and the window blank until something is loaded again.
  std::function<void(Application&)> web_process_ended;
};

struct Colour {
  unsigned char red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowSettings {
  std::string label;
  std::string title;
  std::string address;            // first content
  int width = 800, height = 600;  // client area, logical pixels
  int min_width = 0, min_height = 0;
  Colour background;                  // window and webview
  std::string initialization_script;  // main frame, every document, at its start
  WebviewHooks hooks;
};

// What the shell reports about a window; only keyboard focus changes are told apart.
enum class WindowEvent { focus_gained, focus_lost, other };

// The running application as handlers, commands and tasks reach it: everything a shell
// provides.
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

  // Builds a window and its webview, shown at once. Throws std::runtime_error on failure.
  virtual WebviewWindow& create_window(const WindowSettings& settings) = 0;

  // A question of the information kind with two buttons of its own: `accept_label` in the OK
  // role, `decline_label` in the Cancel role; no parent window. True for the accepting button;
  // false when declined, closed, or when the application quits first. Blocks until then: call
  // it from a task, never from the event loop's thread.
  virtual bool ask_labelled_question(const std::string& title, const std::string& message,
                                     const std::string& accept_label, const std::string& decline_label) = 0;

  // Runs `work` on the event loop's thread, later; callable from any thread.
  virtual void run_on_main_thread(std::function<void()> work) = 0;

  // The clean-up that precedes a normal exit, run now on the event loop's thread while the
  // caller waits, before an installer replaces the program: whatever an installer or the program
  // it starts again could trip on is released (the windows and their webviews, the engine's hold
  // on its data folder, the single-instance guard). Safe while the loop is inside a dialog or
  // another modal loop. The application then ends as when its last window closes, unless the
  // caller ends the process first. False when the application was already ending and nothing
  // ran. Blocks: call it from a task, never from the event loop's thread.
  virtual bool exit_clean_up() = 0;

  // Runs `task` on a worker thread without waiting for it. No worker outlives the application:
  // when its event loop has ended, and before anything of the shell goes, the shell answers
  // every question still waiting with a refusal, calls `stop` on the event loop's thread and
  // waits for `task` to return, which it must do soon after `stop`.
  virtual void spawn(std::function<void()> task, std::function<void()> stop) = 0;

  // The application's menu bar, shown on every window. Throws std::runtime_error when the
  // shell cannot build it.
  virtual void set_menu(const MenuBar& menu) = 0;

  // Told the id of each chosen program item (MenuItem::id), on the event loop's thread.
  using MenuEventHandler = std::function<void(Application&, const std::string& id)>;
  virtual void on_menu_event(MenuEventHandler handler) = 0;

  // Told every event of every window, on the event loop's thread.
  using WindowEventHandler = std::function<void(Application&, WebviewWindow&, WindowEvent)>;
  virtual void on_window_event(WindowEventHandler handler) = 0;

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

// An answer of the local origin.
struct LocalResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>>
      headers;       // name, value, in this order; Content-Type among them
  std::string body;  // bytes

  // The value of the first header of that name (compared ASCII case-insensitively), or nullptr.
  const std::string* header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
      if (ascii::equal_ignoring_case(header_name, name)) return &value;
    }
    return nullptr;
  }
};

// The local origin's answer when it cannot answer: status 500, text/plain, the origin allowed
// (`origin`, "scheme://host"), the reason as body. The same from the portable core and from a
// shell whose call of the core failed; without memory for the text, the body stays empty.
LocalResponse local_error_response(std::string_view origin, std::string_view reason) noexcept;

// What the program hands to the shell at start, in the order the shell uses it.
struct ShellConfiguration {
  std::string identifier;  // names the single-instance guard and the web data folders
  // Told, in the running instance, each later launch's arguments (its own path first) and
  // working folder; that launch then ends with status 0.
  std::function<void(Application&, const std::vector<std::string>& arguments,
                     const std::filesystem::path& working_directory)>
      second_instance;
  // The scheme whose requests the shell answers with `local_origin` (registered secure).
  std::string local_scheme;
  std::string local_host;
  std::function<LocalResponse(const std::string& address)> local_origin;
  std::vector<std::string> engine_languages;  // navigator.languages, Accept-Language
  // The host the first page reaches first: where the engine can, it looks up the host's proxy
  // and address while its web process starts, so that request does not wait for them.
  std::string early_host;
  // Test builds: a PEM certificate trusted for one host.
  std::optional<std::filesystem::path> trusted_certificate;
  std::string trusted_certificate_host;
  // The engine's own background before any window asks for one, where the engine takes it
  // only at its start (as the main window's, so that nothing flashes another colour).
  Colour engine_background;
  // Whether the engine's developer tools may open (test builds).
  bool developer_tools = false;
  // Run once before the event loop delivers events; an exception is a fatal start failure.
  std::function<void(Application&)> setup;
  // A fatal start failure: reports it and ends the process abnormally.
  std::function<void(const std::string& error)> start_failure;
};

// The user's preferred interface languages, most preferred first, or nothing when the
// system cannot tell.
std::optional<std::vector<std::string>> preferred_ui_languages();

}  // namespace taluvex::platform
