// Answers every request the webview makes to the local origin from the packed asset table:
// resolution of the path to an asset, content type, headers and the pages' security policy.
// Portable: the shell hands it the request's URL and sends back what it returns.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "ressources_embarquees.hpp"

namespace taluvex {

// What the answer is built from; the default is the table packed into the executable.
struct Ressources {
  std::span<const ressources::Entree> table;
  std::span<const std::string_view> sources_de_hachage;
};
Ressources ressources_embarquees();

struct Resolution {
  std::string chemin_demande;                  // decoded path, no leading "/" ("index.html" for "/" and "")
  const ressources::Entree* entree = nullptr;  // never null when `table` holds /index.html
};

// Accepts a full URL on the local origin ("taluvex-app://local/accueil.html?x#y") or an origin-form
// request target ("/accueil.html?x"); the query and fragment take no part.
Resolution resoudre_requete_locale(std::string_view adresse, std::span<const ressources::Entree> table);

// From the requested (decoded) path, then the content's signature, then the fallback table.
std::string type_de_contenu(std::string_view chemin_demande, std::string_view contenu);

// The configured policy with the page's hash sources added to script-src.
std::string politique_pour_page(std::string_view politique,
                                std::span<const std::string_view> sources_de_hachage);

// The answer to a request for `adresse` (see resoudre_requete_locale): status 200 with the asset,
// freshly decompressed, its Content-Type, Access-Control-Allow-Origin (the local origin), for
// an HTML asset Content-Security-Policy built from `politique`, and for the start page, given the
// site's origin `site`, a Link asking the engine to preconnect to it; or status 500 in
// text/plain with the error's text when the answer cannot be built. Never throws; thread-safe.
// Without arguments: the configured policy and the site's origin.
platform::LocalResponse repondre_requete_locale(std::string_view adresse);
platform::LocalResponse repondre_requete_locale(std::string_view adresse, std::string_view politique);
platform::LocalResponse repondre_requete_locale(std::string_view adresse, std::string_view politique,
                                                const Ressources& ressources, std::string_view site = {});

}  // namespace taluvex
