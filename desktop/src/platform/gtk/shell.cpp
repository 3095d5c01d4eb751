/*
 * Runs the desktop program as a GTK application whose windows each hold a WebKit view. The free
 * function run builds a Shell, whose command-line handler sets up the engine and calls the
 * program's setup on the first launch, and passes later launches to the second-instance hook.
 * Window turns WebKit's and GTK's signals into calls of the program's hooks, and its requests are
 * queued with post, so they act on the event loop's thread and only while the window is open. A
 * closed window moves to a second list instead of being freed, because queued requests still point
 * to it. Both lists are emptied once the loop has ended.
 */
#include "platform/gtk/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "navigation.hpp"
#include "platform/gtk/menu_bar.hpp"
#include "platform/gtk/question_dialog.hpp"

extern "C" void taluvex_icones_register_resource(void);

namespace taluvex::platform::gtk {
namespace {

// GObject casts without the toolkit's C-style cast macros.
template <typename To, typename From>
To* as(From* object) {
  // Nothing is checked at run time: the caller must know that the object has the type asked for.
  return reinterpret_cast<To*>(object);
}

// The handler's type is erased here, so its parameters must match the signal's by hand. `data` is
// passed as it is, without a reference or a free function, and must stay valid as long as the
// handler can run.
template <typename Function>
gulong connect(gpointer instance, const char* signal, Function* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                               static_cast<GConnectFlags>(0));
}

// Pass the address of `error` to a GLib call; it starts as null, as GLib requires, and whatever
// the call sets is freed at the end of the scope.
struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error != nullptr) g_error_free(error);
  }
  std::string message() const { return error != nullptr ? error->message : "unknown error"; }
};

