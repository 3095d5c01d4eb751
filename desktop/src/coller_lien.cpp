#include "coller_lien.hpp"

#include <string>

#include "configuration.hpp"
#include "fenetre.hpp"

namespace taluvex {
namespace {

// Length in bytes of the separator that starts at `position`, or 0. Separators are the
// characters with the Unicode White_Space property and the four characters " ' < >; the
// information separators U+001C to U+001F are not among them.
std::size_t longueur_du_separateur(std::string_view texte, std::size_t position) {
  const auto octet = [&](std::size_t decalage) -> unsigned {
    return position + decalage < texte.size() ? static_cast<unsigned char>(texte[position + decalage]) : 0u;
  };
  switch (octet(0)) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case '<':
    case '>':
      return 1;
    case 0xC2:  // U+0085, U+00A0
      return (octet(1) == 0x85 || octet(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return (octet(1) == 0x9A && octet(2) == 0x80) ? 3 : 0;
    case 0xE2:
      if (octet(1) == 0x80) {
        const unsigned dernier = octet(2);
        // U+2000 to U+200A, U+2028, U+2029, U+202F
        return ((dernier >= 0x80 && dernier <= 0x8A) || dernier == 0xA8 || dernier == 0xA9 || dernier == 0xAF)
                   ? 3
                   : 0;
      }
      return (octet(1) == 0x81 && octet(2) == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3:                                                // U+3000
      return (octet(1) == 0x80 && octet(2) == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

bool sur_l_hote_supabase(const url::Url& adresse) {
  return adresse.serialized_host() && *adresse.serialized_host() == hote_projet_supabase;
}

std::optional<url::Url> lien_de_connexion(std::string_view morceau) {
  if (!morceau.starts_with("https://")) return std::nullopt;
  auto adresse = url::Url::parse(morceau);
  if (!adresse || !(meme_site(*adresse) || sur_l_hote_supabase(*adresse))) return std::nullopt;
  return adresse;
}

}  // namespace

std::optional<url::Url> trouver_lien_de_connexion(std::string_view texte) {
  // One pass over the bytes: each piece is looked at once, when its end is found.
  std::size_t debut = 0;
  std::size_t position = 0;
  while (position < texte.size()) {
    const std::size_t longueur = longueur_du_separateur(texte, position);
    if (longueur == 0) {
      ++position;
      continue;
    }
    if (auto lien = lien_de_connexion(texte.substr(debut, position - debut))) return lien;
    position += longueur;
    debut = position;
  }
  return lien_de_connexion(texte.substr(debut));
}

void coller_lien(platform::Application& application) {
  std::optional<url::Url> lien;
  if (const std::optional<std::string> texte = application.clipboard_text()) {
    const std::string_view jusqu_au_nul = std::string_view(*texte).substr(0, texte->find('\0'));
    lien = trouver_lien_de_connexion(jusqu_au_nul);
  }

  if (lien && meme_site(*lien)) {
    afficher_depart(application, lien);
  } else if (lien) {
    // The sign-in service's own page: straight into the window, which stays as it is.
    if (platform::WebviewWindow* fenetre = application.find_window(etiquette_principale))
      fenetre->navigate(lien->href());
  } else {
    application.show_message(std::string(selon_langue(titre_coller_lien_fr, titre_coller_lien_en)),
                             std::string(selon_langue(message_coller_lien_fr, message_coller_lien_en)));
  }
}

}  // namespace taluvex
