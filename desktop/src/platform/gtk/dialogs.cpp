// Dialogs, the clipboard and the hand-overs to the desktop's programs.
#include <memory>
#include <string>

#include "platform/gtk/application.hpp"
#include "platform/gtk/window.hpp"

namespace taluvex::platform::gtk {
namespace {

void launch_default_for(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// --- The question with labelled buttons, asked from a worker.

// Owned by the event loop's thread once posted; freed when answered, which disconnects both
// of its handlers.
struct Question {
  std::string title, message, accept_label, decline_label;
  std::shared_ptr<Answer> answer;
  GtkWidget* dialog = nullptr;
  Connection response;
  Connection shutdown;
};

void close_question(Question* question, bool accepted) noexcept {
  question->answer->give(accepted);
  GtkWidget* dialog = question->dialog;
  delete question;
  if (dialog != nullptr) gtk_widget_destroy(dialog);
}

void on_response(GtkDialog*, gint response, Question* question) noexcept {
  close_question(question, response == GTK_RESPONSE_OK);
}

void on_shutdown(GApplication*, Question* question) noexcept {
  close_question(question, false);
}

void show_question(Question* question) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", question->title.c_str());
  gtk_message_dialog_format_secondary_text(as<GtkMessageDialog>(dialog), "%s", question->message.c_str());
  gtk_window_set_title(as<GtkWindow>(dialog), question->title.c_str());
  gtk_dialog_add_button(as<GtkDialog>(dialog), question->decline_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(as<GtkDialog>(dialog), question->accept_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(as<GtkDialog>(dialog), GTK_RESPONSE_OK);
  question->dialog = dialog;
  // Not modal: the main window stays usable while the question waits. Closing the dialog (or
  // Escape) answers with another response than OK: a refusal.
  question->response = connect(dialog, "response", &on_response, question);
  if (GApplication* application = g_application_get_default()) {
    question->shutdown = connect(application, "shutdown", &on_shutdown, question);
  }
  gtk_window_present(as<GtkWindow>(dialog));
}

}  // namespace

void Shell::open_with_default_program(const std::string& address) {
  post([address] { launch_default_for(address); });
}

// The file manager's own D-Bus service selects the file; without it, the folder opens in the
// default program for folders.
void Shell::show_in_folder(const std::filesystem::path& file) {
  const std::string file_uri = take_string(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  const std::string folder_uri = take_string(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
  if (file_uri.empty() || folder_uri.empty()) return;
  const Object<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    launch_default_for(folder_uri);
    return;
  }
  const gchar* items[] = {file_uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        const std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        Error error;
        GVariant* reply = g_dbus_connection_call_finish(as<GDBusConnection>(source), result, error.out());
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        launch_default_for(*folder);
      },
      new std::string(folder_uri));
}

std::optional<std::string> Shell::clipboard_text() {
  if (!on_main_thread()) return std::nullopt;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return std::nullopt;
  return take_string(text);
}

// Modal on the first window, gone once answered.
void Shell::show_message(const std::string& title, const std::string& message) {
  post([this, title, message] {
    Window* parent = first_window();
    GtkWidget* dialog =
        gtk_message_dialog_new(parent != nullptr ? parent->gtk_window() : nullptr, GTK_DIALOG_MODAL,
                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(as<GtkMessageDialog>(dialog), "%s", message.c_str());
    gtk_window_set_title(as<GtkWindow>(dialog), title.c_str());
    connect_object(
        dialog, "response",
        +[](GtkDialog* self, gint, GtkDialog*) noexcept { gtk_widget_destroy(as<GtkWidget>(self)); },
        as<GtkDialog>(dialog));
    gtk_widget_show(dialog);
  });
}

// Shows the dialog on the event loop's thread and waits here for the answer. On the event
// loop's thread itself it would wait for ever: false at once.
bool Shell::ask_labelled_question(const std::string& title, const std::string& message,
                                  const std::string& accept_label, const std::string& decline_label) {
  if (on_main_thread()) return false;
  auto answer = std::make_shared<Answer>();
  if (!workers_.ask(answer)) return false;
  auto* question = new Question{title, message, accept_label, decline_label, answer, nullptr, {}, {}};
  post([question] {
    try {
      show_question(question);
    } catch (...) {
      close_question(question, false);
    }
  });
  return answer->wait();
}

}  // namespace taluvex::platform::gtk