// Copies the text before freeing it. Null gives an empty string, which callers such as
// show_in_folder use as the sign of a failed conversion.
std::string take_string(gchar* text) {
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Queues `work` on the event loop's thread; safe from any thread.
void post(std::function<void()> work) {
  // The function is moved to the heap because it runs after this call has returned. Returning
  // G_SOURCE_REMOVE makes it run once, and GLib then frees it through the last argument.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The loop's thread owns the default context while the loop runs. Callers use this to choose
// between acting at once and queueing, since waiting for queued work on that thread would never
// end.
bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

std::filesystem::path path_of(const char* destination) {
  if (destination == nullptr) return {};
  const std::string_view text(destination);
  if (text.starts_with("file:")) return take_string(g_filename_from_uri(destination, nullptr, nullptr));
  return text;
}

class Shell;

// One top-level window with its menu slot and web view. GTK owns the widgets; this object holds
// plain pointers to them, which may be used only while open_ is true.
class Window final : public WebviewWindow {
 public:
  Window(Shell& shell, const WindowSettings& settings, WebKitWebContext* context);
  ~Window() override;

  void navigate(const std::string& address) override {
    // The address is captured by value, as the request runs after the caller's string may be gone.
    when_open([address](Window& window) { webkit_web_view_load_uri(window.view_, address.c_str()); });
  }
  void evaluate_script(const std::string& script) override {
    when_open([script](Window& window) {
      // A length of -1 means the script ends at its null character. No callback is given, so
      // neither a result nor a script error comes back.
      webkit_web_view_evaluate_javascript(window.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }
  void reload() override {
    when_open([](Window& window) { webkit_web_view_reload(window.view_); });
  }
  void set_zoom(double factor) override {
    when_open([factor](Window& window) { webkit_web_view_set_zoom_level(window.view_, factor); });
  }
  void restore() override {
    when_open([](Window& window) { gtk_window_deiconify(window.window_); });
  }
  void show() override {
    when_open([](Window& window) { gtk_widget_show(as<GtkWidget>(window.window_)); });
  }
  void focus() override {
    when_open([](Window& window) { gtk_window_present_with_time(window.window_, GDK_CURRENT_TIME); });
  }
  void go_back() override {
    when_open([](Window& window) { webkit_web_view_go_back(window.view_); });
  }
  void go_forward() override {
    when_open([](Window& window) { webkit_web_view_go_forward(window.view_); });
  }

  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  const WebviewHooks& hooks() const { return hooks_; }
  void set_menu(const MenuBar& menu);

 private:
  // Queues a request and checks open_ when it runs, not when it is made: the user may close the
  // window in between. The captured `this` remains valid because the shell keeps closed windows
  // until its loop has ended.
  void when_open(std::function<void(Window&)> request) {
    post([this, request = std::move(request)] {
      if (open_) request(*this);
    });
  }

  // The static handlers receive the Window as their last argument, given to connect in the
  // constructor.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  bool main_frame_hand_out(const char* address);
  static void on_active_changed(GObject*, GParamSpec*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);

  Shell& shell_;
  std::string label_;
  WebviewHooks hooks_;
  GtkWindow* window_ = nullptr;
  GtkWidget* menu_slot_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  // The web content's size from the settings, kept so that set_menu can add the menu bar's height
  // to it.
  int inner_width_ = 0;
  int inner_height_ = 0;
  // Goes from true to false once, either in on_destroy or in the destructor, whichever comes
  // first; the other then does nothing.
  bool open_ = true;
  // A navigation the hook would hand to the system, let through until the main frame shows
  // it is its own; then the one it handed out, whose later load events are not told.
  std::optional<std::string> pending_hand_out_;
  std::optional<std::string> handed_out_;
};

// The application as the program sees it: owner of the windows, the engine context and the hooks.
// The lists, menu and handlers have no lock, so they belong to the event loop's thread; methods
// that post their work can be called from a worker.
class Shell final : public Application {
 public:
  explicit Shell(ShellConfiguration configuration) : configuration_(std::move(configuration)) {}
  // By now run has emptied both window lists, so no window outlives the context and the
  // application released here.
  ~Shell() override {
    if (context_ != nullptr) g_object_unref(context_);
    if (application_ != nullptr) g_object_unref(application_);
  }

  int run(int argc, char** argv);

  // Looks through open windows only; a closed one has left this list and is no longer found by its
  // label.
  WebviewWindow* find_window(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window->label() == label) return window.get();
    }
    return nullptr;
  }

  void open_with_default_program(const std::string& address) override {
    post([address] {
      g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
    });
  }

  void show_in_folder(const std::filesystem::path& file) override;

  std::optional<std::string> clipboard_text() override {
    // GTK may be used only on the loop's thread, so a worker gets nothing, the same result as a
    // clipboard without text.
    if (!on_main_thread()) return std::nullopt;
    // Waits for the clipboard's owner while running the main loop, so other events and queued work
    // can be handled before this returns.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == nullptr) return std::nullopt;
    return take_string(text);
  }

  // Returns before the dialog is shown; its response handler destroys it.
  void show_message(const std::string& title, const std::string& message) override {
    post([this, title, message] {
      GtkWidget* dialog = new_dialog(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, message);
      connect(
          dialog, "response",
          +[](GtkDialog* self, gint, gpointer) { gtk_widget_destroy(as<GtkWidget>(self)); }, nullptr);
      gtk_widget_show(dialog);
    });
  }

  // On the loop's thread the dialog runs its own nested loop. From a worker the dialog is queued
  // and the worker blocks on a future until the response arrives. Any response but Yes, including
  // closing the dialog, counts as no.
  bool ask_question(const std::string& title, const std::string& message) override {
    if (on_main_thread()) {
      GtkWidget* dialog = new_dialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, title, message);
      const gint answer = gtk_dialog_run(as<GtkDialog>(dialog));
      gtk_widget_destroy(dialog);
      return answer == GTK_RESPONSE_YES;
    }
    auto answer = std::make_shared<std::promise<bool>>();
    // The future is taken before the work is queued, as the loop's thread may set the value at any
    // moment after that.
    std::future<bool> future = answer->get_future();
    post([this, title, message, answer] {
      GtkWidget* dialog = new_dialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, title, message);
      // The signal carries only a pointer, so a heap copy of the shared pointer keeps the promise
      // alive for the handler; it is deleted together with the closure.
      auto* kept = new std::shared_ptr<std::promise<bool>>(answer);
      g_signal_connect_data(
          dialog, "response", reinterpret_cast<GCallback>(+[](GtkDialog* self, gint response, gpointer data) {
            (*static_cast<std::shared_ptr<std::promise<bool>>*>(data))
                ->set_value(response == GTK_RESPONSE_YES);
            gtk_widget_destroy(as<GtkWidget>(self));
          }),
          kept,
          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::promise<bool>>*>(data); },
          static_cast<GConnectFlags>(0));
      gtk_widget_show(dialog);
    });
    try {
      return future.get();
    } catch (const std::future_error&) {
      return false;  // the application ended before the answer
    }
  }

  bool ask_labelled_question(const std::string& title, const std::string& message,
                             const std::string& accept_label, const std::string& decline_label) override {
    // Waiting here would block the very loop that has to show the dialog, so on that thread the
    // question counts as declined without being shown.
    if (on_main_thread()) return false;
    return gtk::ask_labelled_question(title, message, accept_label, decline_label);
  }

  void run_on_main_thread(std::function<void()> work) override { post(std::move(work)); }

  // The thread is detached: nothing waits for the task, and an exception leaving it would end the
  // process.
  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }

  // Queued, so it can be called from any thread. The code is stored before quitting and replaces
  // the loop's own status when run returns.
  void exit(int code) override {
    post([this, code] {
      exit_code_ = code;
      g_application_quit(as<GApplication>(application_));
    });
  }

  void restart() override {
    // Only marks the wish; run starts the program again after the loop has ended and the windows
    // are gone.
    restart_ = true;
    exit(0);
  }

  WebviewWindow& create_window(const WindowSettings& settings) override;

  // Applies the menu to the open windows and keeps a copy for those that create_window adds later.
  void set_menu(const MenuBar& menu) override {
    for (const auto& window : windows_) window->set_menu(menu);
    menu_ = menu;
  }
  void on_menu_event(MenuEventHandler handler) override { menu_handler_ = std::move(handler); }
  void on_window_event(WindowEventHandler handler) override { window_handler_ = std::move(handler); }

  // For the windows.
  GtkApplication* gtk_application() const { return application_; }
  void menu_item_chosen(const std::string& id) {
    if (menu_handler_) menu_handler_(*this, id);
  }
  void window_event(Window& window, WindowEvent event) {
    if (window_handler_) window_handler_(*this, window, event);
  }
  // Called from the window's own destroy handler, so the object must not be freed here: the
  // handler is still using it, and queued requests may hold its address. Moving the pointer leaves
  // an empty slot, which is then erased.
  void window_closed(Window& window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->get() == &window) {
        closed_windows_.push_back(std::move(*it));
        windows_.erase(it);
        return;
      }
    }
  }
  // Finds the open window that shows this view. Null, or the view of a closed window, gives null,
  // so callers must check the result.
  Window* window_of(WebKitWebView* view) {
    for (const auto& window : windows_) {
      if (window->view() == view) return window.get();
    }
    return nullptr;
  }

  // Reports the error and ends the process at once. _Exit runs no destructors or exit handlers,
  // hence the explicit flush of stderr before it.
  [[noreturn]] void fail(const std::string& error) {
    if (configuration_.start_failure) configuration_.start_failure(error);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }

 private:
  static gint on_command_line(GApplication*, GApplicationCommandLine*, gpointer);
  static void on_local_request(WebKitURISchemeRequest*, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
  static gboolean on_decide_destination(WebKitDownload*, gchar*, gpointer);
  static void on_download_failed(WebKitDownload*, GError*, gpointer);
  static void on_download_finished(WebKitDownload*, gpointer);

  void build_engine();
  GtkWidget* new_dialog(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                        const std::string& message);

  ShellConfiguration configuration_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // Held by pointer, so a reference from create_window stays valid when the vector grows or the
  // window moves to the closed list.
  std::vector<std::unique_ptr<Window>> windows_;
  // Windows already destroyed by GTK, kept until run ends because work queued by when_open may
  // still refer to them.
  std::vector<std::unique_ptr<Window>> closed_windows_;
  std::optional<MenuBar> menu_;
  MenuEventHandler menu_handler_;
  WindowEventHandler window_handler_;
  // Paths promised to downloads that have not finished. A file may not exist on disk yet, so
  // without this set two downloads of the same name could be given the same path.
  std::set<std::filesystem::path> download_destinations_;
  // Separates the first command line, which builds the engine, from those of later launches.
  bool built_ = false;
  // Empty unless exit was called; run then returns the status of the GTK loop, for instance after
  // the last window closes.
  std::optional<int> exit_code_;
  bool restart_ = false;
};

