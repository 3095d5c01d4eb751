/*
 * Asks a question in a GTK dialog on the event loop's thread while the calling worker waits. The
 * worker queues show and blocks on a shared Answer; the dialog's response, or the application's
 * shutdown while the dialog is up, ends in close_question, which gives the answer, frees the
 * Question and destroys the dialog. Called on the loop's own thread, it would block the loop that
 * has to show the dialog.
 */
#include "platform/gtk/question_dialog.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace taluvex::platform::gtk {
namespace {

// One question's answer, shared by the waiting worker and the dialog.
struct Answer {
  std::mutex mutex;
  std::condition_variable given;
  bool done = false;
  bool accepted = false;

  void give(bool value) {
    {
      const std::lock_guard lock(mutex);
      // Only the first answer counts; a later one changes nothing.
      if (done) return;
      done = true;
      accepted = value;
    }
    given.notify_all();
  }
};

struct Question {
  std::string title, message, accept_label, decline_label;
  // Shared, because the worker may wake and return while give is still notifying.
  std::shared_ptr<Answer> answer;
  GtkWidget* dialog = nullptr;
  gulong shutdown_handler = 0;
};

template <typename To, typename From>
To* as(From* object) {
  return reinterpret_cast<To*>(object);
}

// Frees the question, so neither handler may run with it afterwards: the shutdown handler is
// disconnected first, and the dialog goes with its response handler. The dialog pointer is copied
// out because the question is already deleted when the dialog is destroyed.
void close_question(Question* question, bool accepted) {
  question->answer->give(accepted);
  if (question->shutdown_handler != 0) {
    if (GApplication* application = g_application_get_default()) {
      g_signal_handler_disconnect(application, question->shutdown_handler);
    }
    question->shutdown_handler = 0;
  }
  GtkWidget* dialog = question->dialog;
  delete question;
  if (dialog != nullptr) gtk_widget_destroy(dialog);
}

void on_response(GtkDialog*, gint response, gpointer data) {
  close_question(static_cast<Question*>(data), response == GTK_RESPONSE_OK);
}

void on_shutdown(GApplication*, gpointer data) {
  close_question(static_cast<Question*>(data), false);
}

gboolean show(gpointer data) {
  auto* question = static_cast<Question*>(data);
  // The texts go through "%s", so a percent sign in them is not read as a format.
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
  g_signal_connect_data(dialog, "response", reinterpret_cast<GCallback>(&on_response), question, nullptr,
                        static_cast<GConnectFlags>(0));
  if (GApplication* application = g_application_get_default()) {
    question->shutdown_handler =
        g_signal_connect_data(application, "shutdown", reinterpret_cast<GCallback>(&on_shutdown), question,
                              nullptr, static_cast<GConnectFlags>(0));
  }
  gtk_window_present(as<GtkWindow>(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

bool ask_labelled_question(const std::string& title, const std::string& message,
                           const std::string& accept_label, const std::string& decline_label) {
  auto answer = std::make_shared<Answer>();
  // Owned by the event loop's thread from here on; freed once answered.
  auto* question = new Question{title, message, accept_label, decline_label, answer};
  g_idle_add_full(G_PRIORITY_DEFAULT, &show, question, nullptr);
  std::unique_lock lock(answer->mutex);
  // The predicate covers an answer given before the wait begins: `done` is already true and the
  // wait returns at once.
  answer->given.wait(lock, [&] { return answer->done; });
  return answer->accepted;
}

}  // namespace taluvex::platform::gtk
