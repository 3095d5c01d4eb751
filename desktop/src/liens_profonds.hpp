// Links of the application's own scheme: the component that turns a command line into a
// new-link event, the listener that shows the link's page, and the hand-over of a later
// launch to the running instance.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace taluvex {

// The deep-link component. It only ever raises the new-link event, whose payload is a JSON
// array holding the one link.
class LiensProfonds {
 public:
  using Ecouteur = std::function<void(const std::string& charge)>;

  explicit LiensProfonds(std::vector<std::string> schemas);

  // A command line, the program's own path first. Exactly two items whose second is a URL
  // of a configured scheme: the link is recorded and the event raised before returning.
  // Anything else is ignored.
  void recevoir_ligne_de_commande(const std::vector<std::string>& elements);

  // The same for a later launch's command line. One that arrives before any listener exists (a
  // launch during a slow start) is kept, the last one replacing the one before, and the first
  // listener is told it as it is added.
  void recevoir_d_un_autre_lancement(const std::vector<std::string>& elements);

  // Listeners are told every later event, in the order they were added.
  void ecouter(Ecouteur ecouteur);

  const std::optional<url::Url>& lien_courant() const { return lien_courant_; }

 private:
  std::vector<std::string> schemas_;
  // The event's payload, or nothing when the command line carries no link.
  std::optional<std::string> recevoir(const std::vector<std::string>& elements);

  std::optional<url::Url> lien_courant_;
  std::optional<std::string> en_attente_;
  std::vector<Ecouteur> ecouteurs_;
};

// The site page a link leads to: the link's host and path become the site's path, its
// query travels, its fragment does not.
url::Url page_du_site_du_lien(const url::Url& lien);

// The listener of the new-link event: shows, through the start page, the site page of the
// first link of the application's scheme. A payload that is not a JSON array of URLs is
// ignored whole.
void ouvrir_lien_profond(platform::Application& application, std::string_view charge);

// The setup step's registration: `ouvrir_lien_profond` hears every later link, for `application`.
void ecouter_liens_profonds(platform::Application& application, LiensProfonds& liens);

// A later launch of the program, handed over by the running instance: its command line
// (its own path first) goes to the deep-link component (kept there until its listener exists),
// then the main window comes forward.
// Never navigates by itself and never shows a hidden window.
void instance_secondaire(platform::Application& application, LiensProfonds& liens,
                         const std::vector<std::string>& elements);

}  // namespace taluvex