// --- The application class: GTK is initialised with no arguments, and a missing display is a
// start failure reported like any other rather than GTK's own exit.

Shell* running_shell = nullptr;
// The startup function of GtkApplication, saved when the class is initialised so that the
// replacement below can call it.
void (*parent_startup)(GApplication*) = nullptr;

// A class function gets no user data, so it reaches the shell through running_shell, which run
// sets before it creates the application.
void startup_without_arguments(GApplication* application) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const char* display = g_getenv("DISPLAY");
    running_shell->fail(std::string("no display could be opened (DISPLAY=") +
                        (display != nullptr ? display : "") + ")");
  }
  // The parent's startup still has to run, as it does the set-up of GtkApplication itself; it
  // comes after the display check, so that a missing display has already been reported.
  parent_startup(application);
}

GType application_type() {
  // The static local registers the type once, since GLib refuses a second type of the same name.
  // The sizes are the parent's because no fields are added; only the startup function is replaced.
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "TaluvexShellApplication", sizeof(GtkApplicationClass),
      [](gpointer klass, gpointer) {
        auto* application_class = static_cast<GApplicationClass*>(klass);
        parent_startup = static_cast<GApplicationClass*>(g_type_class_peek_parent(klass))->startup;
        application_class->startup = startup_without_arguments;
      },
      sizeof(GtkApplication), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// Creates the application, runs its loop and cleans up. If another instance with the same
// identifier is already running, GApplication sends the command line there, and on_command_line is
// called in that process.
int Shell::run(int argc, char** argv) {
  running_shell = this;
  application_ =
      as<GtkApplication>(g_object_new(application_type(), "application-id", configuration_.identifier.c_str(),
                                      "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
  connect(application_, "command-line", &on_command_line, this);
  // Everything after "--" is left alone by GLib's own option parser and reaches the
  // command-line handler as given; the handler drops the marker again.
  std::vector<char*> arguments;
  static char program_name[] = "taluvex-mac";
  static char end_of_options[] = "--";
  arguments.push_back(argc > 0 ? argv[0] : program_name);
  arguments.push_back(end_of_options);
  for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
  arguments.push_back(nullptr);
  // The closing null is not counted: for {"app", "x"} the vector holds "app", "--", "x" and null,
  // and the count passed is 3.
  const int status = g_application_run(as<GApplication>(application_), static_cast<int>(arguments.size() - 1),
                                       arguments.data());
  // The windows go while the application and the engine context still exist; the Shell's
  // destructor releases those two later.
  windows_.clear();
  closed_windows_.clear();
  if (restart_) {
    // The new process gets only the program name, not the arguments of this run. execv returns
    // only when it fails, and the status below is then returned as usual.
    char* const again[] = {arguments[0], nullptr};
    execv("/proc/self/exe", again);
  }
  return exit_code_.value_or(status);
}

// Runs for the first launch and again for each later one that GApplication forwards to this
// instance.
gint Shell::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  gint count = 0;
  gchar** raw = g_application_command_line_get_arguments(command_line, &count);
  std::vector<std::string> arguments;
  for (gint index = 0; index < count; ++index) {
    // Only the marker that run put in second place is dropped; one typed by the user stays. "app",
    // "--", "x", "--" becomes "app", "x", "--".
    if (index == 1 && std::string_view(raw[index]) == "--") continue;
    arguments.emplace_back(raw[index]);
  }
  g_strfreev(raw);

  if (!shell.built_) {
    // The first launch: its own arguments are not acted on.
    shell.built_ = true;
    try {
      // The engine comes before the program's setup, because create_window throws while there is
      // no context.
      shell.build_engine();
      if (shell.configuration_.setup) shell.configuration_.setup(shell);
    } catch (const std::exception& error) {
      shell.fail(error.what());
    }
    // The loop then goes on while the application has a window, as each one is created with
    // gtk_application_window_new.
    return 0;
  }
  const char* directory = g_application_command_line_get_cwd(command_line);
  // The later launch may have been started elsewhere, so its own working directory goes along for
  // resolving relative paths; an unknown one is passed as empty.
  if (shell.configuration_.second_instance) {
    shell.configuration_.second_instance(shell, arguments, directory != nullptr ? directory : "");
  }
  return 0;
}

// Creates the context shared by all windows. It runs before setup, so that storage, sandbox,
// languages and local scheme are in place when the first view is made. A failure throws and ends
// in Shell::fail.
void Shell::build_engine() {
  const std::string data_directory =
      take_string(g_build_filename(g_get_user_data_dir(), configuration_.identifier.c_str(), nullptr));
  const std::string cache_directory =
      take_string(g_build_filename(g_get_user_cache_dir(), configuration_.identifier.c_str(), nullptr));
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_directory.c_str(), "base-cache-directory",
                                      cache_directory.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  // WebKit requires this before the first web process starts, thus before any view is created.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);

  // A null-terminated array of pointers into the configuration's strings, which stay unchanged
  // during the call.
  std::vector<const gchar*> languages;
  for (const std::string& language : configuration_.engine_languages) languages.push_back(language.c_str());
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context_, languages.data());

  if (!configuration_.local_scheme.empty()) {
    webkit_web_context_register_uri_scheme(context_, configuration_.local_scheme.c_str(), &on_local_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, configuration_.local_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                configuration_.local_scheme.c_str());
  }

  // Optional. The certificate is accepted for the configured host only; one that cannot be read
  // stops the start with an error instead of being passed over.
  if (configuration_.trusted_certificate) {
    GErrorOwner error;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(configuration_.trusted_certificate->c_str(), &error.error);
    if (certificate == nullptr) {
      throw std::runtime_error("the test certificate " + configuration_.trusted_certificate->string() +
                               " cannot be read: " + error.message());
    }
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate,
                                                      configuration_.trusted_certificate_host.c_str());
    g_object_unref(certificate);
  }

  connect(context_, "download-started", &on_download_started, this);
}

