// Fixed values of the application and the address and language rules every part shares.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration_generee.hpp"
#include "url/url.hpp"

namespace taluvex {

inline constexpr std::string_view nom_du_produit = generee::nom_du_produit;
inline constexpr std::string_view version = generee::version;
inline constexpr std::string_view identifiant = generee::identifiant;
inline constexpr std::string_view description = generee::description;
inline constexpr std::string_view nom_executable = generee::nom_executable;

// The site's origin as written: "https://" and the host (and a port in test builds), no "/".
inline constexpr std::string_view adresse_du_site_texte = generee::adresse_du_site;

inline constexpr std::string_view schema_lien_profond = generee::schema_lien_profond;

// The main window and its webview carry this label; everything finds them by it.
inline constexpr std::string_view etiquette_principale = "main";

// Where the shell serves the embedded pages. WebView2 answers requests to an http host of the
// program's choosing before any name lookup: a ".localhost" name, which no network serves.
// WebKitGTK has no such host, so there the local origin is a scheme of the shell's own with one
// fixed host.
#if defined(_WIN32)
inline constexpr std::string_view schema_local = "http";
inline constexpr std::string_view hote_local = "taluvex.localhost";
inline constexpr std::string_view origine_locale = "http://taluvex.localhost";
#else
inline constexpr std::string_view schema_local = "taluvex-app";
inline constexpr std::string_view hote_local = "local";
inline constexpr std::string_view origine_locale = "taluvex-app://local";
#endif
inline constexpr std::string_view cle_de_destination = "vers";
// Set to "1", it tells the start page that the engine's page process ended again and again: the
// page then waits for the user instead of trying the site.
inline constexpr std::string_view cle_d_arret = "arret";

inline constexpr std::string_view hote_projet_supabase = generee::hote_projet_supabase;
inline constexpr std::string_view suffixe_supabase = ".supabase.co";

inline constexpr std::string_view chemin_du_flux_de_mise_a_jour = "/telechargements/mises-a-jour.json";
inline constexpr std::string_view cle_publique_mise_a_jour = generee::cle_publique_mise_a_jour;
// An update package must carry this name; its privileged step is this program.
inline constexpr std::string_view nom_du_paquet_debian = generee::nom_du_paquet_debian;
inline constexpr std::string_view nom_de_l_assistant_de_mise_a_jour =
    generee::nom_de_l_assistant_de_mise_a_jour;

// Test builds only: a PEM certificate trusted for the site's host; empty otherwise.
inline constexpr std::string_view certificat_de_test = generee::certificat_de_test;

inline constexpr std::array<std::string_view, 5> icones_du_paquet = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// The parsed site address; parsed afresh at each call.
url::Url adresse_du_site();

// The start page's address, carrying `destination` in `vers` when it belongs to the site.
url::Url adresse_de_depart(const std::optional<url::Url>& destination = std::nullopt);

// The same address with `arret=1` after any destination: the start page shows its failed state
// at once, and its retry button still leads to the destination.
url::Url adresse_de_depart_apres_arrets(const std::optional<url::Url>& destination);

// True when `adresse` is the site or its "www." form (same scheme and explicit port).
bool meme_site(const url::Url& adresse);

// The site's origin serialization, as the bridge object and the policy write it.
std::string origine_du_site();

std::string politique_de_securite_du_contenu();

std::string url_du_flux_de_mise_a_jour();

// The language of a locale name without its codeset and modifier: "fr_CA" for "fr_CA.UTF-8@euro".
// Empty for the C and POSIX locales, whatever their codeset ("C.UTF-8"), which name no language.
std::string_view nom_de_langue(std::string_view locale);

// The language rule over the user's preferred languages, as the platform lists them
// (absent when the platform could not tell).
bool langue_francaise(const std::optional<std::vector<std::string>>& langues_preferees);

// Picks the French or the English text after the user's current preferred languages.
const std::string& selon_langue(const std::string& francais, const std::string& anglais);
std::string_view selon_langue(std::string_view francais, std::string_view anglais);

}  // namespace taluvex
