#include "platform/gtk/application.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/gtk/downloads.hpp"
#include "platform/gtk/local_scheme.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/window.hpp"
#include "platform/launcher/instance.hpp"
#include "platform/session_bus/later_launches.hpp"

namespace taluvex::platform::gtk {
namespace {

bool display_is(GdkDisplay* display, GType type) {
  return display != nullptr && g_type_check_instance_is_a(as<GTypeInstance>(display), type) != FALSE;
}

// A later launch's startup id dates the present that follows to the launcher's click, so the
// window manager lets the running window take the focus; the toolkit's own application class
// does the same.
void take_startup_id(GApplicationCommandLine* command_line) {
  GdkDisplay* display = gdk_display_get_default();
  if (display_is(display, gdk_x11_display_get_type())) {
    const std::string id = gio::startup_id(command_line, "desktop-startup-id");
    if (!id.empty()) gdk_x11_display_set_startup_notification_id(display, id.c_str());
  } else if (display_is(display, gdk_wayland_display_get_type())) {
    std::string id = gio::startup_id(command_line, "activation-token");
    if (id.empty()) id = gio::startup_id(command_line, "desktop-startup-id");
    if (!id.empty()) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
  }
}

}  // namespace

Shell::Shell(ShellConfiguration configuration) : configuration_(std::move(configuration)) {}

Shell::~Shell() {
  workers_.end();
}

int Shell::run(GApplication* application, int argc, char** argv) {
  // GTK is initialised with no arguments, and a missing display is a start failure reported like
  // any other rather than GTK's own exit.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::string error = "no display could be opened";
    or_nothing([&error] {
      const char* display = g_getenv("DISPLAY");
      error += std::string(" (DISPLAY=") + (display != nullptr ? display : "") + ")";
    });
    fail(error);
  }
  application_ = application;
  connections_.push_back(connect(application, "command-line", &on_command_line, this));
  const gio::GlibArguments arguments(argc, argv);
  const int status = g_application_run(application, arguments.count(), arguments.values());
  workers_.end();
  for (const guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  windows_.clear();
  return exit_code_.value_or(status);
}

gint Shell::on_command_line(GApplication*, GApplicationCommandLine* command_line, Shell* shell) noexcept {
  if (!shell->built_) {
    // The first launch: its own arguments are not acted on.
    shell->built_ = true;
    shell->end_on_signals();
    try {
      shell->build_engine();
      if (shell->configuration_.setup) shell->configuration_.setup(*shell);
    } catch (const std::exception& error) {
      shell->fail(error.what());
    } catch (...) {
      shell->fail("unknown error");
    }
    return 0;
  }
  or_nothing([&] {
    take_startup_id(command_line);
    const char* directory = g_application_command_line_get_cwd(command_line);
    if (shell->configuration_.second_instance) {
      shell->configuration_.second_instance(*shell, gio::received_arguments(command_line),
                                            directory != nullptr ? directory : "");
    }
  });
  // The later launch's startup notification ends here, as the toolkit's application class ends it.
  gdk_notify_startup_complete();
  return 0;
}

// The signals a desktop session or a terminal ends a program with (log-out, Control+C, a closed
// terminal) quit it as the menu's Quit does: status 0, after the engine has written out its
// storage. Only the first instance owns them; a later launch keeps the default action.
void Shell::end_on_signals() {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(
        number,
        [](gpointer data) noexcept -> gboolean {
          or_nothing([data] { static_cast<Shell*>(data)->exit(0); });
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

void Shell::build_engine() {
  const std::string data_directory =
      take_string(g_build_filename(g_get_user_data_dir(), configuration_.identifier.c_str(), nullptr));
  const std::string cache_directory =
      take_string(g_build_filename(g_get_user_cache_dir(), configuration_.identifier.c_str(), nullptr));
  const Object<WebKitWebsiteDataManager> data =
      adopt(webkit_website_data_manager_new("base-data-directory", data_directory.c_str(),
                                            "base-cache-directory", cache_directory.c_str(), nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);

  std::vector<const gchar*> languages;
  for (const std::string& language : configuration_.engine_languages) languages.push_back(language.c_str());
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context_.get(), languages.data());

  if (!configuration_.local_scheme.empty()) {
    register_local_scheme(context_.get(), configuration_.local_scheme, configuration_.local_host,
                          configuration_.local_origin);
  }

  if (configuration_.trusted_certificate) {
    Error error;
    const Object<GTlsCertificate> certificate =
        adopt(g_tls_certificate_new_from_file(configuration_.trusted_certificate->c_str(), error.out()));
    if (!certificate) {
      throw std::runtime_error("the test certificate " + configuration_.trusted_certificate->string() +
                               " cannot be read: " + error.message());
    }
    webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate.get(),
                                                      configuration_.trusted_certificate_host.c_str());
  }

  downloads_ = std::make_unique<Downloads>(*this, context_.get());

  // A first page served from the local scheme gives the engine no early connection to warm, as
  // an https page's load does: looking the host up now spares that page's first request to it
  // the network process's first proxy and name lookups.
  if (!configuration_.early_host.empty()) {
    webkit_web_context_prefetch_dns(context_.get(), configuration_.early_host.c_str());
  }
}

WebviewWindow* Shell::find_window(std::string_view label) {
  return windows_.find(label);
}

WebviewWindow& Shell::create_window(const WindowSettings& settings) {
  if (!context_) throw std::runtime_error("the engine is not ready");
  Window& window = windows_.add(std::make_unique<Window>(*this, settings, context_.get()));
  if (menu_) window.set_menu(*menu_);
  return window;
}

void Shell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    g_application_quit(application_);
  });
}

void Shell::spawn(std::function<void()> task, std::function<void()> stop) {
  workers_.spawn(std::move(task), std::move(stop));
}

void Shell::set_menu(const MenuBar& menu) {
  for (const auto& window : windows_.open()) window->set_menu(menu);
  menu_ = menu;
}

void Shell::menu_item_chosen(const std::string& id) {
  if (menu_handler_) menu_handler_(*this, id);
}

void Shell::window_event(Window& window, WindowEvent event) {
  if (window_handler_) window_handler_(*this, window, event);
}

void Shell::window_closed(Window& window) {
  windows_.closed(window);
}

Window* Shell::window_of(WebKitWebView* view) {
  for (const auto& window : windows_.open()) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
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

int run(ShellConfiguration configuration, GApplication* application, int argc, char** argv) {
  Shell shell(std::move(configuration));
  return shell.run(application, argc, argv);
}

}  // namespace taluvex::platform::gtk
