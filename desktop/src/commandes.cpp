#include "commandes.hpp"

#include <string>

#include "coller_lien.hpp"
#include "configuration.hpp"
#include "etat.hpp"
#include "fenetre.hpp"
#include "menu.hpp"

namespace taluvex {

void traiter_menu(platform::Application& application, std::string_view id) {
  platform::WebviewWindow* fenetre = application.find_window(etiquette_principale);
  if (fenetre == nullptr) return;

  if (id == id_menu::quitter) {
    application.exit(0);
  } else if (id == id_menu::coller_lien) {
    coller_lien(application);
  } else if (id == id_menu::accueil) {
    afficher_depart(application);
  } else if (id == id_menu::recharger) {
    fenetre->reload();
  } else if (id == id_menu::precedent) {
    fenetre->evaluate_script(std::string(script_page_precedente));
  } else if (id == id_menu::suivant) {
    fenetre->evaluate_script(std::string(script_page_suivante));
  } else if (id == id_menu::plus_grand) {
    regler_zoom(application, ModeDeZoom::multiplier, zoom_pas_avant);
  } else if (id == id_menu::plus_petit) {
    regler_zoom(application, ModeDeZoom::multiplier, zoom_pas_arriere);
  } else if (id == id_menu::taille_normale) {
    regler_zoom(application, ModeDeZoom::reinitialiser);
  }
}

void regler_zoom(platform::Application& application, ModeDeZoom mode, double facteur) {
  platform::WebviewWindow* fenetre = application.find_window(etiquette_principale);
  if (fenetre == nullptr) return;

  auto zoom = application.state<Etat>().zoom.lock();
  double nouveau = zoom_normal;
  if (mode == ModeDeZoom::multiplier) {
    nouveau = *zoom * facteur;
    if (nouveau < zoom_minimal) nouveau = zoom_minimal;
    if (nouveau > zoom_maximal) nouveau = zoom_maximal;
  }
  *zoom = nouveau;
  fenetre->set_zoom(nouveau);
}

}  // namespace taluvex
