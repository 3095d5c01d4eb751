// The menu bar of a window, built with GTK from the program's description.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/menu.hpp"

namespace taluvex::platform::gtk {

// GTK's key and modifiers for a shortcut, or nothing when GTK has no such accelerator.
std::optional<std::pair<guint, GdkModifierType>> gtk_accelerator(const Accelerator& accelerator);

// Builds `menu` into `slot`, replacing what it held. The program's shortcuts go to an
// accelerator group of `window`, so they win over the web content's own keys; the editing
// items act on `view`, whose own standard shortcuts stay untouched. `chosen` is told the id
// of each program item chosen by pointer or by shortcut.
void install_menu_bar(GtkWindow* window, GtkWidget* slot, WebKitWebView* view, const MenuBar& menu,
                      std::function<void(const std::string& id)> chosen);

}  // namespace taluvex::platform::gtk
