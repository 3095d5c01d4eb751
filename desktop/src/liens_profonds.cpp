/*
 * Turns a command line into a recorded link and a JSON payload, hands that payload to the
 * listeners, and turns it back into URLs to find the site page to show. The class holds the last
 * link, one waiting payload and the listeners, which run inside the call that receives the link. A
 * payload is kept only when a later launch arrives before a listener is added.
 */
#include "liens_profonds.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "configuration.hpp"
#include "fenetre.hpp"

namespace taluvex {

LiensProfonds::LiensProfonds(std::vector<std::string> schemas) : schemas_(std::move(schemas)) {}

std::optional<std::string> LiensProfonds::recevoir(const std::vector<std::string>& elements) {
  if (elements.size() != 2) return std::nullopt;
  auto lien = url::Url::parse(elements[1]);
  if (!lien) return std::nullopt;
  if (std::find(schemas_.begin(), schemas_.end(), lien->scheme()) == schemas_.end()) return std::nullopt;
  // Recorded before the listeners run, so one that reads `lien_courant` sees the link it is being
  // told about.
  lien_courant_ = lien;
  // With the default handler `dump` throws on invalid UTF-8; `replace` substitutes U+FFFD instead.
  std::string charge =
      nlohmann::json::array({lien->href()}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (const Ecouteur& ecouteur : ecouteurs_) ecouteur(charge);
  return charge;
}

void LiensProfonds::recevoir_ligne_de_commande(const std::vector<std::string>& elements) {
  static_cast<void>(recevoir(elements));
}

void LiensProfonds::recevoir_d_un_autre_lancement(const std::vector<std::string>& elements) {
  auto charge = recevoir(elements);
  // With no listener, `recevoir` has told nobody; keeping the payload lets `ecouter` deliver it.
  if (charge && ecouteurs_.empty()) en_attente_ = std::move(charge);
}

void LiensProfonds::ecouter(Ecouteur ecouteur) {
  ecouteurs_.push_back(std::move(ecouteur));
  // Emptied before the call, so the payload is delivered once and later listeners do not get it.
  if (auto charge = std::exchange(en_attente_, std::nullopt)) ecouteurs_.back()(*charge);
}

url::Url page_du_site_du_lien(const url::Url& lien) {
  // Host `aide` with path `/contact` gives `aide/contact`, which becomes the page path
  // `/aide/contact`.
  std::string chemin = lien.serialized_host().value_or("") + lien.pathname();
  chemin.erase(0, chemin.find_first_not_of('/'));  // all of it when it is only slashes

  // Only the path and the query of the site address change, through the setters: whatever
  // the link holds can never become the page's host, port or credentials.
  url::Url page = adresse_du_site();
  page.set_pathname("/" + chemin);
  if (lien.query()) page.set_search("?" + *lien.query());
  return page;
}

void ouvrir_lien_profond(platform::Application& application, std::string_view charge) {
  const auto tableau = nlohmann::json::parse(charge, nullptr, /*allow_exceptions=*/false);
  if (!tableau.is_array()) return;

  std::vector<url::Url> liens;
  for (const auto& element : tableau) {
    // One bad element drops the payload before any page is shown.
    if (!element.is_string()) return;
    auto lien = url::Url::parse(element.get_ref<const std::string&>());
    if (!lien) return;
    liens.push_back(*std::move(lien));
  }

  for (const url::Url& lien : liens) {
    if (lien.scheme() != schema_lien_profond) continue;
    url::Url page = page_du_site_du_lien(lien);
    // A page that fails this test is passed over, and the next link is tried.
    if (meme_site(page)) {
      afficher_depart(application, page);
      return;
    }
  }
}

void ecouter_liens_profonds(platform::Application& application, LiensProfonds& liens) {
  liens.ecouter([&application](const std::string& charge) { ouvrir_lien_profond(application, charge); });
}

void instance_secondaire(platform::Application& application, LiensProfonds& liens,
                         const std::vector<std::string>& elements) {
  liens.recevoir_d_un_autre_lancement(elements);
  platform::WebviewWindow* fenetre = application.find_window(etiquette_principale);
  if (fenetre == nullptr) return;
  fenetre->restore();
  fenetre->focus();
}

}  // namespace taluvex
