/*
 * Turns shortcut text such as "CmdOrCtrl+Shift+S" into an Accelerator, or into nothing when a part
 * is not understood. The key is taken from the end of the text first, then the parts before it are
 * read from left to right, each setting one modifier flag. Both lookups ignore ASCII case and work
 * on parts already trimmed of spaces. The only shared state is the constant name tables.
 */
#include <array>
#include <charconv>
#include <utility>

#include "base/ascii.hpp"
#include "platform/menu.hpp"

namespace taluvex::platform {
namespace {

// Strips spaces only, not tabs. The result still points into the caller's text, and text made of
// spaces alone comes back empty, which neither lookup accepts.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

enum class Modifier { control, shift, alt, super };

// "Cmd" and "Command" are the macOS command key, which is Super elsewhere.
constexpr std::array<std::pair<std::string_view, Modifier>, 13> modifier_names = {{
    {"CmdOrCtrl", Modifier::control},
    {"CommandOrControl", Modifier::control},
    {"CmdOrControl", Modifier::control},
    {"CommandOrCtrl", Modifier::control},
    {"Ctrl", Modifier::control},
    {"Control", Modifier::control},
    {"Shift", Modifier::shift},
    {"Alt", Modifier::alt},
    {"Option", Modifier::alt},
    {"Super", Modifier::super},
    {"Meta", Modifier::super},
    {"Cmd", Modifier::super},
    {"Command", Modifier::super},
}};

constexpr std::array<std::pair<std::string_view, Key>, 22> key_names = {{
    {"Plus", Key{U'+'}},
    {"Space", Key{U' '}},
    {"Tab", Key{NamedKey::tab}},
    {"Enter", Key{NamedKey::enter}},
    {"Return", Key{NamedKey::enter}},
    {"Backspace", Key{NamedKey::backspace}},
    {"Delete", Key{NamedKey::delete_key}},
    {"Insert", Key{NamedKey::insert}},
    {"Escape", Key{NamedKey::escape}},
    {"Esc", Key{NamedKey::escape}},
    {"Home", Key{NamedKey::home}},
    {"End", Key{NamedKey::end}},
    {"PageUp", Key{NamedKey::page_up}},
    {"PageDown", Key{NamedKey::page_down}},
    {"Up", Key{NamedKey::up}},
    {"ArrowUp", Key{NamedKey::up}},
    {"Down", Key{NamedKey::down}},
    {"ArrowDown", Key{NamedKey::down}},
    {"Left", Key{NamedKey::left}},
    {"ArrowLeft", Key{NamedKey::left}},
    {"Right", Key{NamedKey::right}},
    {"ArrowRight", Key{NamedKey::right}},
}};

std::optional<Modifier> modifier_named(std::string_view token) {
  for (const auto& [name, modifier] : modifier_names) {
    if (ascii::equal_ignoring_case(token, name)) return modifier;
  }
  return std::nullopt;
}

std::optional<Key> key_named(std::string_view token) {
  if (token.size() == 1) {
    // Letters are folded to lower case, so "Ctrl+A" and "Ctrl+a" give the same key; a capital does
    // not imply Shift, which has to be written out.
    const char c = token.front();
    // Printable ASCII only; '+' is written "Plus" or as the last of "++".
    if (c <= ' ' || c > '~' || c == '+') return std::nullopt;
    return Key{static_cast<char32_t>(static_cast<unsigned char>(ascii::to_lower(c)))};
  }
  for (const auto& [name, key] : key_names) {
    if (ascii::equal_ignoring_case(token, name)) return key;
  }
  // A lone "F" was handled above as a letter, so at least one character follows here and front()
  // below is valid.
  if (token.size() >= 2 && ascii::to_lower(token.front()) == 'f') {
    const std::string_view digits = token.substr(1);
    // Refuses leading zeros, so that "F5" has no second spelling "F05".
    if (digits.front() == '0') return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The end check refuses trailing text such as "F5x", and the range refuses "F25" and "F-1"; a
    // number too large for int arrives as an error.
    if (error == std::errc{} && end == digits.data() + digits.size() && number >= 1 && number <= 24) {
      return Key{FunctionKey{number}};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::optional<std::string_view> modifiers;  // the text before the key, when there is a "+"
  std::optional<Key> key;
  // A "+" key cannot be split on "+": take it off first.
  if (text == "+") {
    key = Key{U'+'};
  } else if (text.ends_with("++")) {
    key = Key{U'+'};
    // Drops the key and its separator: "Ctrl++" leaves "Ctrl". A bare "++" leaves an empty text,
    // which the loop below refuses as a modifier.
    modifiers = text.substr(0, text.size() - 2);
  } else {
    const std::size_t last = text.rfind('+');
    key = key_named(trim_spaces(last == std::string_view::npos ? text : text.substr(last + 1)));
    if (!key) return std::nullopt;
    if (last != std::string_view::npos) modifiers = text.substr(0, last);
  }

  Accelerator accelerator;
  accelerator.key = *key;
  if (!modifiers) return accelerator;
  std::string_view rest = *modifiers;
  while (true) {
    const std::size_t plus = rest.find('+');
    // Without a further "+", plus is npos and substr takes all that remains. An empty part names
    // no modifier, so "Ctrl++A" is refused at its second part.
    const auto modifier = modifier_named(trim_spaces(rest.substr(0, plus)));
    if (!modifier) return std::nullopt;
    bool& flag = *modifier == Modifier::control ? accelerator.control
                 : *modifier == Modifier::shift ? accelerator.shift
                 : *modifier == Modifier::alt   ? accelerator.alt
                                                : accelerator.super;
    if (flag) return std::nullopt;  // the same modifier twice is a mistake, not a shortcut
    flag = true;
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  return accelerator;
}

}  // namespace taluvex::platform
