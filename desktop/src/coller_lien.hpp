// The "paste my sign-in link" command: opens the e-mailed sign-in link found on the clipboard.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace taluvex {

inline constexpr std::string_view titre_coller_lien_fr = "Coller mon lien de connexion";
inline constexpr std::string_view titre_coller_lien_en = "Paste my sign-in link";
inline constexpr std::string_view message_coller_lien_fr =
    "Aucun lien Taluvex n\u2019est copi\u00e9.\n\n"
    "Dans l\u2019email \u00ab Votre lien de connexion \u00bb, faites un clic droit sur le bouton, choisissez "
    "\u00ab Copier le lien \u00bb, puis revenez ici et recommencez.";
inline constexpr std::string_view message_coller_lien_en =
    "No Taluvex link is copied.\n\n"
    "In the \u201cYour sign-in link\u201d email, right-click the button, choose \u201cCopy Link\u201d, then "
    "come "
    "back here and try again.";

// The first piece of `texte` (cut at white space and at " ' < >) that begins with "https://"
// and is a URL of the site or of the Supabase project host.
std::optional<url::Url> trouver_lien_de_connexion(std::string_view texte);

// Opens the clipboard's sign-in link in the window, or explains how to copy one.
void coller_lien(platform::Application& application);

}  // namespace taluvex
