// The menu bar: its submenus, entries, labels in the user's language, ids and shortcuts.
#pragma once

#include <string_view>

#include "platform/platform.hpp"

namespace taluvex {

// The ids of the program's own items: the complete set that `traiter_menu` acts on.
namespace id_menu {
inline constexpr std::string_view quitter = "quitter";
inline constexpr std::string_view coller_lien = "coller-lien";
inline constexpr std::string_view accueil = "accueil";
inline constexpr std::string_view recharger = "recharger";
inline constexpr std::string_view precedent = "precedent";
inline constexpr std::string_view suivant = "suivant";
inline constexpr std::string_view plus_grand = "plus-grand";
inline constexpr std::string_view plus_petit = "plus-petit";
inline constexpr std::string_view taille_normale = "taille-normale";
}  // namespace id_menu

// One item of the program's own, enabled, labelled after the user's language; an
// accelerator that cannot be read leaves it without a shortcut.
platform::MenuItem element_de_menu(std::string_view id, std::string_view francais, std::string_view anglais,
                                   std::string_view accelerateur);

// File, Account, Edit and View, each label chosen now: the bar never changes language.
platform::MenuBar construire_barre_de_menu();

}  // namespace taluvex
