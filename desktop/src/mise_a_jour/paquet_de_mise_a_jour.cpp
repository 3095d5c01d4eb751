#include "paquet_de_mise_a_jour.hpp"

#include <fcntl.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "archive/zip_archive.hpp"
#include "configuration.hpp"
#include "minisign/minisign.hpp"
#include "process/detached.hpp"
#include "telechargement_du_paquet.hpp"
#ifdef _WIN32
#include "platform/windows/system.hpp"
#else
#include "installation_debian.hpp"
#endif

namespace taluvex::mise_a_jour {
namespace {

Error erreur(std::string raison) {
  return Error{std::move(raison)};
}

std::string_view sans_v_initiaux(std::string_view texte) {
  while (texte.starts_with('v')) texte.remove_prefix(1);
  return texte;
}

bool commence_par(std::span<const std::uint8_t> octets, std::string_view signature) {
  return octets.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), octets.begin(), [](char attendu, std::uint8_t octet) {
           return static_cast<std::uint8_t>(attendu) == octet;
         });
}

std::string joindre(const std::vector<std::string>& parties) {
  std::string texte;
  for (const std::string& partie : parties) {
    if (!texte.empty()) texte += ' ';
    texte += partie;
  }
  return texte;
}

std::string_view extension_d_installateur(TypeDePaquet type) {
  switch (type) {
    case TypeDePaquet::installateur_nsis:
      return ".exe";
    case TypeDePaquet::paquet_msi:
      return ".msi";
    case TypeDePaquet::paquet_debian:
      return ".deb";
    case TypeDePaquet::archive_zip:
      break;
  }
  return {};
}

// Written only when nothing, not even a link, has the name yet.
bool ecrire_exclusivement(const std::filesystem::path& chemin, std::span<const std::uint8_t> octets) {
  auto fichier = creer_exclusivement(chemin);
  if (!fichier) return false;
  const bool ecrit =
      ecrire_tout(fichier->get(), {reinterpret_cast<const char*>(octets.data()), octets.size()});
  fichier->fermer();
  return ecrit;
}

std::optional<std::filesystem::path> dossier_temporaire() {
#ifdef _WIN32
  return platform::windows::temporary_folder();
#else
  std::error_code probleme;
  std::filesystem::path temporaire = std::filesystem::temp_directory_path(probleme);
  if (probleme) return std::nullopt;
  return temporaire;
#endif
}

}  // namespace

Result<std::string> telecharger(const EnregistrementDeMiseAJour& enregistrement) {
  const http::Request requete{enregistrement.url_de_telechargement,
                              {{"Accept", "application/octet-stream"}, {"User-Agent", agent_utilisateur()}}};
  auto reponse = http::get(requete, enregistrement.reglages.reseau_paquet);
  if (!reponse) return std::move(reponse).error();
  if (reponse->status < 200 || reponse->status > 299) return echec_de_telechargement(reponse->status);
  return std::move(reponse->body);
}

Error echec_de_telechargement(long statut) {
  std::string texte = std::to_string(statut);
  if (const std::string raison = http::reason_phrase(statut); !raison.empty()) texte += " " + raison;
  return erreur("Download request failed with status: " + texte);
}

bool version_signee_acceptee(std::string_view commentaire_de_confiance, std::string_view version_annoncee) {
  constexpr std::string_view prefixe = "version:";
  std::string_view reste = commentaire_de_confiance;
  while (true) {
    const std::size_t tabulation = reste.find('\t');
    const std::string_view champ = reste.substr(0, tabulation);
    if (champ.starts_with(prefixe)) {
      const std::string_view signee = sans_v_initiaux(champ.substr(prefixe.size()));
      const std::string_view annoncee = sans_v_initiaux(version_annoncee);
      const auto version_signee = semver::parse(signee);
      const auto version_de_l_annonce = semver::parse(annoncee);
      if (version_signee && version_de_l_annonce) return *version_signee == *version_de_l_annonce;
      return signee == annoncee;
    }
    if (tabulation == std::string_view::npos) return true;
    reste.remove_prefix(tabulation + 1);
  }
}