// Answers a request of the local scheme. Only the configured host reaches local_origin; another
// host, an address that does not parse or an absent function ends in a not-found error.
void Shell::on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  // The host is copied into a bool's worth of comparison here, because g_uri_get_host points into
  // `parsed`, which is released next.
  const bool local_host = parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
                          shell.configuration_.local_host == g_uri_get_host(parsed);
  if (parsed != nullptr) g_uri_unref(parsed);
  if (!local_host || !shell.configuration_.local_origin) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the local origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  LocalResponse answer = shell.configuration_.local_origin(address);
  // GBytes uses the string's memory without copying it. The string is therefore on the heap, and
  // the free function deletes it once the stream and the bytes have let go of it.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // WebKit keeps the content type as a property of its own, so the value is set there as well as
    // among the headers.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These release only the references made here; the request holds what it still has to read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Downloads: into the user's download folder under the engine's proposed name, never over
// an existing file; the hook decides and is told the end.

void Shell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // The context reports downloads from all its views, so the shell is the data and each handler
  // looks up the window from the download.
  connect(download, "decide-destination", &on_decide_destination, data);
  connect(download, "failed", &on_download_failed, data);
  connect(download, "finished", &on_download_finished, data);
}

// Picks a free path, asks the window's hook and sets the destination or cancels. It returns TRUE
// on each path, so no other handler chooses a destination.
gboolean Shell::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  Window* window = shell.window_of(webkit_download_get_web_view(download));
  if (window == nullptr || !window->hooks().download) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Without a configured download folder, "Downloads" in the home directory is used. A folder
  // created by the next call is open to its owner only; an existing one keeps its permissions.
  const std::filesystem::path folder = special != nullptr
                                           ? std::filesystem::path(special)
                                           : std::filesystem::path(g_get_home_dir()) / "Downloads";
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::filesystem::path destination = chemin_libre(
      folder, suggested_name != nullptr ? suggested_name : "", [&shell](const std::filesystem::path& path) {
        // The error-code overloads do not throw, and an exception must not pass through GTK's C
        // code.
        std::error_code error;
        return shell.download_destinations_.contains(path) || std::filesystem::exists(path, error) ||
               std::filesystem::is_symlink(path, error);
      });
  DownloadEvent request;
  request.kind = DownloadEvent::Kind::requested;
  request.address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  request.path = destination;
  if (!window->hooks().download(shell, request)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Reserved only once the hook has agreed, so a refused download does not block its name.
  // on_download_finished gives the name back.
  shell.download_destinations_.insert(destination);
  const std::string uri = take_string(g_filename_to_uri(destination.c_str(), nullptr, nullptr));
  webkit_download_set_destination(download, uri.c_str());
  return TRUE;
}

