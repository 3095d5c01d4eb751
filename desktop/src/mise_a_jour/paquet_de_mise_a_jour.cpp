/*
 * Takes an accepted update from download to installer: a fresh folder receives the package, its
 * signature and signed version are checked, its first bytes give its kind, and
 * remettre_a_l_installateur takes over. The same open descriptor serves the download, the check
 * and the hand-off, so the package is not looked up again by path in between. A local guard
 * removes the folder unless the hand-off succeeded. The other functions serve the hand-offs: they
 * unpack an archive, build the command lines of the two Windows installers, read back the outcome
 * given to a restarted application, and end the process.
 */
#include "paquet_de_mise_a_jour.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "archive/zip_archive.hpp"
#include "telechargement_du_paquet.hpp"
#ifdef _WIN32
#include "platform/windows/system.hpp"
#endif

namespace taluvex::mise_a_jour {
namespace {

Error erreur(std::string raison) {
  return Error{std::move(raison)};
}

// The size is compared first, so a file shorter than the signature is a plain mismatch and nothing
// is read past its end. The cast matters where char is signed: 0xD0 would otherwise be a negative
// number and never equal the byte.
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

// The longest signature is the Debian one, 8 bytes of ar header and 13 of member name, so 21 bytes
// are enough to decide. Shorter content can still match a shorter signature.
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

Result<std::filesystem::path> creer_dossier_de_mise_a_jour(const std::filesystem::path& temporaire,
                                                           std::string_view nom_du_produit,
                                                           std::string_view version) {
  std::error_code probleme;
  const std::filesystem::path base = std::filesystem::absolute(temporaire, probleme);
  if (probleme) return erreur("the temporary directory cannot be found");
  auto dossier = files::create_fresh_folder(
      base, std::string(nom_du_produit) + "-" + std::string(version) + "-updater-");
  if (!dossier) return erreur("the temporary directory cannot be created");
  return *std::move(dossier);
}

Result<PaquetEnregistre> extraire_l_archive(int archive, std::string_view nom_du_produit,
                                            std::string_view version,
                                            const std::filesystem::path& temporaire) {
  auto cree = creer_dossier_de_mise_a_jour(temporaire, nom_du_produit, version);
  if (!cree) return std::move(cree).error();
  // archive_zip only fills the field until an installer is found; a successful return has replaced
  // it.
  PaquetEnregistre enregistre{*std::move(cree), {}, TypeDePaquet::archive_zip};
  if (auto extraite = archive::extract_zip(archive, enregistre.dossier); !extraite) return extraite.error();
  std::error_code probleme;
  // With an error code given, a folder that cannot be listed yields an empty loop and ends in the
  // "no installer" refusal instead of an exception. The iterator does not enter subfolders and its
  // order is unspecified, so with several installers at the top any of them may be taken.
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
  std::filesystem::remove_all(enregistre.dossier, probleme);
  return erreur("the archive holds no installer");
}

// The first argument with the prefix decides and later ones are not looked at. The status is
// compared as text, so an empty or unknown one counts as echouee.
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

// Backslashes are special only before a quote, so they are counted and written once the next
// character is known. For example a\"b holds one backslash before the quote and becomes a\\\"b,
// while a\b stays as it is.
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
      // Twice the backslashes keeps them literal, and one more escapes the quote itself.
      cite.append(barres * 2 + 1, '\\');
    } else {
      cite.append(barres, '\\');
    }
    barres = 0;
    cite += caractere;
  }
  // Trailing backslashes are doubled only when a closing quote follows, which they would otherwise
  // escape: "a b\" must be written "a b\\".
  cite.append(entourer ? barres * 2 : barres, '\\');
  if (entourer) cite += '"';
  return cite;
}

// The result stands inside a property value that is itself quoted, so a delimiting quote is
// written as two and a literal quote as four. For example a"b becomes ""a""""b"", and an empty
// argument becomes """", an empty quoted pair.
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
  // An option keeps its name outside the quotes: --nom=a b becomes --nom=""a b"". The split is at
  // the first equals sign, so later ones stay in the value.
  const std::size_t egal = double_guillemets.find('=');
  if (double_guillemets.starts_with('-') && egal != std::string::npos) {
    return double_guillemets.substr(0, egal) + "=\"\"" + double_guillemets.substr(egal + 1) + "\"\"";
  }
  return "\"\"" + double_guillemets + "\"\"";
}

