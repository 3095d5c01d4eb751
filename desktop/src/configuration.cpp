#include "configuration.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/ascii.hpp"
#include "platform/platform.hpp"

namespace taluvex {
namespace {

// The constants are checked when the build is configured; failing here is a programming error.
[[noreturn]] void erreur_de_programmation(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::string_view sans_www(std::string_view hote) {
  constexpr std::string_view www = "www.";
  return hote.starts_with(www) ? hote.substr(www.size()) : hote;
}

// `vers` when the destination is on the site, then `arret` when asked for.
url::Url adresse_de_depart_avec(const std::optional<url::Url>& destination, bool apres_arrets) {
  auto adresse = url::Url::parse(std::string(origine_locale) + "/index.html");
  if (!adresse) erreur_de_programmation("adresse de départ");
  url::QueryPairs paires;
  if (destination && meme_site(*destination)) {
    paires.emplace_back(std::string(cle_de_destination), destination->href());
  }
  if (apres_arrets) paires.emplace_back(std::string(cle_d_arret), "1");
  if (!paires.empty()) adresse->set_search(url::serialize_urlencoded(paires));
  return *std::move(adresse);
}

}  // namespace

url::Url adresse_du_site() {
  auto adresse = url::Url::parse(adresse_du_site_texte);
  if (!adresse) erreur_de_programmation("adresse du site");
  return *std::move(adresse);
}

url::Url adresse_de_depart(const std::optional<url::Url>& destination) {
  return adresse_de_depart_avec(destination, false);
}

url::Url adresse_de_depart_apres_arrets(const std::optional<url::Url>& destination) {
  return adresse_de_depart_avec(destination, true);
}

bool meme_site(const url::Url& adresse) {
  const url::Url site = adresse_du_site();
  if (adresse.origin_tuple() == site.origin_tuple()) return true;
  return adresse.scheme() == site.scheme() && adresse.has_host() &&
         sans_www(*adresse.serialized_host()) == *site.serialized_host() &&
         adresse.explicit_port() == site.explicit_port();
}

std::string origine_du_site() {
  return adresse_du_site().origin();
}

std::string politique_de_securite_du_contenu() {
  return "default-src 'self'; connect-src 'self' " + origine_du_site() +
         "; img-src 'self'; style-src 'self'; script-src 'self'";
}

std::string_view nom_de_langue(std::string_view locale) {
  const std::string_view nom = locale.substr(0, locale.find_first_of(".@"));
  return nom == "C" || nom == "POSIX" ? std::string_view{} : nom;
}

std::string url_du_flux_de_mise_a_jour() {
  return origine_du_site() + std::string(chemin_du_flux_de_mise_a_jour);
}

bool langue_francaise(const std::optional<std::vector<std::string>>& langues_preferees) {
  if (!langues_preferees) return true;
  for (const std::string& langue : *langues_preferees) {
    if (nom_de_langue(langue).empty()) continue;
    return ascii::starts_with_ignoring_case(langue, "fr");
  }
  return true;
}

const std::string& selon_langue(const std::string& francais, const std::string& anglais) {
  return langue_francaise(platform::preferred_ui_languages()) ? francais : anglais;
}

std::string_view selon_langue(std::string_view francais, std::string_view anglais) {
  return langue_francaise(platform::preferred_ui_languages()) ? francais : anglais;
}

}  // namespace taluvex
