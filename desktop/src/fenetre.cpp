#include "fenetre.hpp"

#include <algorithm>
#include <chrono>

#include "base/ascii.hpp"
#include "configuration.hpp"
#include "etat.hpp"
#include "navigation.hpp"

namespace taluvex {
namespace {

// "fr_CA.UTF-8@euro" as a language tag: "fr-CA". Empty for the locales that name no language.
std::string etiquette_de_langue(std::string_view nom) {
  std::string etiquette;
  for (const char c : nom_de_langue(nom)) {
    if (c == '_' || c == '-') {
      etiquette += '-';
    } else if (ascii::is_alphanumeric(c)) {
      etiquette += c;
    } else {
      return {};
    }
  }
  return etiquette;
}

// Every way back to the start page shows the window too, whatever it was doing.
void ramener_au_depart(platform::Application& application, const url::Url& adresse) {
  platform::WebviewWindow* fenetre = application.find_window(etiquette_principale);
  if (fenetre == nullptr) return;
  fenetre->navigate(adresse.href());
  fenetre->restore();
  fenetre->show();
  fenetre->focus();
}

}  // namespace

std::string script_du_pont() {
  return "Object.defineProperty(window, 'taluvexMac', { value: Object.freeze({ version: '" +
         std::string(version) + "', site: '" + origine_du_site() + "', retour: '" +
         std::string(schema_lien_profond) + "' }) });";
}

platform::WindowSettings reglages_de_la_fenetre_principale() {
  platform::WindowSettings reglages;
  reglages.label = etiquette_principale;
  reglages.title = nom_du_produit;
  reglages.address = adresse_de_depart().href();
  reglages.width = 1280;
  reglages.height = 860;
  reglages.min_width = 380;
  reglages.min_height = 560;
  reglages.background = {10, 13, 20, 255};
  reglages.initialization_script = script_du_pont();
  reglages.hooks = crochets_de_navigation();
  reglages.hooks.web_process_ended = reprendre_apres_arret_du_moteur;
  return reglages;
}

void creer_fenetre_principale(platform::Application& application) {
  application.create_window(reglages_de_la_fenetre_principale());
}

void afficher_depart(platform::Application& application, const std::optional<url::Url>& destination) {
  ramener_au_depart(application, adresse_de_depart(destination));
}

void reprendre_apres_arret_du_moteur(platform::Application& application) {
  Etat& etat = application.state<Etat>();
  const bool reprendre = etat.arrets_du_moteur.lock()->noter(std::chrono::steady_clock::now());
  const std::optional<url::Url> page = *etat.derniere_page_du_site.lock();
  // Past the limit the start page must not lead on by itself, or a page that kills the engine
  // each time would reload for ever; it keeps the destination for the user's retry.
  ramener_au_depart(application, reprendre ? adresse_de_depart(page) : adresse_de_depart_apres_arrets(page));
}

std::vector<std::string> langues_du_moteur(const std::optional<std::vector<std::string>>& langues_preferees) {
  std::vector<std::string> etiquettes;
  if (langues_preferees) {
    for (const std::string& nom : *langues_preferees) {
      std::string etiquette = etiquette_de_langue(nom);
      if (!etiquette.empty() &&
          std::find(etiquettes.begin(), etiquettes.end(), etiquette) == etiquettes.end()) {
        etiquettes.push_back(std::move(etiquette));
      }
    }
  }
  // The native rule decides; the first tag must say the same, even for names no tag can carry.
  const bool francais = langue_francaise(langues_preferees);
  if (etiquettes.empty() || ascii::starts_with_ignoring_case(etiquettes.front(), "fr") != francais) {
    etiquettes.insert(etiquettes.begin(), francais ? "fr" : "en");
  }
  return etiquettes;
}

}  // namespace taluvex