// A silent run that restarts the application with the argument "a b" gives: /S /UPDATE /R /ARGS "a
// b". The application's arguments are quoted here; the installer's are appended as they come, so
// the caller must have quoted them already.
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

// A passive run restarting with the arguments "a b" and "c" ends in: /passive /promptrestart
// AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" c". The outer quotes hold the whole list as one
// property; the doubled ones belong to the argument.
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

bool installable_sur_ce_systeme(TypeDePaquet type) {
#ifdef _WIN32
  return type != TypeDePaquet::paquet_debian;
#else
  return type == TypeDePaquet::paquet_debian;
#endif
}

// Without a cancel flag the answer is always no, so a caller that sets none cannot be interrupted
// here.
bool fin_demandee(const Reglages& reglages) {
  return reglages.reseau_paquet.cancel != nullptr && reglages.reseau_paquet.cancel->load();
}

Result<void> telecharger_verifier_installer(const EnregistrementDeMiseAJour& enregistrement) {
  const Reglages& reglages = enregistrement.reglages;
  const auto temporaire = dossier_temporaire();
  if (!temporaire) return erreur("the temporary directory cannot be found");
  auto cree = creer_dossier_de_mise_a_jour(*temporaire, reglages.nom_du_produit, enregistrement.version);
  if (!cree) return std::move(cree).error();
  const std::filesystem::path dossier = *std::move(cree);
#ifdef _WIN32
  // Renamed for its kind once its first bytes are known: Windows goes by the extension.
  constexpr std::string_view extension = ".download";
#else
  constexpr std::string_view extension = ".deb";
#endif
  const std::filesystem::path chemin = dossier / (reglages.nom_du_produit + "-" + enregistrement.version +
                                                  "-installer" + std::string(extension));
  // Read by the guard through a reference when the function returns, so it must be declared before
  // the guard and set only after the hand-off has answered.
  bool remis = false;
  // Being a destructor, it covers each return below. It is declared before fichier and so
  // destroyed after it: the descriptor object is gone before the folder is removed.
  const struct Nettoyage {
    const std::filesystem::path& dossier;
    const bool& remis;
    ~Nettoyage() {
      // Once handed off, the helper or the installer has it; on any refusal nothing is left.
      std::error_code ignore;
      if (!remis) std::filesystem::remove_all(dossier, ignore);
    }
  } nettoyage{dossier, remis};

  auto fichier = telecharger_dans(enregistrement, chemin);
  if (!fichier) return fichier.error();
  // Quitting may come just as a transfer completes, so success alone does not mean that the task
  // should go on.
  if (fin_demandee(reglages)) return erreur(std::string(refus_fin_de_l_application));
  // Comes before the kind is looked at, so content that fails the signature is never classified or
  // handed on.
  if (auto verifie = verifier_signature_du_fichier(reglages.cle_publique, enregistrement.signature,
                                                   enregistrement.version, fichier->get());
      !verifie) {
    return verifie;
  }
  if (fin_demandee(reglages)) return erreur(std::string(refus_fin_de_l_application));
  std::array<std::uint8_t, 32> debut{};
  const std::int64_t lus = files::read_at(fichier->get(), debut.data(), debut.size(), 0);
  // A failed read gives a negative count, turned into an empty span: it matches no signature and
  // is refused as an invalid format.
  const auto type = reconnaitre_paquet(
      std::span<const std::uint8_t>(debut.data(), lus > 0 ? static_cast<std::size_t>(lus) : 0));
  if (!type) return erreur("invalid updater binary format");
  if (!installable_sur_ce_systeme(*type)) return erreur(std::string(refus_sans_installateur));
  // The descriptor is moved into the package, so fichier must not be used after this call.
  auto remis_a_l_installateur =
      remettre_a_l_installateur(PaquetVerifie{chemin, *std::move(fichier), *type}, enregistrement);
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): read by the clean-up on the way out
  remis = remis_a_l_installateur.has_value();
  return remis_a_l_installateur;
}

void terminer_l_application(const Reglages& reglages) {
  if (reglages.fin_de_l_application) {
    reglages.fin_de_l_application();
  } else {
    terminer_le_processus();
  }
}

void terminer_le_processus() {
  // _Exit does not flush the C streams, so buffered output would be lost without this.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace taluvex::mise_a_jour
