// The accepted update: download, signature and signed-version check, kind of package,
// saving, and the hand-off to the system's installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flux_de_mise_a_jour.hpp"

namespace taluvex::mise_a_jour {

enum class TypeDePaquet { archive_zip, installateur_nsis, paquet_msi, paquet_debian };

// The package's bytes as received, or the failure ("Download request failed with status: 404
// Not Found" for a failing status).
Result<std::string> telecharger(const EnregistrementDeMiseAJour& enregistrement);
Error echec_de_telechargement(long statut);

// The minisign check of `paquet` against the public key and the signature (both Base64 of
// their files), then the signed-version rule against `version_annoncee`.
Result<void> verifier_signature(std::string_view cle_publique, std::string_view signature,
                                std::string_view version_annoncee, std::span<const std::uint8_t> paquet);

// The first tab-separated "version:" field of the trusted comment, when there is one, must
// name the announced version.
bool version_signee_acceptee(std::string_view commentaire_de_confiance, std::string_view version_annoncee);

// By the first bytes; absent for any other content.
std::optional<TypeDePaquet> reconnaitre_paquet(std::span<const std::uint8_t> paquet);

struct PaquetEnregistre {
  std::filesystem::path dossier;
  std::filesystem::path installateur;
  TypeDePaquet type;  // of the installer: an archive gives its NSIS or Windows Installer file
};

// Saves the package (or extracts the archive) in a fresh private directory under `temporaire`
// named "<product>-<version>-updater-" and six random characters. On failure nothing stays.
Result<PaquetEnregistre> enregistrer_paquet(std::span<const std::uint8_t> paquet, TypeDePaquet type,
                                            std::string_view nom_du_produit, std::string_view version,
                                            const std::filesystem::path& temporaire);

// What became of an installation the user accepted. On Linux the detached step gives the
// application it starts again one more argument, argument_de_l_issue and the privileged step's
// exit status (pkexec's, when the user dismissed its prompt); absent for a launch that no update
// started.
enum class IssueDeLInstallation { installee, annulee, refusee, echouee };
inline constexpr std::string_view argument_de_l_issue = "--issue-de-la-mise-a-jour=";
// The privileged step's exit status when it refused the package.
inline constexpr int refus_du_paquet = 64;
std::optional<IssueDeLInstallation> issue_de_l_installation(const std::vector<std::string>& arguments);

// The usual Windows command-line quoting of one argument, for the NSIS "/ARGS" list.
std::string citer_pour_nsis(std::string_view argument);
// One argument inside the LAUNCHAPPARGS property, where a literal quote is written doubled.
std::string citer_pour_msi(std::string_view argument);

// The NSIS installer's parameters, joined with single spaces.
std::string parametres_nsis(ModeInstallateur mode, bool relancer,
                            const std::vector<std::string>& arguments_application,
                            const std::vector<std::string>& arguments_installateur);

// msiexec under SYSTEMROOT, or alone when that is not set.
std::string programme_msiexec(const std::optional<std::string>& racine_du_systeme);

// The Windows Installer's parameters, joined with single spaces.
std::string parametres_msi(std::string_view chemin_du_paquet, ModeInstallateur mode, bool relancer,
                           const std::vector<std::string>& arguments_application,
                           const std::vector<std::string>& arguments_installateur);

// Once the detached helper has the package: the end of the application
// (Reglages::fin_de_l_application), or the end of the process at once when there is none.
void terminer_l_application(const Reglages& reglages);

// The end of the process at once, with status 0, from whichever thread: no clean-up of its own
// runs, nor any other thread's.
[[noreturn]] void terminer_le_processus();

#ifdef _WIN32
// The verified package streamed to `paquet` (closed), handed to its installer with the
// update's command line: an installer renamed for its kind, or the one an archive holds,
// extracted beside it. Then the shell's exit clean-up (Reglages::nettoyage_de_sortie), the
// installer started (ShellExecuteW) and, once it has, the process ended at once: returns only
// the failure, after the clean-up when it is the start that failed.
Error installer_sous_windows(const std::filesystem::path& paquet, TypeDePaquet type,
                             const EnregistrementDeMiseAJour& enregistrement);
#endif

// Download into a private file and verify it there. On Linux, hand it to a detached helper
// that, once this process has ended, has the privileged step install it, removes the private
// file and starts the application again, installed or not; the application is then being ended
// (Reglages::fin_de_l_application) and nothing else is to be done. On Windows, hand it to its
// installer, which replaces this program and starts it again: this does not return then. On
// any refusal the file is removed, nothing started.
Result<void> telecharger_verifier_installer(const EnregistrementDeMiseAJour& enregistrement);

}  // namespace taluvex::mise_a_jour
