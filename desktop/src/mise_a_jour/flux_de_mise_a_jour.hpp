// The update check against the site's feed: request, answers, feed document, version rule,
// platform entry and the update record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "http/http_client.hpp"
#include "semver/semver.hpp"
#include "url/url.hpp"

namespace taluvex::mise_a_jour {

enum class ModeInstallateur { interface_de_base, silencieux, passif };

struct Reglages {
  std::vector<std::string> points_de_terminaison;
  semver::Version version_courante;
  std::string cible;
  std::string architecture;
  std::optional<std::string>
      livraison;  // how this build is delivered (the feed key's suffix); absent when unknown
  // Handed on to the download and installation.
  std::string cle_publique;
  std::string nom_du_produit;  // what the saved files and folders are named after
  // The Debian package an update must carry the name of.
  std::string paquet_debian;
  ModeInstallateur mode = ModeInstallateur::passif;
  std::vector<std::string> arguments_installateur;
  std::vector<std::string> arguments_application;
  // On Linux, ends the application once the detached helper has the package (the helper acts
  // once this process has ended). Left empty, the process ends at once.
  std::function<void()> fin_de_l_application;
  // On Windows, the shell's exit clean-up, run right before the installer starts: false when it
  // could not run (the application is ending), and nothing is started. Left empty, none runs.
  std::function<bool()> nettoyage_de_sortie;
  // Limits of the HTTP client for the feed and for the package.
  http::Options reseau_flux;
  http::Options reseau_paquet;
};

struct DateHeure {
  int annee = 0;
  int mois = 0;
  int jour = 0;
  int heure = 0;
  int minute = 0;
  int seconde = 0;
  std::uint32_t nanosecondes = 0;
  int decalage_en_minutes = 0;  // east of UTC
  std::string texte;
};

struct EntreeDePlateforme {
  std::string url;
  std::string signature;
};

struct FluxDeMiseAJour {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<DateHeure> date_de_publication;
  std::optional<std::map<std::string, EntreeDePlateforme>> plateformes;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct EnregistrementDeMiseAJour {
  std::string version;
  std::string version_courante;
  std::optional<std::string> notes;
  std::optional<DateHeure> date_de_publication;
  std::string cible;
  std::string url_de_telechargement;
  std::string signature;
  Reglages reglages;
};

// The record of a newer version, absent when there is none; or why the check failed.
using ResultatDeVerification = Result<std::optional<EnregistrementDeMiseAJour>>;

// The User-Agent of the feed and package requests: product token "/" version.
std::string agent_utilisateur();

// The GET of the feed or of the package: `accept` and the User-Agent above. An answer of any
// status is returned; only those reponse_reussie accepts are read.
Result<http::Response> demander(const std::string& adresse, std::string_view accept,
                                const http::Options& options);
constexpr bool reponse_reussie(long statut) {
  return statut >= 200 && statut <= 299;
}

// The version as it goes into a URL: control bytes, bytes of non-ASCII characters and "+"
// percent-encoded in upper case.
std::string encoder_version(std::string_view version);

// The endpoint with its placeholders filled in, parsed; absent when it does not parse.
std::optional<url::Url> url_de_requete(std::string_view point_de_terminaison, const Reglages& reglages);

// A JSON text, and whether some object in it names a member twice. Absent when not JSON.
// Its moves are nlohmann::json's, noexcept: the check follows a throw they never reach.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct DocumentJson {
  nlohmann::json valeur;
  bool cles_en_double = false;
};
std::optional<DocumentJson> lire_json(std::string_view texte);

// "2026-03-01T10:00:00Z", "2026-03-01T10:00:00.5+02:00" ...
std::optional<DateHeure> lire_date_rfc3339(std::string_view texte);

// The feed document, or why it is not one.
Result<FluxDeMiseAJour> lire_flux(const DocumentJson& document);

// The keys tried in order: target-arch-kind (when the kind is known), then target-arch.
std::vector<std::string> cles_de_plateforme(const Reglages& reglages);

// The version, platform and record decision on a feed that was read.
ResultatDeVerification decider(const FluxDeMiseAJour& flux, const Reglages& reglages);

// The whole check: every endpoint in order, then the decision.
ResultatDeVerification verifier(const Reglages& reglages);

// The settings of this application: its feed, version, platform, key and arguments.
Reglages reglages_de_l_application();

}  // namespace taluvex::mise_a_jour
