// The GTK application behind the platform interface: the single-instance guard, the engine's
// context and the windows. Its operations live by concern in window.cpp, downloads.cpp,
// local_scheme.cpp and dialogs.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gtk.hpp"
#include "platform/lifecycle.hpp"
#include "platform/platform.hpp"
#include "platform/session_bus/later_launches.hpp"

namespace taluvex::platform::gtk {

class Window;
class Downloads;

class Shell final : public Application {
 public:
  explicit Shell(ShellConfiguration configuration);
  ~Shell() override;

  // Runs the event loop of the application the launcher registered; see gtk::run.
  int run(GApplication* application, int argc, char** argv);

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
  // Nothing to release ahead of the exit: the Debian hand-off's helper installs and starts the
  // program again only once this process has ended, and the exit that follows runs the shell's
  // whole clean-up.
  bool exit_clean_up() override { return true; }
  void spawn(std::function<void()> task, std::function<void()> stop) override;
  void set_menu(const MenuBar& menu) override;
  void on_menu_event(MenuEventHandler handler) override { menu_handler_ = std::move(handler); }
  void on_window_event(WindowEventHandler handler) override { window_handler_ = std::move(handler); }

  // For the windows and downloads.
  GApplication* application() const { return application_; }
  void menu_item_chosen(const std::string& id);
  void window_event(Window& window, WindowEvent event);
  void window_closed(Window& window);
  Window* window_of(WebKitWebView* view);
  // The window opened first, while it is open: the parent of dialogs.
  Window* first_window();

  // A fatal start failure: reported through the configuration, then the process ends.
  [[noreturn]] void fail(const std::string& error) noexcept;

 private:
  static gint on_command_line(GApplication*, GApplicationCommandLine* command_line, Shell* shell) noexcept;
  void build_engine();
  void end_on_signals();

  ShellConfiguration configuration_;
  GApplication* application_ = nullptr;  // the launcher's, alive until the process ends
  Object<WebKitWebContext> context_;
  WindowRegistry<Window> windows_;
  std::unique_ptr<Downloads> downloads_;
  std::optional<MenuBar> menu_;
  MenuEventHandler menu_handler_;
  WindowEventHandler window_handler_;
  std::vector<Connection> connections_;
  std::vector<guint> signal_sources_;
  Workers workers_;
  bool built_ = false;
  std::optional<int> exit_code_;
};

}  // namespace taluvex::platform::gtk
