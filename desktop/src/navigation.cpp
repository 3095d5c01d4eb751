/*
 * Decides where the addresses reported by the webview end up, and where its downloads are written.
 * A top-level navigation first meets decider_navigation, which lets https pages load unless they
 * are a sign-in with proof key. The stricter test comes with the load reports:
 * surveiller_chargement passes a page that peut_etre_affichee rejects to the browser and puts the
 * window back on the last site page. Etat carries what must last from one hook to the next: that
 * page, the last link handed out and the download in progress, each read and written through its
 * own lock.
 */
#include "navigation.hpp"

#include <libpsl.h>

#include <string>
#include <utility>

#include "base/utf8_path.hpp"
#include "configuration.hpp"
#include "etat.hpp"

namespace taluvex {
namespace {

// Only a suffix that ICANN registers counts: a private suffix (a hosting service's domain)
// would let whoever holds a name under it pose as Google's accounts host.
bool suffixe_public(std::string_view suffixe) {
  // libpsl can be built without its list. No suffix counts as public then, and only the hosts
  // compared by name are still recognised.
  const psl_ctx_t* liste = psl_builtin();
  if (liste == nullptr || suffixe.empty()) return false;
  const std::string texte(suffixe);
  // Without the no-star flag, libpsl's default "*" rule would make any unknown single label a
  // public suffix. The copy above is there because the library needs a null-terminated string.
  return psl_is_public_suffix2(liste, texte.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

// What follows "accounts.google." must be a public suffix as a whole: "accounts.google.co.uk"
// leaves "co.uk" and passes, "accounts.google.example.com" leaves "example.com" and fails.
bool hote_des_comptes_google(std::string_view hote) {
  return hote.starts_with(etiquettes_comptes_google) &&
         suffixe_public(hote.substr(etiquettes_comptes_google.size()));
}

bool fournisseur_d_identite(std::string_view hote) {
  // The leading dot keeps the match on a label boundary: "mail.google.com" passes, "notgoogle.com"
  // does not.
  const std::string sous_domaine_google = "." + std::string(domaine_google);
  return hote == domaine_google || hote.ends_with(sous_domaine_google) || hote_des_comptes_google(hote) ||
         hote == hote_comptes_youtube || hote == hote_apple_id || hote == hote_projet_supabase;
}

}  // namespace

void ouvrir_dans_navigateur(platform::Application& application, const url::Url& adresse) {
  const std::string& schema = adresse.scheme();
  if (schema != "mailto" && schema != "https" && schema != "http") return;
  application.open_with_default_program(adresse.href());
}

bool est_connexion_avec_preuve(const url::Url& adresse) {
  if (adresse.scheme() != "https" || !adresse.has_host()) return false;
  if (!adresse.serialized_host()->ends_with(suffixe_supabase)) return false;
  if (adresse.has_opaque_path() || adresse.pathname() != chemin_de_connexion) return false;
  if (!adresse.query()) return false;
  for (const auto& [cle, valeur] : url::parse_urlencoded(*adresse.query())) {
    // The query is parsed and its keys compared whole, so "code_challenge_method=S256" alone does
    // not count. The value is not looked at: the key's presence is enough.
    if (cle == cle_de_defi) return true;
  }
  return false;
}

platform::NavigationDecision decider_navigation(const url::Url& adresse) {
  const std::string& schema = adresse.scheme();
  if (schema == "http" || schema == "blob" || schema == "data" || schema == "about" ||
      schema == schema_local) {
    return platform::NavigationDecision::show;
  }
  // Must come before the https case below: a sign-in with proof key is itself an https address and
  // would otherwise be shown in the window.
  if (schema == "mailto" || est_connexion_avec_preuve(adresse))
    return platform::NavigationDecision::hand_to_system;
  if (schema == "https") return platform::NavigationDecision::show;
  return platform::NavigationDecision::refuse;
}

bool peut_etre_affichee(const url::Url& adresse) {
  const std::string& schema = adresse.scheme();
  if (schema == "about") return true;
  // An http local origin is its one host only; a scheme of the shell's own is all local.
  if (schema == schema_local) return schema != "http" || adresse.serialized_host() == hote_local;
  // A blob URL made by the site carries the site's origin, but it is a document a script
  // built: never shown in place of a site page, nor remembered as one.
  if (schema == "blob") return false;
  if (meme_site(adresse)) return true;
  // A sign-in provider counts over https alone; its host under another scheme is not enough.
  return schema == "https" && fournisseur_d_identite(adresse.serialized_host().value_or(""));
}

bool doit_ouvrir_dans_navigateur(const std::optional<url::Url>& dernier_lien_externe, const url::Url& adresse,
                                 bool par_l_utilisateur) {
  if (par_l_utilisateur) return true;
  return !dernier_lien_externe || dernier_lien_externe->href() != adresse.href();
}

void surveiller_chargement(platform::Application& application, platform::WebviewWindow& vue,
                           const url::Url& adresse, platform::PageLoad evenement, bool par_l_utilisateur) {
  Etat& etat = application.state<Etat>();
  if (peut_etre_affichee(adresse)) {
    // Only a finished page of the site is remembered. A sign-in provider's page may be shown too,
    // but it must not become the page the window returns to.
    if (evenement == platform::PageLoad::finished && meme_site(adresse)) {
      *etat.derniere_page_du_site.lock() = adresse;
    }
    return;
  }
  // The guard is kept to the end of the function, so that the comparison with the last link and
  // its replacement below form one step.
  auto dernier_lien = etat.dernier_lien_externe.lock();
  if (doit_ouvrir_dans_navigateur(*dernier_lien, adresse, par_l_utilisateur))
    ouvrir_dans_navigateur(application, adresse);
  *dernier_lien = adresse;
  // Copied out, so this second lock is released before the navigation. Until a site page has
  // finished loading there is nothing to return to, and the start page is used.
  const std::optional<url::Url> retour = *etat.derniere_page_du_site.lock();
  vue.navigate(retour ? retour->href() : adresse_de_depart().href());
}

platform::NewWindowResponse filtrer_nouvelle_fenetre(platform::Application& application,
                                                     const url::Url& adresse) {
  if (meme_site(adresse)) {
    if (platform::WebviewWindow* fenetre = application.find_window(etiquette_principale)) {
      fenetre->navigate(adresse.href());
    }
  } else {
    ouvrir_dans_navigateur(application, adresse);
  }
  // Denied in both cases, as the address has already been sent to the main window or to the
  // system.
  return platform::NewWindowResponse::deny;
}

std::filesystem::path destination_du_telechargement(platform::Application& application,
                                                    const platform::DownloadRequest& demande) {
  const auto toujours_libre = [](const std::filesystem::path&) { return false; };
  std::filesystem::path chemin =
      chemin_libre(demande.folder, demande.suggested_name, demande.taken ? demande.taken : toujours_libre);
  *application.state<Etat>().telechargement_en_cours.lock() = chemin;
  return chemin;
}

void montrer_telechargement_fini(platform::Application& application, const platform::DownloadEnd& fin) {
  // The exchange empties the slot whatever the outcome, so a failed download leaves no path behind
  // for a later one to show.
  const std::optional<std::filesystem::path> chemin =
      std::exchange(*application.state<Etat>().telechargement_en_cours.lock(), std::nullopt);
  if (!chemin || !fin.success) return;
  std::error_code erreur;
  // With the error code passed in, a failing check returns false instead of throwing, and nothing
  // is shown.
  if (!std::filesystem::exists(*chemin, erreur)) return;
  const std::filesystem::path absolu = std::filesystem::absolute(*chemin, erreur);
  if (erreur) return;
  application.show_in_folder(absolu);
}

std::filesystem::path chemin_libre(const std::filesystem::path& dossier, std::string_view nom_propose,
                                   const std::function<bool(const std::filesystem::path&)>& existe) {
  // Only the last component counts: a proposed name never leads out of the folder.
  std::filesystem::path nom = path_from_utf8(nom_propose).filename();
  // A proposed name ending in a separator has an empty last component, and "." or ".." would name
  // a folder instead of a file.
  if (nom.empty() || nom == "." || nom == "..") nom = "telechargement";
  std::filesystem::path chemin = dossier / nom;
  if (!existe(chemin)) return chemin;
  // "archive.tar.gz" becomes "archive (1).tar.gz"; a leading dot is part of the name.
  const std::string texte = utf8_of(nom);
  // The search starts at 1 to skip a leading dot: ".profile" has no other, so its base is the
  // whole name and the next candidate is ".profile (1)".
  std::size_t point = texte.find('.', 1);
  if (point == std::string::npos) point = texte.size();
  const std::string base = texte.substr(0, point);
  const std::string extension = texte.substr(point);
  for (unsigned numero = 1;; ++numero) {
    std::string libre = base;
    libre.append(" (").append(std::to_string(numero)).append(")").append(extension);
    chemin = dossier / path_from_utf8(libre);
    if (!existe(chemin)) return chemin;
  }
}

// The lambdas capture nothing: what they need arrives as arguments or sits in the application's
// Etat, so the hooks stay usable after this function returns.
platform::WebviewHooks crochets_de_navigation() {
  platform::WebviewHooks crochets;
  crochets.navigation = [](const std::string& adresse) {
    const auto analysee = url::Url::parse(adresse);
    return analysee ? decider_navigation(*analysee) : platform::NavigationDecision::refuse;
  };
  crochets.hand_to_system = [](platform::Application& application, const std::string& adresse) {
    if (const auto analysee = url::Url::parse(adresse)) ouvrir_dans_navigateur(application, *analysee);
  };
  crochets.page_load = [](platform::Application& application, platform::WebviewWindow& vue,
                          const std::string& adresse, platform::PageLoad evenement, bool par_l_utilisateur) {
    if (const auto analysee = url::Url::parse(adresse))
      surveiller_chargement(application, vue, *analysee, evenement, par_l_utilisateur);
  };
  // A window nobody asked for (a pop-up opened by a script on its own) goes nowhere.
  crochets.new_window = [](platform::Application& application, const std::string& adresse,
                           bool par_l_utilisateur) {
    if (!par_l_utilisateur) return platform::NewWindowResponse::deny;
    if (const auto analysee = url::Url::parse(adresse))
      return filtrer_nouvelle_fenetre(application, *analysee);
    return platform::NewWindowResponse::deny;
  };
  crochets.download_requested =
      [](platform::Application& application,
         const platform::DownloadRequest& demande) -> std::optional<std::filesystem::path> {
    return destination_du_telechargement(application, demande);
  };
  crochets.download_finished = montrer_telechargement_fini;
  return crochets;
}

}  // namespace taluvex
