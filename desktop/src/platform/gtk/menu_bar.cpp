#include "platform/gtk/menu_bar.hpp"

#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/gtk/gtk.hpp"

namespace taluvex::platform::gtk {
namespace {

guint named_keyval(NamedKey key) {
  switch (key) {
    case NamedKey::tab:
      return GDK_KEY_Tab;
    case NamedKey::enter:
      return GDK_KEY_Return;
    case NamedKey::backspace:
      return GDK_KEY_BackSpace;
    case NamedKey::delete_key:
      return GDK_KEY_Delete;
    case NamedKey::insert:
      return GDK_KEY_Insert;
    case NamedKey::escape:
      return GDK_KEY_Escape;
    case NamedKey::home:
      return GDK_KEY_Home;
    case NamedKey::end:
      return GDK_KEY_End;
    case NamedKey::page_up:
      return GDK_KEY_Page_Up;
    case NamedKey::page_down:
      return GDK_KEY_Page_Down;
    case NamedKey::up:
      return GDK_KEY_Up;
    case NamedKey::down:
      return GDK_KEY_Down;
    case NamedKey::left:
      return GDK_KEY_Left;
    case NamedKey::right:
      return GDK_KEY_Right;
  }
  return GDK_KEY_VoidSymbol;
}

// An equivalent key of an item's shortcut chooses the item, as its own shortcut does. Its
// closure's data is not the item itself: GTK tells assistive technology the first shortcut whose
// closure holds the item, which would be "+" for "=" (the lower key comes first).
struct EquivalentKey {
  GtkMenuItem* item;
};

gboolean on_equivalent_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) noexcept {
  gtk_menu_item_activate(static_cast<EquivalentKey*>(data)->item);
  return TRUE;
}

void connect_equivalent_key(GtkAccelGroup* accelerators, GtkWidget* item, guint keyval,
                            GdkModifierType modifiers) {
  GClosure* closure =
      g_cclosure_new(G_CALLBACK(&on_equivalent_key), new EquivalentKey{as<GtkMenuItem>(item)},
                     [](gpointer data, GClosure*) noexcept { delete static_cast<EquivalentKey*>(data); });
  // Invalidated with the item, so that the key never reaches a finalised one.
  g_object_watch_closure(as<GObject>(item), closure);
  gtk_accel_group_connect(accelerators, keyval, modifiers, GTK_ACCEL_LOCKED, closure);
}

// Keys that type the same thing as a shortcut's own key, as users expect of any browser: the
// key printed "=" carries "+" on most layouts, so a shortcut on "=" also answers to "+" (typed
// with Shift) and to the keypad's "+"; a character on the keypad also answers there, with
// NumLock on or off (the keypad's 0 is Insert with NumLock off).
std::vector<guint> equivalent_keyvals(guint keyval) {
  switch (keyval) {
    case GDK_KEY_equal:
    case GDK_KEY_plus:
      return {GDK_KEY_plus, GDK_KEY_KP_Add};
    case GDK_KEY_minus:
      return {GDK_KEY_KP_Subtract};
    case GDK_KEY_asterisk:
      return {GDK_KEY_KP_Multiply};
    case GDK_KEY_slash:
      return {GDK_KEY_KP_Divide};
    case GDK_KEY_0:
      return {GDK_KEY_KP_0, GDK_KEY_KP_Insert};
    case GDK_KEY_1:
      return {GDK_KEY_KP_1, GDK_KEY_KP_End};
    case GDK_KEY_2:
      return {GDK_KEY_KP_2, GDK_KEY_KP_Down};
    case GDK_KEY_3:
      return {GDK_KEY_KP_3, GDK_KEY_KP_Page_Down};
    case GDK_KEY_4:
      return {GDK_KEY_KP_4, GDK_KEY_KP_Left};
    case GDK_KEY_5:
      return {GDK_KEY_KP_5, GDK_KEY_KP_Begin};
    case GDK_KEY_6:
      return {GDK_KEY_KP_6, GDK_KEY_KP_Right};
    case GDK_KEY_7:
      return {GDK_KEY_KP_7, GDK_KEY_KP_Home};
    case GDK_KEY_8:
      return {GDK_KEY_KP_8, GDK_KEY_KP_Up};
    case GDK_KEY_9:
      return {GDK_KEY_KP_9, GDK_KEY_KP_Page_Up};
    default:
      return {};
  }
}

struct EditingShortcut {
  const char* command;  // the engine's name for it
  guint keyval;
};

EditingShortcut editing_shortcut(EditingCommand command) {
  switch (command) {
    case EditingCommand::cut:
      return {WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x};
    case EditingCommand::copy:
      return {WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c};
    case EditingCommand::paste:
      return {WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v};
    case EditingCommand::select_all:
      return {WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a};
  }
  return {WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c};
}

// What an item's "activate" needs; owned by the item.
struct ItemAction {
  std::shared_ptr<std::function<void(const std::string&)>> chosen;
  std::string id;
  WebKitWebView* view = nullptr;
  const char* editing_command = nullptr;
};

void on_item_activated(GtkMenuItem*, gpointer data) noexcept {
  const auto& action = *static_cast<ItemAction*>(data);
  if (action.editing_command != nullptr) {
    webkit_web_view_execute_editing_command(action.view, action.editing_command);
  } else if (*action.chosen) {
    or_nothing([&action] { (*action.chosen)(action.id); });
  }
}

// The action lives as long as the item's handler: freed with the item.
void connect_action(GtkWidget* item, ItemAction action) {
  g_signal_connect_data(
      item, "activate", reinterpret_cast<GCallback>(&on_item_activated), new ItemAction(std::move(action)),
      [](gpointer data, GClosure*) noexcept { delete static_cast<ItemAction*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace

std::optional<std::pair<guint, GdkModifierType>> gtk_accelerator(const Accelerator& accelerator) {
  const guint keyval = std::visit(
      [](const auto& key) -> guint {
        using Type = std::decay_t<decltype(key)>;
        if constexpr (std::is_same_v<Type, char32_t>) {
          return gdk_unicode_to_keyval(static_cast<guint32>(key));
        } else if constexpr (std::is_same_v<Type, NamedKey>) {
          return named_keyval(key);
        } else {
          return static_cast<guint>(GDK_KEY_F1 + (key.number - 1));
        }
      },
      accelerator.key);
  unsigned modifiers = 0;
  if (accelerator.control) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.super) modifiers |= GDK_SUPER_MASK;
  const auto mask = static_cast<GdkModifierType>(modifiers);
  if (keyval == GDK_KEY_VoidSymbol || gtk_accelerator_valid(keyval, mask) == FALSE) return std::nullopt;
  return std::pair{keyval, mask};
}

void install_menu_bar(GtkWindow* window, GtkWidget* slot, WebKitWebView* view, const MenuBar& menu,
                      std::function<void(const std::string& id)> chosen) {
  GList* children = gtk_container_get_children(as<GtkContainer>(slot));
  for (GList* child = children; child != nullptr; child = child->next)
    gtk_widget_destroy(as<GtkWidget>(child->data));
  g_list_free(children);

  // One group per bar: a replaced bar takes its shortcuts with it.
  static const GQuark group_key = g_quark_from_static_string("taluvex-menu-accelerators");
  if (auto* previous = static_cast<GtkAccelGroup*>(g_object_get_qdata(as<GObject>(window), group_key))) {
    gtk_window_remove_accel_group(window, previous);
  }
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  g_object_set_qdata_full(as<GObject>(window), group_key, accelerators, g_object_unref);

  auto shared_chosen = std::make_shared<std::function<void(const std::string&)>>(std::move(chosen));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.label.c_str());
    gtk_widget_set_sensitive(title, submenu.enabled ? TRUE : FALSE);
    GtkWidget* entries = gtk_menu_new();
    gtk_menu_set_accel_group(as<GtkMenu>(entries), accelerators);
    for (const MenuEntry& entry : submenu.entries) {
      GtkWidget* item = nullptr;
      if (const auto* own = std::get_if<MenuItem>(&entry)) {
        item = gtk_menu_item_new_with_label(own->label.c_str());
        gtk_widget_set_sensitive(item, own->enabled ? TRUE : FALSE);
        if (own->accelerator) {
          if (const auto shortcut = gtk_accelerator(*own->accelerator)) {
            gtk_widget_add_accelerator(item, "activate", accelerators, shortcut->first, shortcut->second,
                                       GTK_ACCEL_VISIBLE);
            // Not shown: the menu, and what it tells assistive technology, name the
            // shortcut's own key only.
            for (const guint keyval : equivalent_keyvals(shortcut->first)) {
              if (keyval != shortcut->first && gtk_accelerator_valid(keyval, shortcut->second) != FALSE) {
                connect_equivalent_key(accelerators, item, keyval, shortcut->second);
              }
            }
          }
        }
        connect_action(item, ItemAction{shared_chosen, own->id, nullptr, nullptr});
      } else if (const auto* editing = std::get_if<PredefinedMenuItem>(&entry)) {
        // The shortcut is only shown: the key itself stays with the web content, which
        // handles it for whatever has the focus inside the page.
        const EditingShortcut shortcut = editing_shortcut(editing->command);
        item = gtk_menu_item_new_with_label(editing->label.c_str());
        gtk_accel_label_set_accel(as<GtkAccelLabel>(gtk_bin_get_child(as<GtkBin>(item))), shortcut.keyval,
                                  GDK_CONTROL_MASK);
        connect_action(item, ItemAction{shared_chosen, {}, view, shortcut.command});
      } else {
        item = gtk_separator_menu_item_new();
      }
      gtk_menu_shell_append(as<GtkMenuShell>(entries), item);
    }
    gtk_menu_item_set_submenu(as<GtkMenuItem>(title), entries);
    gtk_menu_shell_append(as<GtkMenuShell>(bar), title);
  }
  gtk_box_pack_start(as<GtkBox>(slot), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(slot);
}

}  // namespace taluvex::platform::gtk
