// The one main window: its settings, the page bridge script, and the way back to the start page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace taluvex {

// Defines the frozen, read-only `taluvexMac` object on the page's window.
std::string script_du_pont();

// The main window as it opens: on the start page, with the bridge and the navigation hooks.
platform::WindowSettings reglages_de_la_fenetre_principale();

// The first part of the setup step: builds the main window. Throws when it cannot.
void creer_fenetre_principale(platform::Application& application);

// Brings the window back to the start page, carrying `destination` when it is on the site.
void afficher_depart(platform::Application& application,
                     const std::optional<url::Url>& destination = std::nullopt);

// After the engine's page process ended: the start page again, on its way back to the last
// site page shown; from the third end within a minute (ArretsDuMoteur) the start page waits
// for the user's retry instead.
void reprendre_apres_arret_du_moteur(platform::Application& application);

// The engine's preferred languages, as language tags, from the same list the native texts
// follow; French when that list tells nothing, so that pages and menus agree.
std::vector<std::string> langues_du_moteur(const std::optional<std::vector<std::string>>& langues_preferees);

}  // namespace taluvex
