/*
 * Checks how shortcut notation is read and which menu bar is built from it. parse_accelerator
 * turns text into modifiers and one key, or into nothing when the text is not a shortcut.
 * construire_barre_de_menu picks its labels from the language in force while it runs, and the
 * tests impose that language for the length of a scope. The finished bar is compared as a whole
 * with barre_attendue, so a change of order, label, identifier or shortcut shows up.
 */
#include "menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application_factice.hpp"

namespace taluvex {
namespace {

using platform::Accelerator;
using platform::FunctionKey;
using platform::NamedKey;

// Letters are given in lower case, the form the parser produces; an upper-case letter in the
// notation does not imply Shift.
Accelerator controle(platform::Key touche, bool majuscule = false) {
  return Accelerator{.control = true, .shift = majuscule, .alt = false, .super = false, .key = touche};
}

TEST(ParseAccelerator, ReadsTheNotation) {
  struct Cas {
    std::string texte;
    std::optional<Accelerator> attendu;
  };
  // The plus sign is both separator and key: "CmdOrCtrl++" is Ctrl with "+", while "CmdOrCtrl+"
  // lacks a key and "++" is refused. A modifier may appear once whatever its spelling, so
  // Super+Meta+A fails as a repetition. Function keys run from F1 to F24 without a leading zero. A
  // key written as a character must be printable ASCII, which rules out é, 0x7f and NUL. The last
  // text needs its explicit length, 9 + 1 + 1 = 11, because a plain C string would end before the
  // NUL.
  const std::vector<Cas> cas = {
      // The program's own shortcuts.
      {"CmdOrCtrl+Q", controle(U'q')},
      {"CmdOrCtrl+Shift+V", controle(U'v', true)},
      {"CmdOrCtrl+Shift+H", controle(U'h', true)},
      {"CmdOrCtrl+R", controle(U'r')},
      {"CmdOrCtrl+[", controle(U'[')},
      {"CmdOrCtrl+]", controle(U']')},
      {"CmdOrCtrl+=", controle(U'=')},
      {"CmdOrCtrl+-", controle(U'-')},
      {"CmdOrCtrl+0", controle(U'0')},
      // Other spellings of the modifiers, in any case and order.
      {"Shift+CommandOrControl+v", controle(U'v', true)},
      {"ctrl+shift+V", controle(U'v', true)},
      {"Control + Q", controle(U'q')},
      {"Alt+Option", std::nullopt},
      {"Option+F4", Accelerator{.alt = true, .key = FunctionKey{4}}},
      {"Super+Meta+A", std::nullopt},
      {"Cmd+A", Accelerator{.super = true, .key = U'a'}},
      // Keys without a modifier, named keys and the "+" key.
      {"F5", Accelerator{.key = FunctionKey{5}}},
      {"F24", Accelerator{.key = FunctionKey{24}}},
      {"Escape", Accelerator{.key = NamedKey::escape}},
      {"CmdOrCtrl+PageDown", controle(NamedKey::page_down)},
      {"CmdOrCtrl+Space", controle(U' ')},
      {"CmdOrCtrl+Plus", controle(U'+')},
      {"CmdOrCtrl++", controle(U'+')},
      {"+", Accelerator{.key = U'+'}},
      // Not shortcuts.
      {"", std::nullopt},
      {"CmdOrCtrl", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"+Q", std::nullopt},
      {"++", std::nullopt},
      {"CmdOrCtrl++Q", std::nullopt},
      {"CmdOrCtrl+Shift+Shift+V", std::nullopt},
      {"CmdOrCtrl+Q+R", std::nullopt},
      {"Hyper+Q", std::nullopt},
      {"CmdOrCtrl+F0", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+F05", std::nullopt},
      {"CmdOrCtrl+Fx", std::nullopt},
      {"CmdOrCtrl+\xc3\xa9", std::nullopt},
      {"CmdOrCtrl+\x7f", std::nullopt},
      {std::string("CmdOrCtrl+\0", 11), std::nullopt},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(platform::parse_accelerator(c.texte), c.attendu);
  }
}

platform::MenuEntry element(std::string_view id, const char* libelle, Accelerator accelerateur) {
  return platform::MenuItem{
      .id = std::string(id), .label = libelle, .enabled = true, .accelerator = accelerateur};
}

// Editing entries carry a command in place of an identifier, and no shortcut is expected on them.
platform::MenuEntry edition(platform::EditingCommand commande, const char* libelle) {
  return platform::PredefinedMenuItem{.command = commande, .label = libelle};
}

// Written out by hand rather than derived from the menu code, so it must be updated together with
// construire_barre_de_menu.
platform::MenuBar barre_attendue(bool francais) {
  using platform::EditingCommand;
  const auto l = [francais](const char* fr, const char* en) { return francais ? fr : en; };
  const platform::MenuSeparator separateur;
  return platform::MenuBar{{
      {l("Fichier", "File"),
       true,
       {element(id_menu::quitter, l("Quitter Taluvex", "Quit Taluvex"), controle(U'q'))}},
      {l("Compte", "Account"),
       true,
       {element(id_menu::coller_lien, l("Coller mon lien de connexion", "Paste My Sign-in Link"),
                controle(U'v', true))}},
      {l("\u00c9dition", "Edit"),
       true,
       {edition(EditingCommand::cut, l("Couper", "Cut")), edition(EditingCommand::copy, l("Copier", "Copy")),
        edition(EditingCommand::paste, l("Coller", "Paste")),
        edition(EditingCommand::select_all, l("Tout s\u00e9lectionner", "Select All"))}},
      {l("Pr\u00e9sentation", "View"),
       true,
       {element(id_menu::accueil, l("Accueil", "Home"), controle(U'h', true)),
        element(id_menu::recharger, l("Recharger la page", "Reload Page"), controle(U'r')), separateur,
        element(id_menu::precedent, l("Page pr\u00e9c\u00e9dente", "Back"), controle(U'[')),
        element(id_menu::suivant, l("Page suivante", "Forward"), controle(U']')), separateur,
        element(id_menu::plus_grand, l("Agrandir le texte", "Zoom In"), controle(U'=')),
        element(id_menu::plus_petit, l("R\u00e9duire le texte", "Zoom Out"), controle(U'-')),
        element(id_menu::taille_normale, l("Taille r\u00e9elle", "Actual Size"), controle(U'0'))}},
  }};
}

TEST(ConstruireBarreDeMenu, IsTheWholeBarInTheLanguageOfTheMomentItIsBuilt) {
  platform::MenuBar francaise;
  {
    factice::LangueImposee langue("fr_CA");
    // Built inside the scope and compared after it: the labels are fixed at build time and do not
    // follow a later change of language.
    francaise = construire_barre_de_menu();
  }
  EXPECT_EQ(francaise, barre_attendue(true));
  {
    factice::LangueImposee langue("en_US");
    EXPECT_EQ(construire_barre_de_menu(), barre_attendue(false));
  }
  // An undeterminable language is French.
  {
    factice::LangueImposee langue("C");
    EXPECT_EQ(construire_barre_de_menu(), barre_attendue(true));
  }
}

TEST(ConstruireBarreDeMenu, AnUnreadableAcceleratorLeavesAnEnabledItemWithoutShortcut) {
  factice::LangueImposee langue("de_DE");
  // "Nope" is neither a named key nor a single character, so the notation cannot be read; the item
  // is still created, enabled and without a shortcut. Under de_DE the English label is chosen, so
  // English serves languages other than French.
  const platform::MenuItem element = element_de_menu("essai", "Essai", "Test", "CmdOrCtrl+Nope");
  EXPECT_EQ(element, (platform::MenuItem{
                         .id = "essai", .label = "Test", .enabled = true, .accelerator = std::nullopt}));
}

}  // namespace
}  // namespace taluvex
