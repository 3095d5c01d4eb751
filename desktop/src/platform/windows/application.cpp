#include "platform/windows/application.hpp"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/windows/shell.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/webview_rules.hpp"
#include "platform/windows/window.hpp"

namespace taluvex::platform::windows {
namespace {

constexpr UINT run_posted_work = WM_APP + 1;
constexpr wchar_t dispatch_class[] = L"TaluvexDispatch";

}  // namespace

Shell::Shell(ShellConfiguration configuration) : configuration_(std::move(configuration)) {}

// A worker may reach the windows until it is joined.
Shell::~Shell() {
  workers_.end();
}

int Shell::run() {
  try {
    // Before anything else: a later launch hands its command line over and ends here.
    instance_ = SingleInstance::start(configuration_.identifier,
                                      [this](const HandOver& hand_over) { second_instance(hand_over); });
    // The Start menu entry carries the same identity: the taskbar groups the windows under it.
    set_application_user_model_id(configuration_.identifier);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) throw std::runtime_error("COM cannot be started (" + hresult_text(com) + ")");

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = dispatch_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = dispatch_class;
    if (RegisterClassExW(&window_class) == 0) throw std::runtime_error("the event loop cannot be made");
    HWND dispatch = CreateWindowExW(0, dispatch_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    window_class.hInstance, nullptr);
    if (dispatch == nullptr) throw std::runtime_error("the event loop cannot be made");
    dispatch_ = dispatch;

    // Read by the engine as it makes its first webview, before its first paint; the call on the
    // webview comes later.
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR",
                            background_colour_variable(configuration_.engine_background).c_str());
    EnvironmentSettings settings;
    settings.user_data_folder = user_data_folder(configuration_.identifier);
    settings.languages = configuration_.engine_languages;
    engine_ = std::make_unique<Engine>(std::move(settings));
    new_environment();
  } catch (const std::exception& error) {
    fail(error.what());
  }

  run_loop();

  // The same end whatever ended the loop: the workers first, since they may reach the windows.
  workers_.end();
  windows_.clear();
  environment_.reset();
  engine_.reset();
  // Work posted from now on is dropped; what waits is dropped with it.
  HWND dispatch = dispatch_.exchange(nullptr);
  MSG message;
  while (PeekMessageW(&message, dispatch, run_posted_work, run_posted_work, PM_REMOVE) != FALSE) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
  DestroyWindow(dispatch);
  instance_.reset();
  CoUninitialize();
  return exit_code_.value_or(0);
}

void Shell::new_environment() {
  environment_.reset();
  environment_pending_ = true;
  engine_->create_environment([this](HRESULT result, const Com<ICoreWebView2Environment>& environment) {
    environment_ready(result, environment);
  });
}

void Shell::environment_ready(HRESULT result, const Com<ICoreWebView2Environment>& environment) {
  environment_pending_ = false;
  if (released_) return;
  if (FAILED(result)) fail("the WebView2 environment cannot be created (" + hresult_text(result) + ")");
  environment_ = environment;
  try {
    if (!set_up_) {
      set_up_ = true;
      if (configuration_.setup) configuration_.setup(*this);
      return;
    }
    // A second environment: the webviews are made again in it.
    const bool recovering = std::exchange(recovering_, false);
    for (const auto& window : windows_.open()) window->attach(environment_.get(), recovering);
  } catch (const std::exception& error) {
    fail(error.what());
  } catch (...) {
    fail("unknown error");
  }
}

