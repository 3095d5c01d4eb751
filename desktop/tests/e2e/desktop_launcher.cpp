// Stands for another program of the desktop that launches programs, a dock or a file manager: a
// small window of its own, and each line read on its standard input is one of these commands:
//   focus                 the window asks for the focus
//   launch ARGS...        starts ARGS as a desktop launcher does, through the toolkit's launch
//                         context: a startup id on X11, an activation token on Wayland (from this
//                         window, which has the focus), in the started program's environment as
//                         GLib puts it there (DESKTOP_STARTUP_ID)
//   launch-token ARGS...  the same id in XDG_ACTIVATION_TOKEN alone, as the shells of Wayland
//                         desktops pass it
// It answers each command with one line: "ok" or "error: ...", then "token: ..." after a
// launch (empty when the display gave none).
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

struct Launcher {
  GtkWindow* window = nullptr;
  GString* line = nullptr;
};

void answer(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The id the launch gave the started program, as the launch context reports it.
void on_launched(GAppLaunchContext*, GAppInfo*, GVariant* platform_data, gpointer data) noexcept {
  const char* id = nullptr;
  if (g_variant_lookup(platform_data, "startup-notification-id", "&s", &id) == FALSE || id == nullptr) return;
  try {
    *static_cast<std::string*>(data) = id;
  } catch (...) {
    // The launch then reports no id, which the scenario takes for a failure.
  }
}

void launch(Launcher& launcher, const std::string& command) {
  GError* error = nullptr;
  GAppInfo* info = g_app_info_create_from_commandline(
      command.c_str(), "Lanceur", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, &error);
  if (info == nullptr) {
    answer(std::string("error: ") + error->message);
    g_error_free(error);
    return;
  }
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(
      gtk_widget_get_display(reinterpret_cast<GtkWidget*>(launcher.window)));
  std::string token;
  g_signal_connect_data(context, "launched", reinterpret_cast<GCallback>(&on_launched), &token, nullptr,
                        static_cast<GConnectFlags>(0));
  if (g_app_info_launch(info, nullptr, reinterpret_cast<GAppLaunchContext*>(context), &error) == FALSE) {
    answer(std::string("error: ") + error->message);
    g_error_free(error);
  } else {
    answer("ok");
  }
  answer("token: " + token);
  g_object_unref(context);
  g_object_unref(info);
}

void launch_with_token(Launcher& launcher, const std::string& command) {
  GError* error = nullptr;
  gchar** arguments = nullptr;
  GAppInfo* info = g_app_info_create_from_commandline(
      command.c_str(), "Lanceur", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, &error);
  if (info == nullptr || g_shell_parse_argv(command.c_str(), nullptr, &arguments, &error) == FALSE) {
    answer(std::string("error: ") + error->message);
    g_error_free(error);
    if (info != nullptr) g_object_unref(info);
    return;
  }
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(
      gtk_widget_get_display(reinterpret_cast<GtkWidget*>(launcher.window)));
  char* token = g_app_launch_context_get_startup_notify_id(reinterpret_cast<GAppLaunchContext*>(context),
                                                           info, nullptr);
  gchar** environment = g_environ_unsetenv(g_get_environ(), "DESKTOP_STARTUP_ID");
  if (token != nullptr) environment = g_environ_setenv(environment, "XDG_ACTIVATION_TOKEN", token, TRUE);
  if (g_spawn_async(nullptr, arguments, environment, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    &error) == FALSE) {
    answer(std::string("error: ") + error->message);
    g_error_free(error);
  } else {
    answer("ok");
  }
  answer(std::string("token: ") + (token != nullptr ? token : ""));
  g_free(token);
  g_strfreev(environment);
  g_strfreev(arguments);
  g_object_unref(context);
  g_object_unref(info);
}

void run(Launcher& launcher, const std::string& command) {
  if (command == "focus") {
    gtk_window_present(launcher.window);
    answer("ok");
  } else if (command.rfind("launch ", 0) == 0) {
    launch(launcher, command.substr(7));
  } else if (command.rfind("launch-token ", 0) == 0) {
    launch_with_token(launcher, command.substr(13));
  } else {
    answer("error: unknown command " + command);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) noexcept {
  auto& launcher = *static_cast<Launcher*>(data);
  gsize end = 0;
  const GIOStatus status = g_io_channel_read_line_string(channel, launcher.line, &end, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  try {
    if (status == G_IO_STATUS_NORMAL) run(launcher, std::string(launcher.line->str, end));
  } catch (...) {
    std::fputs("error: out of memory\n", stdout);
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return 1;
  Launcher launcher;
  launcher.line = g_string_new(nullptr);
  launcher.window = reinterpret_cast<GtkWindow*>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(launcher.window, "Lanceur");
  gtk_window_set_default_size(launcher.window, 300, 200);
  g_signal_connect_data(launcher.window, "destroy", reinterpret_cast<GCallback>(gtk_main_quit), nullptr,
                        nullptr, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(reinterpret_cast<GtkWidget*>(launcher.window));
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_input, &launcher);
  answer("ready");
  gtk_main();
  g_io_channel_unref(input);
  g_string_free(launcher.line, TRUE);
  return 0;
}
