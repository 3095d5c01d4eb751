// The accepted update: download, signature and signed-version check, kind of package, and the
// hand-off to the system's installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.hpp"
#include "flux_de_mise_a_jour.hpp"
#include "paquet_signe.hpp"

namespace taluvex::mise_a_jour {

enum class TypeDePaquet { archive_zip, installateur_nsis, paquet_msi, paquet_debian };

// By the first bytes; absent for any other content.
std::optional<TypeDePaquet> reconnaitre_paquet(std::span<const std::uint8_t> paquet);

// The private folder of one update under `temporaire`: "<product>-<version>-updater-" and six
// random characters, made fresh.
Result<std::filesystem::path> creer_dossier_de_mise_a_jour(const std::filesystem::path& temporaire,
                                                           std::string_view nom_du_produit,
                                                           std::string_view version);

struct PaquetEnregistre {
  std::filesystem::path dossier;
  std::filesystem::path installateur;
  TypeDePaquet type;  // of the installer: NSIS or Windows Installer
};

// Extracts the archive open at `archive` (read from that descriptor, never reopened) into a
// private folder of its own under `temporaire` and finds its installer, a .exe or .msi at its
// top. On failure nothing stays.
Result<PaquetEnregistre> extraire_l_archive(int archive, std::string_view nom_du_produit,
                                            std::string_view version,
                                            const std::filesystem::path& temporaire);

// What became of an installation the user accepted. On Linux the detached step gives the
// application it starts again one more argument, argument_de_l_issue and the privileged step's
// exit status (pkexec's, when the user dismissed its prompt); absent for a launch that no update
// started.
enum class IssueDeLInstallation { installee, annulee, refusee, echouee };
inline constexpr std::string_view argument_de_l_issue = "--issue-de-la-mise-a-jour=";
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

// The refusals of both systems' hand-offs.
inline constexpr std::string_view refus_sans_installateur =
    "no installer for this kind of package on this system";
inline constexpr std::string_view refus_fin_de_l_application = "the application is ending";

// The application ending stops the task after each step that waits: nothing is installed.
bool fin_demandee(const Reglages& reglages);

// The package downloaded into its private folder and checked there.
struct PaquetVerifie {
  std::filesystem::path chemin;
  files::Descriptor fichier;  // the one the download wrote and the check read
  TypeDePaquet type;
};

// The kinds this system's hand-off takes: a Debian package on Linux, the others on Windows.
bool installable_sur_ce_systeme(TypeDePaquet type);

// The hand-off of a package of such a kind, one per system (installateur_debian.cpp,
// installateur_windows.cpp). Success means the installer has the package, its folder included,
// and the application is ending; on Windows the process has ended then and it never returns. A
// refusal leaves the folder to the caller to remove.
Result<void> remettre_a_l_installateur(PaquetVerifie paquet, const EnregistrementDeMiseAJour& enregistrement);

// Download into a private file and verify it there. On Linux, hand it to a detached helper
// that, once this process has ended, has the privileged step install it, removes the private
// file and starts the application again, installed or not; the application is then being ended
// (Reglages::fin_de_l_application) and nothing else is to be done. On Windows, hand it to its
// installer, which replaces this program and starts it again: this does not return then. On
// any refusal the file is removed, nothing started.
Result<void> telecharger_verifier_installer(const EnregistrementDeMiseAJour& enregistrement);

}  // namespace taluvex::mise_a_jour
