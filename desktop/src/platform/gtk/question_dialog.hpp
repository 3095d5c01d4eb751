// The question dialog with labelled buttons, asked from a worker thread.
#pragma once

#include <string>

namespace taluvex::platform::gtk {

// Shows the dialog on the event loop's thread and waits there for the answer: true for the
// accepting button; false when declined, closed, or when the application shuts down first.
// Must not be called on the event loop's thread.
bool ask_labelled_question(const std::string& title, const std::string& message,
                           const std::string& accept_label, const std::string& decline_label);

}  // namespace taluvex::platform::gtk
