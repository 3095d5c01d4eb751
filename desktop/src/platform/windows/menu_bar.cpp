/*
 * Builds Win32 menus from a description and works out which key presses choose their items. One
 * walk over the submenus numbers the entries, records what each number stands for and collects the
 * key chords of items that have an accelerator. A key press is then turned into a chord from the
 * keyboard's state and compared with the collected ones by exact equality, so both sides must use
 * the same virtual key codes and modifier flags. No state is kept here between calls: the bar's
 * handle and both tables go to the caller together.
 */
#include "platform/windows/menu_bar.hpp"

#include <memory>
#include <stdexcept>
#include <type_traits>

#include "platform/windows/text.hpp"

namespace taluvex::platform::windows {
namespace {

// Gives 0 for a value that is none of the enumerators; key_chords takes 0 to mean that there is no
// key and adds no chord.
UINT named_virtual_key(NamedKey key) {
  switch (key) {
    case NamedKey::tab:
      return VK_TAB;
    case NamedKey::enter:
      return VK_RETURN;
    case NamedKey::backspace:
      return VK_BACK;
    case NamedKey::delete_key:
      return VK_DELETE;
    case NamedKey::insert:
      return VK_INSERT;
    case NamedKey::escape:
      return VK_ESCAPE;
    case NamedKey::home:
      return VK_HOME;
    case NamedKey::end:
      return VK_END;
    case NamedKey::page_up:
      return VK_PRIOR;
    case NamedKey::page_down:
      return VK_NEXT;
    case NamedKey::up:
      return VK_UP;
    case NamedKey::down:
      return VK_DOWN;
    case NamedKey::left:
      return VK_LEFT;
    case NamedKey::right:
      return VK_RIGHT;
  }
  return 0;
}

const char* named_key_text(NamedKey key) {
  switch (key) {
    case NamedKey::tab:
      return "Tab";
    case NamedKey::enter:
      return "Enter";
    case NamedKey::backspace:
      return "Backspace";
    case NamedKey::delete_key:
      return "Del";
    case NamedKey::insert:
      return "Ins";
    case NamedKey::escape:
      return "Esc";
    case NamedKey::home:
      return "Home";
    case NamedKey::end:
      return "End";
    case NamedKey::page_up:
      return "PgUp";
    case NamedKey::page_down:
      return "PgDn";
    case NamedKey::up:
      return "Up";
    case NamedKey::down:
      return "Down";
    case NamedKey::left:
      return "Left";
    case NamedKey::right:
      return "Right";
  }
  return "";
}

// Where a US keyboard has the punctuation keys.
UINT us_virtual_key(char32_t character) {
  // "=" and "+" share a key, and the result says nothing about Shift: a chord that falls back to
  // this table keeps the accelerator's own Shift flag.
  switch (character) {
    case U'=':
    case U'+':
      return VK_OEM_PLUS;
    case U'-':
      return VK_OEM_MINUS;
    case U',':
      return VK_OEM_COMMA;
    case U'.':
      return VK_OEM_PERIOD;
    case U';':
      return VK_OEM_1;
    case U'/':
      return VK_OEM_2;
    case U'`':
      return VK_OEM_3;
    case U'[':
      return VK_OEM_4;
    case U'\\':
      return VK_OEM_5;
    case U']':
      return VK_OEM_6;
    case U'\'':
      return VK_OEM_7;
    default:
      return 0;
  }
}

// The keypad key that types the same character.
UINT keypad_virtual_key(char32_t character) {
  // The keypad digits have consecutive codes: '7' gives VK_NUMPAD0 + 7.
  if (character >= U'0' && character <= U'9') return VK_NUMPAD0 + static_cast<UINT>(character - U'0');
  switch (character) {
    // "=" counts as plus here, so a shortcut on "=" also answers to the keypad's "+".
    case U'=':
    case U'+':
      return VK_ADD;
    case U'-':
      return VK_SUBTRACT;
    case U'*':
      return VK_MULTIPLY;
    case U'/':
      return VK_DIVIDE;
    default:
      return 0;
  }
}

// The key of a character on the user's layout, when it is typed without AltGr.
UINT layout_virtual_key(char32_t character, bool& needs_shift) {
  // VkKeyScanW takes a single UTF-16 unit; the cast would cut a larger code point down to a
  // different character.
  if (character > 0xFFFF) return 0;
  // The low byte is the virtual key and the high byte the modifiers: 1 Shift, 2 Control, 4 Alt. On
  // a US layout '+' gives 0x01BB, which is key 0xBB (VK_OEM_PLUS) with Shift. A result of -1 means
  // that the layout has no key for the character.
  const SHORT scan = VkKeyScanW(static_cast<wchar_t>(character));
  if (scan == -1) return 0;
  const auto state = static_cast<unsigned>(scan) >> 8;
  if ((state & ~1U) != 0) return 0;  // Control or Alt needed: AltGr
  // Written only when a key is found, so the caller must set a starting value for the other
  // returns.
  needs_shift = (state & 1U) != 0;
  return static_cast<unsigned>(scan) & 0xFFU;
}

// A Win32 menu sets the text after a tab in a column of its own: "Open" and "Ctrl+O" become
// "Open", a tab, "Ctrl+O". Without a shortcut no tab is added.
std::wstring entry_label(const std::string& label, const std::string& shortcut) {
  return utf8_to_wide(shortcut.empty() ? label : label + "\t" + shortcut);
}

// DestroyMenu also destroys the submenus attached to a menu, so dropping a half-built bar frees
// the popups already appended to it.
struct MenuOwner {
  void operator()(HMENU menu) const noexcept { DestroyMenu(menu); }
};
using OwnedMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuOwner>;

// Takes ownership of a handle just created. The create call must come directly before, since the
// message reads the thread's last error.
OwnedMenu make_menu(HMENU menu) {
  if (menu == nullptr)
    throw std::runtime_error("a menu cannot be made (error " + std::to_string(GetLastError()) + ")");
  return OwnedMenu(menu);
}

// `id` is a command number for an ordinary entry, but the submenu's handle when `flags` has
// MF_POPUP. The separator's empty label is passed as a null pointer.
void append(HMENU menu, UINT flags, UINT_PTR id, const std::wstring& label) {
  if (AppendMenuW(menu, flags, id, label.empty() ? nullptr : label.c_str()) == FALSE) {
    throw std::runtime_error("a menu entry cannot be made (error " + std::to_string(GetLastError()) + ")");
  }
}

// With Control, the platform's own shortcut of the command.
char editing_key(EditingCommand command) {
  switch (command) {
    case EditingCommand::cut:
      return 'X';
    case EditingCommand::copy:
      return 'C';
    case EditingCommand::paste:
      return 'V';
    case EditingCommand::select_all:
      return 'A';
  }
  return 'C';
}

}  // namespace

// The modifiers go into a base chord without a key; each candidate copies a chord, sets its key
// and passes through `add`. With Control and "=" on a US layout the result is Ctrl+VK_OEM_PLUS,
// Ctrl+Shift+VK_OEM_PLUS and Ctrl+VK_ADD, in that order.
std::vector<KeyChord> key_chords(const Accelerator& accelerator) {
  const KeyChord base{0, accelerator.control, accelerator.shift, accelerator.alt};
  std::vector<KeyChord> chords;
  const auto add = [&chords](KeyChord chord) {
    if (chord.virtual_key == 0) return;
    // Candidates can coincide: where the layout needs Shift for "=", the first chord already has
    // Shift and equals the "+" chord added after it.
    for (const KeyChord& known : chords) {
      if (known == chord) return;
    }
    chords.push_back(chord);
  };
  // Windows has no key for the logo modifier in its menus' shortcuts.
  if (accelerator.super) return chords;
  if (const auto* named = std::get_if<NamedKey>(&accelerator.key)) {
    KeyChord chord = base;
    chord.virtual_key = named_virtual_key(*named);
    add(chord);
    return chords;
  }
  if (const auto* function = std::get_if<FunctionKey>(&accelerator.key)) {
    // The codes of F1 to F24 are consecutive, so F5 is VK_F1 + 4. A number outside the range
    // leaves the list empty, and the menu then shows no shortcut.
    if (function->number >= 1 && function->number <= 24) {
      KeyChord chord = base;
      chord.virtual_key = VK_F1 + static_cast<UINT>(function->number - 1);
      add(chord);
    }
    return chords;
  }
  const char32_t character = std::get<char32_t>(accelerator.key);
  KeyChord chord = base;
  // Only lower-case letters match here: 'v' becomes 0x41 + 21 = 0x56, the code of its key.
  if ((character >= U'a' && character <= U'z') || (character >= U'0' && character <= U'9')) {
    // Letters and digits keep their keys whatever the layout prints on them.
    chord.virtual_key =
        character >= U'a' ? U'A' + static_cast<UINT>(character - U'a') : static_cast<UINT>(character);
    add(chord);
  } else {
    bool needs_shift = false;
    // The layout is asked first. The US position serves only when the layout has no key for the
    // character or needs AltGr for it, as a German one does for "[".
    if (const UINT key = layout_virtual_key(character, needs_shift)) {
      chord.virtual_key = key;
      // A Shift the layout needs is added to the accelerator's own, since pressing the key to type
      // the character will report it.
      chord.shift = base.shift || needs_shift;
    } else {
      chord.virtual_key = us_virtual_key(character);
    }
    add(chord);
    if (character == U'=') {
      // "+" is the shifted "=" on most keyboards: Control with "+" zooms in as well.
      KeyChord plus = chord;
      plus.shift = true;
      add(plus);
    }
  }
  // Starts from `base` and not from `chord`: a Shift that the layout needs on the main keyboard is
  // not held on the keypad. A character without a keypad key leaves 0, which `add` drops.
  KeyChord keypad = base;
  keypad.virtual_key = keypad_virtual_key(character);
  add(keypad);
  return chords;
}

// Works from the accelerator and not from its chords, so a Shift that only the layout asks for is
// not shown.
std::string accelerator_text(const Accelerator& accelerator) {
  std::string text;
  if (accelerator.control) text += "Ctrl+";
  if (accelerator.shift) text += "Shift+";
  if (accelerator.alt) text += "Alt+";
  if (accelerator.super) text += "Win+";
  if (const auto* named = std::get_if<NamedKey>(&accelerator.key)) {
    text += named_key_text(*named);
  } else if (const auto* function = std::get_if<FunctionKey>(&accelerator.key)) {
    text += "F" + std::to_string(function->number);
  } else {
    const char32_t character = std::get<char32_t>(accelerator.key);
    std::wstring wide;
    if (character >= U'a' && character <= U'z') {
      wide.push_back(static_cast<wchar_t>(character - U'a' + U'A'));
    } else if (character <= 0xFFFF) {
      wide.push_back(static_cast<wchar_t>(character));
    }
    text += wide_to_utf8_replacing(wide);
  }
  return text;
}

// Until the end `bar` and `entries` own their menus, so an exception on the way destroys what was
// built.
BuiltMenu build_menu_bar(const MenuBar& menu) {
  BuiltMenu built;
  OwnedMenu bar = make_menu(CreateMenu());
  for (const Submenu& submenu : menu.submenus) {
    OwnedMenu entries = make_menu(CreatePopupMenu());
    for (const MenuEntry& entry : submenu.entries) {
      // The number is first_menu_command plus the entry's index in `commands`, so an entry that
      // uses it must add exactly one command. Separators add none: item, separator, item gives
      // 0x100, no number, 0x101.
      const UINT command = first_menu_command + static_cast<UINT>(built.commands.size());
      if (const auto* own = std::get_if<MenuItem>(&entry)) {
        std::string shortcut;
        if (own->accelerator) {
          const std::vector<KeyChord> chords = key_chords(*own->accelerator);
          // The text is shown only when some key can choose the item.
          if (!chords.empty()) shortcut = accelerator_text(*own->accelerator);
          for (const KeyChord& chord : chords) built.shortcuts.push_back({chord, own->id});
        }
        append(entries.get(), own->enabled ? UINT{MF_STRING | MF_ENABLED} : UINT{MF_STRING | MF_GRAYED},
               command, entry_label(own->label, shortcut));
        built.commands.emplace_back(own->id);
      } else if (const auto* editing = std::get_if<PredefinedMenuItem>(&entry)) {
        // The key itself stays with the web content, which handles it where the focus is.
        append(entries.get(), MF_STRING, command,
               entry_label(editing->label, std::string("Ctrl+") + editing_key(editing->command)));
        built.commands.emplace_back(editing->command);
      } else {
        append(entries.get(), MF_SEPARATOR, 0, L"");
      }
    }
    const UINT flags =
        submenu.enabled ? UINT{MF_POPUP | MF_STRING | MF_ENABLED} : UINT{MF_POPUP | MF_STRING | MF_GRAYED};
    // The bar owns the submenu once appended.
    append(bar.get(), flags, reinterpret_cast<UINT_PTR>(entries.get()), utf8_to_wide(submenu.label));
    // Released only after the append has succeeded: earlier, a failure would leak the popup;
    // without it, the popup would be destroyed here and the bar left with a dead handle.
    static_cast<void>(entries.release());
  }
  built.bar = bar.release();
  return built;
}

// All modifiers must match, so Ctrl+Shift+S does not choose an item on Ctrl+S. If two items share
// a chord, the one built first wins.
std::optional<std::string> chosen_by(const std::vector<Shortcut>& shortcuts, const KeyChord& chord) {
  for (const Shortcut& shortcut : shortcuts) {
    if (shortcut.chord == chord) return shortcut.id;
  }
  return std::nullopt;
}

ShortcutPress shortcut_press(const std::vector<Shortcut>& shortcuts, const KeyChord& chord, bool repeat) {
  std::optional<std::string> id = chosen_by(shortcuts, chord);
  // The default result has `handled` false, which tells the caller that the key is not a shortcut.
  if (!id) return {};
  if (repeat) return {true, std::nullopt};
  return {true, std::move(id)};
}

KeyChord pressed(UINT virtual_key) {
  // The high bit of GetKeyState means that the key is down; the low bit is only the toggle state.
  // The state is that of the calling thread's last retrieved input message, so this belongs in the
  // handling of a key message. AltGr reads as Control and Alt together and so does not match a
  // chord with Control alone.
  const auto held = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
  return {virtual_key, held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU)};
}

UINT editing_virtual_key(EditingCommand command) {
  return static_cast<UINT>(editing_key(command));
}

}  // namespace taluvex::platform::windows
