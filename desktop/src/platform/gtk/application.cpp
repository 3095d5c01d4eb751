#include "platform/gtk/application.hpp"

#include <glib-unix.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/gtk/downloads.hpp"
#include "platform/gtk/local_scheme.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/window.hpp"

namespace taluvex::platform::gtk {
namespace {

// --- The application class: GTK is initialised with no arguments, and a missing display is a
// start failure reported like any other rather than GTK's own exit.

Shell* running_shell = nullptr;
void (*parent_startup)(GApplication*) = nullptr;

void startup_without_arguments(GApplication* application) noexcept {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::string error = "no display could be opened";
    or_nothing([&error] {
      const char* display = g_getenv("DISPLAY");
      error += std::string(" (DISPLAY=") + (display != nullptr ? display : "") + ")";
    });
    running_shell->fail(error);
  }
  parent_startup(application);
}

GType application_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "TaluvexShellApplication", sizeof(GtkApplicationClass),
      [](gpointer klass, gpointer) noexcept {
        auto* application_class = static_cast<GApplicationClass*>(klass);
        parent_startup = static_cast<GApplicationClass*>(g_type_class_peek_parent(klass))->startup;
        application_class->startup = startup_without_arguments;
      },
      sizeof(GtkApplication), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// The longest a later launch waits on the running instance: 40 looks for it 25 ms apart, then
// a send of 10 s.
constexpr std::chrono::milliseconds hand_over_time =
    40 * std::chrono::milliseconds(25) + std::chrono::seconds(10);

// Ends the process with status 0 when the hand-over's time is up before release(); joined by
// its owner.
class HandOverDeadline {
 public:
  HandOverDeadline()
      : watcher_([this] {
          std::unique_lock lock(mutex_);
          if (released_.wait_for(lock, hand_over_time, [this] { return done_; })) return;
          std::fflush(nullptr);
          std::_Exit(EXIT_SUCCESS);
        }) {}
  HandOverDeadline(const HandOverDeadline&) = delete;
  HandOverDeadline& operator=(const HandOverDeadline&) = delete;
  ~HandOverDeadline() { release(); }

  void release() noexcept {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    released_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace

Shell::Shell(ShellConfiguration configuration) : configuration_(std::move(configuration)) {}

Shell::~Shell() {
  end_workers();
}

int Shell::run(int argc, char** argv) {
  running_shell = this;
  application_ = adopt(
      as<GtkApplication>(g_object_new(application_type(), "application-id", configuration_.identifier.c_str(),
                                      "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr)));
  connections_.push_back(connect(application_.get(), "command-line", &on_command_line, this));
  // Everything after "--" is left alone by GLib's own option parser and reaches the
  // command-line handler as given; the handler drops the marker again.
  std::vector<char*> arguments;
  static char program_name[] = "taluvex-mac";
  static char end_of_options[] = "--";
  arguments.push_back(argc > 0 ? argv[0] : program_name);
  arguments.push_back(end_of_options);
  for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
  arguments.push_back(nullptr);
  // Until this launch knows it is the first, it may be a later one waiting on a running
  // instance that is stuck: it ends with status 0 once the hand-over's time is up.
  HandOverDeadline deadline;
  GApplication* application = as<GApplication>(application_.get());
  if (g_application_register(application, nullptr, nullptr) != 0 &&
      g_application_get_is_remote(application) == 0)
    deadline.release();
  const int status = g_application_run(application, static_cast<int>(arguments.size() - 1), arguments.data());
  // A later launch ends with 0 however its hand-over went, even when the running instance
  // ended during it.
  if (g_application_get_is_remote(application) != 0) return 0;
  deadline.release();
  end_workers();
  for (const guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  windows_.clear();
  closed_windows_.clear();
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
    gint count = 0;
    gchar** raw = g_application_command_line_get_arguments(command_line, &count);
    const std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(raw, &g_strfreev);
    std::vector<std::string> arguments;
    for (gint index = 0; index < count; ++index) {
      if (index == 1 && std::string_view(raw[index]) == "--") continue;
      arguments.emplace_back(raw[index]);
    }
    const char* directory = g_application_command_line_get_cwd(command_line);
    if (shell->configuration_.second_instance) {
      shell->configuration_.second_instance(*shell, arguments, directory != nullptr ? directory : "");
    }
  });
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
}

WebviewWindow* Shell::find_window(std::string_view label) {
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

WebviewWindow& Shell::create_window(const WindowSettings& settings) {
  if (!context_) throw std::runtime_error("the engine is not ready");
  windows_.push_back(std::make_unique<Window>(*this, settings, context_.get()));
  Window& window = *windows_.back();
  if (menu_) window.set_menu(*menu_);
  return window;
}

void Shell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    g_application_quit(as<GApplication>(application_.get()));
  });
}

void Shell::spawn(std::function<void()> task, std::function<void()> stop) {
  workers_.push_back({std::thread([task = std::move(task)] { or_nothing(task); }), std::move(stop)});
}

void Shell::end_workers() noexcept {
  {
    const std::lock_guard lock(questions_mutex_);
    ending_ = true;
    for (const auto& waiting : questions_) {
      if (const auto answer = waiting.lock()) answer->give(false);
    }
    questions_.clear();
  }
  for (Worker& worker : workers_) {
    or_nothing([&worker] {
      if (worker.stop) worker.stop();
    });
  }
  for (Worker& worker : workers_) {
    or_nothing([&worker] {
      if (worker.thread.joinable()) worker.thread.join();
    });
  }
  workers_.clear();
}

void Shell::set_menu(const MenuBar& menu) {
  for (const auto& window : windows_) window->set_menu(menu);
  menu_ = menu;
}

void Shell::menu_item_chosen(const std::string& id) {
  if (menu_handler_) menu_handler_(*this, id);
}

void Shell::window_event(Window& window, WindowEvent event) {
  if (window_handler_) window_handler_(*this, window, event);
}

void Shell::window_closed(Window& window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == &window) {
      closed_windows_.push_back(std::move(*it));
      windows_.erase(it);
      return;
    }
  }
}

Window* Shell::window_of(WebKitWebView* view) {
  for (const auto& window : windows_) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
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

int run(ShellConfiguration configuration, int argc, char** argv) {
  Shell shell(std::move(configuration));
  return shell.run(argc, argv);
}

}  // namespace taluvex::platform::gtk