void Shell::on_download_failed(WebKitDownload* download, GError*, gpointer) {
  // WebKit emits "finished" after "failed" too, so the failure is marked on the download itself
  // for on_download_finished to read.
  g_object_set_data(as<GObject>(download), "taluvex-failed", GINT_TO_POINTER(1));
}

// Tells a hook how the download ended. One cancelled before it had a destination has no path in
// the event.
void Shell::on_download_finished(WebKitDownload* download, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  DownloadEvent end;
  end.kind = DownloadEvent::Kind::finished;
  end.address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (const char* destination = webkit_download_get_destination(download)) {
    end.path = path_of(destination);
    shell.download_destinations_.erase(*end.path);
  }
  end.success = g_object_get_data(as<GObject>(download), "taluvex-failed") == nullptr;
  Window* window = shell.window_of(webkit_download_get_web_view(download));
  // The window that started the download may have been closed meanwhile; the first open window is
  // told instead, and with none open nobody is.
  if (Window* target =
          window != nullptr ? window : (shell.windows_.empty() ? nullptr : shell.windows_.front().get())) {
    if (target->hooks().download) target->hooks().download(shell, end);
  }
}

// The file manager's own D-Bus service selects the file; without it, the folder opens in the
// default program for folders.
void Shell::show_in_folder(const std::filesystem::path& file) {
  const std::string file_uri = take_string(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  const std::string folder_uri = take_string(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
  // GLib makes no URI from a relative path, so such a file is left alone here.
  if (file_uri.empty() || folder_uri.empty()) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto open_folder = [](const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
  };
  if (bus == nullptr) {
    open_folder(folder_uri);
    return;
  }
  // The "^as" format takes a null-terminated array of strings and copies them, so the local
  // strings need not outlive the call.
  const gchar* items[] = {file_uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the folder string allocated for this callback, so it is freed whether the
        // service replied or not. On an error or after five seconds without a reply, the folder is
        // opened instead.
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        GErrorOwner error;
        GVariant* reply = g_dbus_connection_call_finish(as<GDBusConnection>(source), result, &error.error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        g_app_info_launch_default_for_uri_async(folder->c_str(), nullptr, nullptr, nullptr, nullptr);
      },
      new std::string(folder_uri));
  // The call in progress keeps its own reference to the connection.
  g_object_unref(bus);
  static_cast<void>(open_folder);
}

// Builds a dialog without showing it; the caller must show or run it and destroy it. It belongs to
// the window labelled "main" when that is open and has no parent otherwise.
GtkWidget* Shell::new_dialog(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                             const std::string& message) {
  GtkWindow* parent = nullptr;
  if (auto* main = dynamic_cast<Window*>(find_window("main"))) parent = main->gtk_window();
  // Title and message go through "%s", so a text such as "100% done" is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(as<GtkMessageDialog>(dialog), "%s", message.c_str());
  gtk_window_set_title(as<GtkWindow>(dialog), title.c_str());
  return dialog;
}

WebviewWindow& Shell::create_window(const WindowSettings& settings) {
  if (context_ == nullptr) throw std::runtime_error("the engine is not ready");
  windows_.push_back(std::make_unique<Window>(*this, settings, context_));
  Window& window = *windows_.back();
  // A menu set before this window existed is applied now.
  if (menu_) window.set_menu(*menu_);
  return window;
}

// --- The window.

Window::Window(Shell& shell, const WindowSettings& settings, WebKitWebContext* context)
    : shell_(shell),
      label_(settings.label),
      hooks_(settings.hooks),
      inner_width_(settings.width),
      inner_height_(settings.height) {
  window_ = as<GtkWindow>(gtk_application_window_new(shell.gtk_application()));
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);

  // Room for "#", six hexadecimal digits and the closing null: red 26, green 26, blue 46 gives
  // "#1A1A2E".
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02X%02X%02X", settings.background.red, settings.background.green,
                settings.background.blue);
  GtkCssProvider* style = gtk_css_provider_new();
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(style, css.c_str(), -1, nullptr);
  // The provider is added to this window's own style context, so other windows keep their colours.
  // The context holds a reference, and ours is released next.
  gtk_style_context_add_provider(gtk_widget_get_style_context(as<GtkWidget>(window_)),
                                 as<GtkStyleProvider>(style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);

  // The static makes the registration happen once per process, before the first icon is loaded;
  // the comma expression only supplies a value to initialise it with.
  static const bool icons_registered = (taluvex_icones_register_resource(), true);
  static_cast<void>(icons_registered);
  GList* icons = nullptr;
  for (const char* size : {"32x32", "128x128", "256x256"}) {
    const std::string path = std::string("/com/taluvex/desktop/icons/") + size + ".png";
    // A size that is missing from the resources is left out of the list.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
      icons = g_list_append(icons, icon);
  }
  gtk_window_set_icon_list(window_, icons);
  // GTK took its own references, so the list and ours are released together.
  g_list_free_full(icons, g_object_unref);

  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // An empty box above the view, which set_menu fills and refills without touching the rest of the
  // layout.
  menu_slot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(as<GtkBox>(layout), menu_slot_, FALSE, FALSE, 0);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!settings.initialization_script.empty()) {
    // Runs in the top frame only, at document start, thus before the page's own scripts.
    WebKitUserScript* script =
        webkit_user_script_new(settings.initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // Context and content manager can be given only while the view is being constructed, hence
  // g_object_new with properties.
  view_ = as<WebKitWebView>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // GDK wants each channel from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
  const GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                           settings.background.blue / 255.0, settings.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  // The sizes are the web content's: the menu bar, inside the window here, comes on top.
  gtk_widget_set_size_request(as<GtkWidget>(view_), settings.min_width, settings.min_height);
  gtk_box_pack_start(as<GtkBox>(layout), as<GtkWidget>(view_), TRUE, TRUE, 0);
  gtk_container_add(as<GtkContainer>(window_), layout);

  // Connected before the first load below, so the hooks also see the events of the first page.
  connect(view_, "decide-policy", &on_decide_policy, this);
  connect(view_, "create", &on_create, this);
  connect(view_, "load-changed", &on_load_changed, this);
  connect(view_, "load-failed", &on_load_failed, this);
  connect(window_, "notify::is-active", &on_active_changed, this);
  connect(window_, "destroy", &on_destroy, this);

  webkit_web_view_load_uri(view_, settings.address.c_str());
  gtk_widget_show_all(as<GtkWidget>(window_));
}

Window::~Window() {
  if (open_) {
    // Cleared first, because gtk_widget_destroy calls on_destroy at once, which must not move a
    // window that is being deleted to the closed list.
    open_ = false;
    gtk_widget_destroy(as<GtkWidget>(window_));
  }
}

// Decides on navigations, new windows and responses. TRUE means the decision was made here; FALSE
// leaves it to WebKit's default.
gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = as<WebKitResponsePolicyDecision>(decision);
    // A last chance to hand out: if the load got as far as a response for the main frame, it is
    // dropped here and goes to the system.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) != 0 &&
        window.main_frame_hand_out(
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // the engine's own choice: a download for what it cannot show
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(as<WebKitNavigationPolicyDecision>(decision));
  const std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The view itself never opens a window: the hook gets the address, and the request is ignored
    // even when there is no hook.
    if (window.hooks_.new_window) window.hooks_.new_window(window.shell_, address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Decisions come for every frame alike: what would leave for the system waits for the
  // main frame's own load of it (main_frame_hand_out); in a frame it just fails there.
  if (window.hooks_.hands_out && window.hooks_.hands_out(address)) {
    // Suppose a link to "mailto:a" is followed: the address is noted and the load allowed. When
    // the main frame starts or fails that load, main_frame_hand_out finds the match and calls the
    // navigation hook; the same address in a subframe does not reach that point.
    window.pending_hand_out_ = address;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Without a navigation hook everything is allowed.
  const bool allowed = !window.hooks_.navigation || window.hooks_.navigation(window.shell_, address);
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (window.hooks_.new_window && address != nullptr) window.hooks_.new_window(window.shell_, address);
  // Null tells WebKit that no new view was made, so the opening page gets no window; the address
  // went to the hook instead.
  return nullptr;
}

// The main frame is loading `address`, which the navigation hook would hand out: it does so
// now, and the load stops where it is.
bool Window::main_frame_hand_out(const char* address) {
  // Both addresses must be equal to the letter. Start, redirect, response and failure can all ask
  // about the same load, and the reset below lets only the first one reach the hook.
  if (address == nullptr || !pending_hand_out_ || *pending_hand_out_ != address) return false;
  pending_hand_out_.reset();
  handed_out_ = address;
  if (hooks_.navigation) hooks_.navigation(shell_, address);
  return true;
}

gboolean Window::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  // No error page for what went to the system: the page stays as it was.
  return window.main_frame_hand_out(address) || (address != nullptr && window.handed_out_ == address);
}

// Tells the page_load hook about the main frame's progress, leaving out loads that were handed to
// the system.
void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  const char* address = webkit_web_view_get_uri(view);
  if (address == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    if (window.main_frame_hand_out(address)) {
      webkit_web_view_stop_loading(view);
      return;
    }
    // A load of another address ends the silence about the one handed out; without this, a later
    // visit to that address would not be told either.
    if (window.handed_out_ != address) window.handed_out_.reset();
  }
  if (window.handed_out_ == address || !window.hooks_.page_load) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    // A redirect is told as a start with its new address, so one load can report several starts
    // before its finish.
    case WEBKIT_LOAD_REDIRECTED:
      window.hooks_.page_load(window.shell_, window, address, PageLoad::started);
      break;
    case WEBKIT_LOAD_FINISHED:
      window.hooks_.page_load(window.shell_, window, address, PageLoad::finished);
      break;
    case WEBKIT_LOAD_COMMITTED:
      break;
  }
}

void Window::on_active_changed(GObject*, GParamSpec*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  window.shell_.window_event(window, gtk_window_is_active(window.window_) != 0 ? WindowEvent::focus_gained
                                                                               : WindowEvent::focus_lost);
}

void Window::on_destroy(GtkWidget*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  // Destroyed by its own destructor (the shell clearing its windows): nothing to move.
  if (!window.open_) return;
  // From here on queued requests are skipped, as the widgets are going away. The window then moves
  // to the closed list, where its memory stays valid for them.
  window.open_ = false;
  window.shell_.window_closed(window);
}

// Rebuilds the bar in its slot, then makes the window taller by the bar's natural height so that
// the web content gets its full size: 1200 by 800 with a bar of 27 gives a window of 1200 by 827.
void Window::set_menu(const MenuBar& menu) {
  install_menu_bar(window_, menu_slot_, view_, menu,
                   [this](const std::string& id) { shell_.menu_item_chosen(id); });
  int bar_height = 0;
  gtk_widget_get_preferred_height(menu_slot_, nullptr, &bar_height);
  gtk_window_resize(window_, inner_width_, inner_height_ + bar_height);
}

}  // namespace

// The Shell lives in this frame for the whole run, so the raw pointers to it held by signal
// handlers and running_shell stay valid while the loop runs.
int run(ShellConfiguration configuration, int argc, char** argv) {
  Shell shell(std::move(configuration));
  return shell.run(argc, argv);
}

}  // namespace taluvex::platform::gtk