void Shell::webview_failed(Window& /*window*/, HRESULT result) {
  if (!retry_webview_creation(result, webview_retries_)) {
    fail("the webview cannot be made (" + hresult_text(result) + ")");
  }
  ++webview_retries_;
  if (environment_pending_) return;  // another window's failure asked for it already
  try {
    new_environment();
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void Shell::engine_lost() {
  recovering_ = true;
  if (environment_pending_) return;
  try {
    new_environment();
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void Shell::end_session() {
  exit_code_ = 0;
  workers_.end();
  for (const auto& window : windows_.open()) window->close_webview();
  PostQuitMessage(0);
}

bool Shell::exit_clean_up() {
  if (on_main_thread()) return false;
  auto answer = std::make_shared<Answer>();
  // Refused once the shell is ending: its end waits for this worker, and nothing would run it.
  if (!workers_.ask(answer)) return false;
  auto guard = std::make_shared<RefuseUnlessAnswered>(answer);
  // A posted message: dialogs and the menu's and the frame's modal loops dispatch it too. The
  // last window it closes ends the loop, which refuses the questions waiting: this one is out of
  // their list first.
  post([this, guard] {
    if (!workers_.withdraw(guard->answer)) return;
    release_for_exit();
    guard->answer->give(true);
  });
  guard.reset();
  return answer->wait();
}

// An installer is about to replace the program and start it again: it must find neither the
// engine's processes holding the data folder nor the single-instance guard taken. What stays
// (the loop, its dispatch window, the C++ objects of the windows) holds nothing of theirs, and
// code still on this thread's stack below a modal loop finds its objects alive.
void Shell::release_for_exit() noexcept {
  released_ = true;
  exit_code_ = 0;
  or_nothing([this] {
    for (const auto& window : windows_.open()) window->close_webview();
  });
  std::vector<HWND> handles;
  or_nothing([this, &handles] {
    for (const auto& window : windows_.open()) handles.push_back(window->handle());
  });
  // Each window's end also ends the dialogs it owns; the last one ends the loop, as Quit does.
  for (HWND handle : handles) DestroyWindow(handle);
  environment_.reset();
  if (engine_) engine_->release();
  instance_.reset();
}

// Keys pressed while the window itself has the focus (the web content reports its own keys
// through the engine) choose menu items here.
void Shell::run_loop() {
  MSG message;
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      if (got == 0 && !exit_code_) exit_code_ = static_cast<int>(message.wParam);
      return;
    }
    // Bit 30 of a key message: the key was already down, a repeat.
    if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) &&
        shortcut(pressed(static_cast<UINT>(message.wParam)), (message.lParam & (LPARAM{1} << 30)) != 0)) {
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK Shell::dispatch_procedure(HWND window, UINT message, WPARAM w, LPARAM l) noexcept {
  if (message == run_posted_work) {
    const std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(l));
    or_nothing([&work] { (*work)(); });
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void Shell::post(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  HWND dispatch = dispatch_.load();
  if (dispatch != nullptr &&
      PostMessageW(dispatch, run_posted_work, 0, reinterpret_cast<LPARAM>(owned.get())) != FALSE) {
    static_cast<void>(owned.release());
  }
}

void Shell::second_instance(const HandOver& hand_over) {
  if (configuration_.second_instance) {
    configuration_.second_instance(*this, hand_over.arguments,
                                   std::filesystem::path(utf8_to_wide(hand_over.working_directory)));
  }
}

WebviewWindow* Shell::find_window(std::string_view label) {
  return windows_.find(label);
}

WebviewWindow& Shell::create_window(const WindowSettings& settings) {
  if (!environment_) throw std::runtime_error("the engine is not ready");
  Window& window = windows_.add(std::make_unique<Window>(*this, settings, environment_.get()));
  if (menu_) window.set_menu(build_menu_bar(*menu_).bar);
  return window;
}

void Shell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    workers_.refuse_questions();
    PostQuitMessage(code);
  });
}

void Shell::spawn(std::function<void()> task, std::function<void()> stop) {
  workers_.spawn(std::move(task), std::move(stop));
}

void Shell::set_menu(const MenuBar& menu) {
  BuiltMenu built = build_menu_bar(menu);
  menu_commands_ = std::move(built.commands);
  shortcuts_ = std::move(built.shortcuts);
  for (const auto& window : windows_.open()) {
    HMENU bar = built.bar != nullptr ? std::exchange(built.bar, nullptr) : build_menu_bar(menu).bar;
    window->set_menu(bar);
  }
  if (built.bar != nullptr) DestroyMenu(built.bar);
  menu_ = menu;
}

void Shell::menu_command(Window& window, UINT command) {
  if (command < first_menu_command || command - first_menu_command >= menu_commands_.size()) return;
  const MenuCommand& chosen = menu_commands_[command - first_menu_command];
  if (const auto* id = std::get_if<std::string>(&chosen)) {
    if (menu_handler_) menu_handler_(*this, *id);
  } else {
    window.edit(std::get<EditingCommand>(chosen));
  }
}

bool Shell::shortcut(const KeyChord& chord, bool repeat) {
  const ShortcutPress press = shortcut_press(shortcuts_, chord, repeat);
  if (press.id) {
    // After the key's own message: the handler may open a dialog or end the loop.
    post([this, id = *press.id] {
      if (menu_handler_) menu_handler_(*this, id);
    });
  }
  return press.handled;
}

void Shell::window_event(Window& window, WindowEvent event) {
  if (window_handler_) window_handler_(*this, window, event);
}

// The last window closed ends the application, as the desktop's own programs do.
void Shell::window_closed(Window& window) {
  windows_.closed(window);
  if (windows_.empty()) {
    // The question's dialog has no owner: ended with the loop, it may give an answer of its own.
    workers_.refuse_questions();
    PostQuitMessage(0);
  }
}

Window* Shell::first_window() {
  return windows_.first();
}

void Shell::fail(const std::string& error) noexcept {
  or_nothing([&] {
    if (configuration_.start_failure) configuration_.start_failure(error);
  });
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

int run(ShellConfiguration configuration) {
  Shell shell(std::move(configuration));
  return shell.run();
}

}  // namespace taluvex::platform::windows
