#include "platform/windows/application.hpp"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/windows/shell.hpp"
#include "platform/windows/window.hpp"

namespace taluvex::platform::windows {
namespace {

constexpr UINT run_posted_work = WM_APP + 1;
constexpr wchar_t dispatch_class[] = L"TaluvexDispatch";

}  // namespace

Shell::Shell(ShellConfiguration configuration) : configuration_(std::move(configuration)) {}

Shell::~Shell() = default;

int Shell::run() {
  try {
    // Before anything else: a later launch hands its command line over and ends here.
    instance_ = SingleInstance::start(configuration_.identifier,
                                      [this](const HandOver& hand_over) { second_instance(hand_over); });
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

    EnvironmentSettings settings;
    settings.user_data_folder = user_data_folder(configuration_.identifier);
    settings.languages = configuration_.engine_languages;
    engine_ = std::make_unique<Engine>(
        settings, [this](HRESULT result, const Com<ICoreWebView2Environment>& environment) {
          engine_ready(result, environment);
        });
  } catch (const std::exception& error) {
    fail(error.what());
  }

  run_loop();

  windows_.clear();
  closed_windows_.clear();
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

void Shell::engine_ready(HRESULT result, const Com<ICoreWebView2Environment>& environment) {
  if (FAILED(result)) fail("the WebView2 environment cannot be created (" + hresult_text(result) + ")");
  environment_ = environment;
  try {
    if (configuration_.setup) configuration_.setup(*this);
  } catch (const std::exception& error) {
    fail(error.what());
  } catch (...) {
    fail("unknown error");
  }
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
    if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) &&
        shortcut(pressed(static_cast<UINT>(message.wParam)))) {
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
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

WebviewWindow& Shell::create_window(const WindowSettings& settings) {
  if (!environment_) throw std::runtime_error("the engine is not ready");
  windows_.push_back(std::make_unique<Window>(*this, settings, environment_.get()));
  Window& window = *windows_.back();
  if (menu_) window.set_menu(build_menu_bar(*menu_).bar);
  return window;
}

void Shell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    PostQuitMessage(code);
  });
}

void Shell::spawn(std::function<void()> task, std::function<void()> /*stop*/) {
  // Not joined yet: the program stops the update task itself once the event loop has ended.
  std::thread(std::move(task)).detach();
}

void Shell::set_menu(const MenuBar& menu) {
  BuiltMenu built = build_menu_bar(menu);
  menu_commands_ = std::move(built.commands);
  shortcuts_ = std::move(built.shortcuts);
  for (std::size_t index = 0; index < windows_.size(); ++index) {
    HMENU bar = index == 0 ? std::exchange(built.bar, nullptr) : build_menu_bar(menu).bar;
    windows_[index]->set_menu(bar);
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

bool Shell::shortcut(const KeyChord& chord) {
  const std::optional<std::string> id = chosen_by(shortcuts_, chord);
  if (!id) return false;
  // After the key's own message: the handler may open a dialog or end the loop.
  post([this, id = *id] {
    if (menu_handler_) menu_handler_(*this, id);
  });
  return true;
}

void Shell::window_event(Window& window, WindowEvent event) {
  if (window_handler_) window_handler_(*this, window, event);
}

// The last window closed ends the application, as the desktop's own programs do.
void Shell::window_closed(Window& window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == &window) {
      closed_windows_.push_back(std::move(*it));
      windows_.erase(it);
      break;
    }
  }
  if (windows_.empty()) PostQuitMessage(0);
}

Window* Shell::first_window() {
  return windows_.empty() ? nullptr : windows_.front().get();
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
