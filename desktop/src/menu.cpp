/*
 * Builds the whole menu bar as plain data: small helpers make submenus and entries with a label
 * already chosen for the language, and one function fills the four submenus and moves them into
 * the bar. The program's own entries carry an id, by which the menu handler recognises them, while
 * the editing entries carry a command instead. Nothing here acts on a choice or keeps state
 * between calls.
 */
#include "menu.hpp"

#include <string>
#include <utility>

#include "configuration.hpp"

namespace taluvex {
namespace {

// The choice is made during this call and copied into an owned string, so a built label does not
// follow a later language change.
std::string libelle(std::string_view francais, std::string_view anglais) {
  return std::string(selon_langue(francais, anglais));
}

// Starts without entries; the caller appends them in display order.
platform::Submenu sous_menu(std::string_view francais, std::string_view anglais) {
  return platform::Submenu{.label = libelle(francais, anglais), .enabled = true, .entries = {}};
}

platform::PredefinedMenuItem element_d_edition(platform::EditingCommand commande, std::string_view francais,
                                               std::string_view anglais) {
  return platform::PredefinedMenuItem{.command = commande, .label = libelle(francais, anglais)};
}

}  // namespace

platform::MenuItem element_de_menu(std::string_view id, std::string_view francais, std::string_view anglais,
                                   std::string_view accelerateur) {
  return platform::MenuItem{.id = std::string(id),
                            .label = libelle(francais, anglais),
                            .enabled = true,
                            .accelerator = platform::parse_accelerator(accelerateur)};
}

platform::MenuBar construire_barre_de_menu() {
  using platform::EditingCommand;

  platform::Submenu fichier = sous_menu("Fichier", "File");
  // The id must come from `id_menu`, the set the handler acts on; the label can change freely.
  fichier.entries.emplace_back(
      element_de_menu(id_menu::quitter, "Quitter Taluvex", "Quit Taluvex", "CmdOrCtrl+Q"));

  platform::Submenu compte = sous_menu("Compte", "Account");
  // Shift keeps this shortcut apart from the usual paste shortcut, Ctrl+V or Cmd+V.
  compte.entries.emplace_back(element_de_menu(id_menu::coller_lien, "Coller mon lien de connexion",
                                              "Paste My Sign-in Link", "CmdOrCtrl+Shift+V"));

  platform::Submenu edition = sous_menu("Édition", "Edit");
  // These four give no accelerator of their own, only a command and a label.
  edition.entries.emplace_back(element_d_edition(EditingCommand::cut, "Couper", "Cut"));
  edition.entries.emplace_back(element_d_edition(EditingCommand::copy, "Copier", "Copy"));
  edition.entries.emplace_back(element_d_edition(EditingCommand::paste, "Coller", "Paste"));
  edition.entries.emplace_back(
      element_d_edition(EditingCommand::select_all, "Tout sélectionner", "Select All"));

  platform::Submenu presentation = sous_menu("Présentation", "View");
  presentation.entries.emplace_back(
      element_de_menu(id_menu::accueil, "Accueil", "Home", "CmdOrCtrl+Shift+H"));
  presentation.entries.emplace_back(
      element_de_menu(id_menu::recharger, "Recharger la page", "Reload Page", "CmdOrCtrl+R"));
  // The two separators split this submenu into page, history and text-size groups.
  presentation.entries.emplace_back(platform::MenuSeparator{});
  presentation.entries.emplace_back(
      element_de_menu(id_menu::precedent, "Page précédente", "Back", "CmdOrCtrl+["));
  presentation.entries.emplace_back(
      element_de_menu(id_menu::suivant, "Page suivante", "Forward", "CmdOrCtrl+]"));
  presentation.entries.emplace_back(platform::MenuSeparator{});
  presentation.entries.emplace_back(
      element_de_menu(id_menu::plus_grand, "Agrandir le texte", "Zoom In", "CmdOrCtrl+="));
  presentation.entries.emplace_back(
      element_de_menu(id_menu::plus_petit, "Réduire le texte", "Zoom Out", "CmdOrCtrl+-"));
  presentation.entries.emplace_back(
      element_de_menu(id_menu::taille_normale, "Taille réelle", "Actual Size", "CmdOrCtrl+0"));

  platform::MenuBar barre;
  // The order of these calls is the order of the submenus in the bar. Each local submenu is moved
  // from, so entries must be added before this point.
  barre.submenus.push_back(std::move(fichier));
  barre.submenus.push_back(std::move(compte));
  barre.submenus.push_back(std::move(edition));
  barre.submenus.push_back(std::move(presentation));
  return barre;
}

}  // namespace taluvex