Result<void> verifier_signature(std::string_view cle_publique, std::string_view signature,
                                std::string_view version_annoncee, std::span<const std::uint8_t> paquet) {
  const auto cle = minisign::parse_public_key_base64(cle_publique);
  if (!cle) return cle.error();
  const auto lue = minisign::parse_signature_base64(signature);
  if (!lue) return lue.error();
  if (auto verifiee = minisign::verify(*cle, *lue, paquet); !verifiee) return verifiee;
  if (!version_signee_acceptee(lue->trusted_comment, version_annoncee)) {
    return erreur("the package was signed for another version");
  }
  return {};
}

std::optional<TypeDePaquet> reconnaitre_paquet(std::span<const std::uint8_t> paquet) {
  using namespace std::string_view_literals;
  if (commence_par(paquet, "PK\x03\x04"sv) || commence_par(paquet, "PK\x05\x06"sv) ||
      commence_par(paquet, "PK\x07\x08"sv) || commence_par(paquet, "PK00PK\x03\x04"sv)) {
    return TypeDePaquet::archive_zip;
  }
  if (commence_par(paquet, "MZ"sv)) return TypeDePaquet::installateur_nsis;
  if (commence_par(paquet, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return TypeDePaquet::paquet_msi;
  if (commence_par(paquet, "!<arch>\ndebian-binary"sv)) return TypeDePaquet::paquet_debian;
  return std::nullopt;
}

Result<PaquetEnregistre> enregistrer_paquet(std::span<const std::uint8_t> paquet, TypeDePaquet type,
                                            std::string_view nom_du_produit, std::string_view version,
                                            const std::filesystem::path& temporaire) {
  std::error_code probleme;
  const std::filesystem::path base = std::filesystem::absolute(temporaire, probleme);
  if (probleme) return erreur("the temporary directory cannot be found");
  const std::string prefixe = std::string(nom_du_produit) + "-" + std::string(version);
  const auto dossier = creer_dossier_neuf(base, prefixe + "-updater-");
  if (!dossier) return erreur("the temporary directory cannot be created");
  PaquetEnregistre enregistre{*dossier, {}, type};
  const auto echec = [&](std::string raison) -> Result<PaquetEnregistre> {
    std::filesystem::remove_all(enregistre.dossier, probleme);
    return erreur(std::move(raison));
  };

  if (type != TypeDePaquet::archive_zip) {
    enregistre.installateur =
        enregistre.dossier / (prefixe + "-installer" + std::string(extension_d_installateur(type)));
    if (!ecrire_exclusivement(enregistre.installateur, paquet)) return echec("the package cannot be written");
    return enregistre;
  }

  if (auto extraite = archive::extract_zip(paquet, enregistre.dossier); !extraite) return extraite.error();
  for (const auto& entree : std::filesystem::directory_iterator(enregistre.dossier, probleme)) {
    if (!entree.is_regular_file(probleme)) continue;
    // Compared as paths: a name the system's narrow code page cannot hold is no error.
    const std::filesystem::path extension = entree.path().extension();
    if (extension == ".exe" || extension == ".msi") {
      enregistre.installateur = entree.path();
      enregistre.type = extension == ".exe" ? TypeDePaquet::installateur_nsis : TypeDePaquet::paquet_msi;
      return enregistre;
    }
  }
  return echec("the archive holds no installer");
}

std::optional<IssueDeLInstallation> issue_de_l_installation(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (!argument.starts_with(argument_de_l_issue)) continue;
    const std::string_view statut = std::string_view(argument).substr(argument_de_l_issue.size());
    if (statut == "0") return IssueDeLInstallation::installee;
    // pkexec's answer when the user dismissed its prompt.
    if (statut == "126") return IssueDeLInstallation::annulee;
    if (statut == std::to_string(refus_du_paquet)) return IssueDeLInstallation::refusee;
    return IssueDeLInstallation::echouee;
  }
  return std::nullopt;
}

std::string citer_pour_nsis(std::string_view argument) {
  const bool entourer = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string cite;
  if (entourer) cite += '"';
  std::size_t barres = 0;
  for (const char caractere : argument) {
    if (caractere == '\\') {
      ++barres;
      continue;
    }
    if (caractere == '"') {
      cite.append(barres * 2 + 1, '\\');
    } else {
      cite.append(barres, '\\');
    }
    barres = 0;
    cite += caractere;
  }
  cite.append(entourer ? barres * 2 : barres, '\\');
  if (entourer) cite += '"';
  return cite;
}

std::string citer_pour_msi(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string double_guillemets;
  for (const char caractere : argument) {
    if (caractere == '"') {
      double_guillemets += "\"\"\"\"";
    } else {
      double_guillemets += caractere;
    }
  }
  const std::size_t egal = double_guillemets.find('=');
  if (double_guillemets.starts_with('-') && egal != std::string::npos) {
    return double_guillemets.substr(0, egal) + "=\"\"" + double_guillemets.substr(egal + 1) + "\"\"";
  }
  return "\"\"" + double_guillemets + "\"\"";
}

std::string parametres_nsis(ModeInstallateur mode, bool relancer,
                            const std::vector<std::string>& arguments_application,
                            const std::vector<std::string>& arguments_installateur) {
  std::vector<std::string> parametres;
  if (mode == ModeInstallateur::silencieux) parametres.emplace_back("/S");
  if (mode == ModeInstallateur::passif) parametres.emplace_back("/P");
  parametres.emplace_back("/UPDATE");
  if (relancer) {
    if (mode != ModeInstallateur::interface_de_base) parametres.emplace_back("/R");
    parametres.emplace_back("/ARGS");
    for (const std::string& argument : arguments_application) parametres.push_back(citer_pour_nsis(argument));
  }
  parametres.insert(parametres.end(), arguments_installateur.begin(), arguments_installateur.end());
  return joindre(parametres);
}

std::string programme_msiexec(const std::optional<std::string>& racine_du_systeme) {
  if (!racine_du_systeme) return "msiexec.exe";
  return *racine_du_systeme + "\\System32\\msiexec.exe";
}

std::string parametres_msi(std::string_view chemin_du_paquet, ModeInstallateur mode, bool relancer,
                           const std::vector<std::string>& arguments_application,
                           const std::vector<std::string>& arguments_installateur) {
  std::vector<std::string> parametres{"/i", "\"" + std::string(chemin_du_paquet) + "\""};
  switch (mode) {
    case ModeInstallateur::interface_de_base:
      parametres.emplace_back("/qb+");
      break;
    case ModeInstallateur::silencieux:
      parametres.emplace_back("/quiet");
      break;
    case ModeInstallateur::passif:
      parametres.emplace_back("/passive");
      break;
  }
  parametres.emplace_back("/promptrestart");
  parametres.insert(parametres.end(), arguments_installateur.begin(), arguments_installateur.end());
  if (relancer) {
    parametres.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> cites;
    cites.reserve(arguments_application.size());
    for (const std::string& argument : arguments_application) cites.push_back(citer_pour_msi(argument));
    parametres.push_back("LAUNCHAPPARGS=\"" + joindre(cites) + "\"");
  }
  return joindre(parametres);
}

Result<void> telecharger_verifier_installer(const EnregistrementDeMiseAJour& enregistrement) {
  const Reglages& reglages = enregistrement.reglages;
  const auto temporaire = dossier_temporaire();
  if (!temporaire) return erreur("the temporary directory cannot be found");
  std::error_code probleme;
  const std::filesystem::path base = std::filesystem::absolute(*temporaire, probleme);
  if (probleme) return erreur("the temporary directory cannot be found");
  const std::string prefixe = reglages.nom_du_paquet + "-" + enregistrement.version;
  const auto cree = creer_dossier_neuf(base, prefixe + "-updater-");
  if (!cree) return erreur("the temporary directory cannot be created");
  const std::filesystem::path& dossier = *cree;
#ifdef _WIN32
  // Renamed for its kind once its first bytes are known: Windows goes by the extension.
  const std::filesystem::path paquet = dossier / (prefixe + "-installer.download");
#else
  const std::filesystem::path paquet = dossier / (prefixe + "-installer.deb");
#endif
  bool remis = false;
  const struct Nettoyage {
    const std::filesystem::path& dossier;
    const bool& remis;
    ~Nettoyage() {
      // Once handed off, the helper or the installer has it; on any refusal nothing is left.
      std::error_code ignore;
      if (!remis) std::filesystem::remove_all(dossier, ignore);
    }
  } nettoyage{dossier, remis};
  // The application ending stops the task after each step that waits: nothing is installed.
  const auto fin_demandee = [&reglages] {
    return reglages.reseau_paquet.cancel != nullptr && reglages.reseau_paquet.cancel->load();
  };

  auto fichier = telecharger_dans(enregistrement, paquet);
  if (!fichier) return fichier.error();
  if (fin_demandee()) return erreur("the application is ending");
  if (auto verifie = verifier_signature_du_fichier(reglages.cle_publique, enregistrement.signature,
                                                   enregistrement.version, fichier->get());
      !verifie) {
    return verifie;
  }
  if (fin_demandee()) return erreur("the application is ending");
  std::array<std::uint8_t, 32> debut{};
  const std::int64_t lus = lire_a(fichier->get(), debut.data(), debut.size(), 0);
  const auto type = reconnaitre_paquet(
      std::span<const std::uint8_t>(debut.data(), lus > 0 ? static_cast<std::size_t>(lus) : 0));
  if (!type) return erreur("invalid updater binary format");
#ifdef _WIN32
  fichier->fermer();
  if (fin_demandee()) return erreur("the application is ending");
  return installer_sous_windows(paquet, *type, enregistrement);
#else
  // Only a Debian package has an installer on this system.
  if (*type != TypeDePaquet::paquet_debian)
    return erreur("no installer for this kind of package on this system");

  const auto dpkg_deb = process::find_system_program("dpkg-deb");
  if (!dpkg_deb) return erreur("the system's package tool cannot be found");
  // Checked here too, so that a package of another program never leads to a password prompt.
  if (auto lie = lier_paquet(*dpkg_deb, paquet, reglages.paquet_debian, architecture_debian(),
                             enregistrement.version);
      !lie) {
    return lie;
  }
  if (fin_demandee()) return erreur("the application is ending");

  const bool administrateur = process::running_as_root();
  const auto pkexec = process::find_system_program("pkexec");
  const auto executable = process::own_executable();
  if (!executable) return erreur("the application's own executable cannot be found");
  const auto assistant =
      chemin_de_l_assistant(*executable, reglages.paquet_debian, nom_de_l_assistant_de_mise_a_jour);
  if (!assistant || (!administrateur && !pkexec)) return erreur("the privileged step cannot be started");

  process::Sequence sequence;
  sequence.first = commande_de_l_assistant(*assistant, administrateur, pkexec.value_or(""), paquet,
                                           enregistrement.version, enregistrement.signature);
  sequence.remove = {paquet.string(), dossier.string()};
  // The application started again learns what became of the installation.
  sequence.then = {executable->string()};
  for (const std::string& argument : reglages.arguments_application) {
    if (!argument.starts_with(argument_de_l_issue)) sequence.then.push_back(argument);
  }
  sequence.status_argument = std::string(argument_de_l_issue);
  if (!process::start_detached_sequence(sequence)) return erreur("the installer cannot be started");
  remis = true;  // NOLINT(clang-analyzer-deadcode.DeadStores): read by the clean-up on the way out
  terminer_l_application(reglages);
  return {};
#endif
}

void terminer_l_application(const Reglages& reglages) {
  if (reglages.fin_de_l_application) {
    reglages.fin_de_l_application();
  } else {
    terminer_le_processus();
  }
}

void terminer_le_processus() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace taluvex::mise_a_jour
