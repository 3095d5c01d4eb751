// What the main webview may show, and where everything else goes: the default browser, the
// mail program, or nowhere. Four webview hooks and the one hand-over to the system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace taluvex {

// Identity providers whose sign-in pages may be shown in the window.
inline constexpr std::string_view domaine_google = "google.com";
inline constexpr std::string_view etiquettes_comptes_google = "accounts.google.";
inline constexpr std::string_view hote_comptes_youtube = "accounts.youtube.com";
inline constexpr std::string_view hote_apple_id = "appleid.apple.com";

// A sign-in with proof key against the authentication service goes to the browser.
inline constexpr std::string_view chemin_de_connexion = "/auth/v1/authorize";
inline constexpr std::string_view cle_de_defi = "code_challenge";

// Hands a mailto, https or http URL to the desktop's default program (the browser, the mail
// program); anything else is dropped.
void ouvrir_dans_navigateur(platform::Application& application, const url::Url& adresse);

// A request of the authentication service's authorize endpoint carrying a proof-key challenge.
bool est_connexion_avec_preuve(const url::Url& adresse);

// The one rule for a top-level navigation: the webview shows it, or it goes to the system
// (mail links, sign-ins with proof key) and the page stays, or it is refused.
platform::NavigationDecision decider_navigation(const url::Url& adresse);

// Whether the window may show a page at this address (the site, the local pages, the
// sign-in providers).
bool peut_etre_affichee(const url::Url& adresse);

// Whether a page the window may not show goes to the browser: always for the one report of a
// load that a user's action asked for; otherwise only when it is not the one handed out last,
// so that the other reports of one load, or a page that keeps redirecting by itself, open one
// tab.
bool doit_ouvrir_dans_navigateur(const std::optional<url::Url>& dernier_lien_externe, const url::Url& adresse,
                                 bool par_l_utilisateur);

// Told when a main-frame page starts (and at each redirect) and when it finishes loading;
// `par_l_utilisateur` on the one report that shows what a user's action asked for.
void surveiller_chargement(platform::Application& application, platform::WebviewWindow& vue,
                           const url::Url& adresse, platform::PageLoad evenement, bool par_l_utilisateur);

// Never a second window: a site page replaces the main window's page, anything else goes
// to the system.
platform::NewWindowResponse filtrer_nouvelle_fenetre(platform::Application& application,
                                                     const url::Url& adresse);

// Every download runs: into the download folder under a free name (chemin_libre), remembered
// as the one in progress.
std::filesystem::path destination_du_telechargement(platform::Application& application,
                                                    const platform::DownloadRequest& demande);

// When the download in progress ends well, shows the file in its folder.
void montrer_telechargement_fini(platform::Application& application, const platform::DownloadEnd& fin);

// The destination of a download: `nom_propose` in `dossier`, or "name (1).ext",
// "name (2).ext"... when that path is taken, since the engine would replace the file.
std::filesystem::path chemin_libre(const std::filesystem::path& dossier, std::string_view nom_propose,
                                   const std::function<bool(const std::filesystem::path&)>& existe);

// The hooks above, in the shell's terms: addresses the engine reports are parsed first, and
// one that does not parse is refused or ignored.
platform::WebviewHooks crochets_de_navigation();

}  // namespace taluvex
