// The menu bar as data: the program describes it, the shell builds and shows it, and
// reports each chosen item by its id. Portable: no toolkit header here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace taluvex::platform {

// Keys that are not a printable character.
enum class NamedKey {
  tab,
  enter,
  backspace,
  delete_key,
  insert,
  escape,
  home,
  end,
  page_up,
  page_down,
  up,
  down,
  left,
  right,
};

struct FunctionKey {
  int number = 1;  // F1 to F24
  friend bool operator==(const FunctionKey&, const FunctionKey&) = default;
};

// A printable key is its character, letters in lower case (the unshifted key).
using Key = std::variant<char32_t, NamedKey, FunctionKey>;

// A keyboard shortcut in a toolkit-neutral form.
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  Key key = U'a';
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads the accelerator notation "Modifier+Modifier+Key", for instance "CmdOrCtrl+Shift+V"
// ("CmdOrCtrl" is Control outside macOS). Absent when the text is not a valid shortcut.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The editing commands the shell implements itself on the focused web content, with the
// platform's standard shortcuts.
enum class EditingCommand { cut, copy, paste, select_all };

struct MenuItem {
  std::string id;  // delivered to the menu-event handler when the item is chosen
  std::string label;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct PredefinedMenuItem {
  EditingCommand command = EditingCommand::copy;
  std::string label;
  friend bool operator==(const PredefinedMenuItem&, const PredefinedMenuItem&) = default;
};

struct MenuSeparator {
  friend bool operator==(const MenuSeparator&, const MenuSeparator&) = default;
};

using MenuEntry = std::variant<MenuItem, PredefinedMenuItem, MenuSeparator>;

struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuEntry> entries;
  friend bool operator==(const Submenu&, const Submenu&) = default;
};

struct MenuBar {
  std::vector<Submenu> submenus;
  friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

}  // namespace taluvex::platform
