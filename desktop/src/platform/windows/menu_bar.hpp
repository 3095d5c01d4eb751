// The menu bar of a window, built with Win32 menus from the program's description, and the
// keys that choose its items: the same ones whether the window or the web content has the
// keyboard focus.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/menu.hpp"

namespace taluvex::platform::windows {

// A key with the modifiers held, as Windows reports it.
struct KeyChord {
  UINT virtual_key = 0;
  bool control = false;
  bool shift = false;
  bool alt = false;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// The chords that stand for a shortcut: its own key on the user's keyboard layout (or where a
// US keyboard has it when the layout needs AltGr for it), and the keys users expect to type
// the same thing: "+" (Shift and "=") and the keypad's +, -, *, / and digits. Empty when
// Windows has no key for it.
std::vector<KeyChord> key_chords(const Accelerator& accelerator);

// "Ctrl+Shift+V", as the menu shows it after the label.
std::string accelerator_text(const Accelerator& accelerator);

// What choosing a command of the bar does: a program item's id, or an editing command.
using MenuCommand = std::variant<std::string, EditingCommand>;

struct Shortcut {
  KeyChord chord;
  std::string id;
};

struct BuiltMenu {
  HMENU bar = nullptr;                // owned by whoever holds it, or by the window it is set on
  std::vector<MenuCommand> commands;  // by command number, from first_menu_command
  std::vector<Shortcut> shortcuts;    // of the program items
};

// The numbers of WM_COMMAND that the bar's entries send, in their order.
constexpr UINT first_menu_command = 0x100;

// Builds the bar. Throws std::runtime_error when Windows cannot make a menu or an entry.
BuiltMenu build_menu_bar(const MenuBar& menu);

// The id of the program item a chord chooses, if any.
std::optional<std::string> chosen_by(const std::vector<Shortcut>& shortcuts, const KeyChord& chord);

// What a key press does with the program's shortcuts: a held key's repeats are the shortcut's
// too (the page and the engine never see them), but they choose nothing, or a shortcut that
// opens a dialog would open it again and again.
struct ShortcutPress {
  bool handled = false;           // the key is the program's
  std::optional<std::string> id;  // the item to choose
};
ShortcutPress shortcut_press(const std::vector<Shortcut>& shortcuts, const KeyChord& chord, bool repeat);

// The key that, with Control, gives the command in the web content.
UINT editing_virtual_key(EditingCommand command);

// The chord of a key pressed now, the modifiers read from the keyboard's state.
KeyChord pressed(UINT virtual_key);

}  // namespace taluvex::platform::windows
