// The hand-off to the Windows installers: the NSIS installer itself, or msiexec on a Windows
// Installer package, started through the shell so that an installer asking for elevation gets it.
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/utf8_path.hpp"
#include "paquet_de_mise_a_jour.hpp"
#include "platform/windows/system.hpp"
#include "telechargement_du_paquet.hpp"

namespace taluvex::mise_a_jour {
Error installer_sous_windows(const std::filesystem::path& paquet, TypeDePaquet type,
                             const EnregistrementDeMiseAJour& enregistrement) {
  const Reglages& reglages = enregistrement.reglages;
  if (type == TypeDePaquet::paquet_debian)
    return Error{"no installer for this kind of package on this system"};
  std::filesystem::path installateur;
  TypeDePaquet type_de_l_installateur = type;
  if (type == TypeDePaquet::archive_zip) {
    std::error_code probleme;
    const auto taille = std::filesystem::file_size(paquet, probleme);
    if (probleme || taille > taille_maximale_du_paquet) return Error{"the package cannot be read"};
    std::vector<std::uint8_t> octets(static_cast<std::size_t>(taille));
    FILE* fichier = ::_wfopen(paquet.c_str(), L"rb");
    if (fichier == nullptr) return Error{"the package cannot be read"};
    const std::size_t lus = std::fread(octets.data(), 1, octets.size(), fichier);
    std::fclose(fichier);
    if (lus != octets.size()) return Error{"the package cannot be read"};
    // Extracted into a folder of its own beside the download, removed with it on a refusal.
    const auto enregistre = enregistrer_paquet(octets, type, reglages.nom_du_paquet, enregistrement.version,
                                               paquet.parent_path());
    if (!enregistre) return enregistre.error();
    installateur = enregistre->installateur;
    type_de_l_installateur = enregistre->type;
  } else {
    installateur = paquet;
    installateur.replace_extension(type == TypeDePaquet::installateur_nsis ? ".exe" : ".msi");
    std::error_code probleme;
    std::filesystem::rename(paquet, installateur, probleme);
    if (probleme) return Error{"the package cannot be written"};
  }

  const std::string chemin = utf8_of(installateur);
  const bool nsis = type_de_l_installateur == TypeDePaquet::installateur_nsis;
  const std::string programme = nsis ? chemin : programme_msiexec(platform::windows::system_root());
  const std::string parametres =
      nsis ? parametres_nsis(reglages.mode, true, reglages.arguments_application,
                             reglages.arguments_installateur)
           : parametres_msi(chemin, reglages.mode, true, reglages.arguments_application,
                            reglages.arguments_installateur);
  // The installer replaces this program and starts it again: neither may find the program's
  // windows, its engine's hold on the data folder or its single-instance guard still there.
  if (reglages.nettoyage_de_sortie && !reglages.nettoyage_de_sortie())
    return Error{"the application is ending"};
  if (auto echec = platform::windows::start_installer(programme, parametres)) {
    // The windows are gone and the application ends without a word on screen: the reason goes
    // where a support request can find it (a console, a redirected standard error).
    std::fprintf(stderr, "Taluvex: the update's installer could not be started: %s\n", echec->c_str());
    std::fflush(stderr);
    return Error{*std::move(echec)};
  }
  // At once, whatever the event loop's thread is doing: the installer may be replacing the
  // files already, and the program's own end has nothing left to do.
  terminer_le_processus();
}

}  // namespace taluvex::mise_a_jour
