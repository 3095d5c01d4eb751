// The hand-off on Windows: the NSIS installer itself, or msiexec on a Windows Installer package,
// started through the shell so that an installer asking for elevation gets it.
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "base/utf8_path.hpp"
#include "paquet_de_mise_a_jour.hpp"
#include "platform/windows/system.hpp"

namespace taluvex::mise_a_jour {

Result<void> remettre_a_l_installateur(PaquetVerifie paquet,
                                       const EnregistrementDeMiseAJour& enregistrement) {
  const Reglages& reglages = enregistrement.reglages;
  if (fin_demandee(reglages)) return Error{std::string(refus_fin_de_l_application)};
  std::filesystem::path installateur;
  TypeDePaquet type_de_l_installateur = paquet.type;
  if (paquet.type == TypeDePaquet::archive_zip) {
    // Extracted from the descriptor that was checked, streaming, into a folder of its own beside
    // the download, removed with it on a refusal.
    const std::int64_t taille = files::size_of(paquet.fichier.get());
    if (taille < 0 || static_cast<std::uint64_t>(taille) > taille_maximale_du_paquet)
      return Error{"the package cannot be read"};
    const auto enregistre = extraire_l_archive(paquet.fichier.get(), reglages.nom_du_produit,
                                               enregistrement.version, paquet.chemin.parent_path());
    if (!enregistre) return enregistre.error();
    installateur = enregistre->installateur;
    type_de_l_installateur = enregistre->type;
    paquet.fichier.close();
  } else {
    paquet.fichier.close();
    installateur = paquet.chemin;
    installateur.replace_extension(paquet.type == TypeDePaquet::installateur_nsis ? ".exe" : ".msi");
    std::error_code probleme;
    std::filesystem::rename(paquet.chemin, installateur, probleme);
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
    return Error{std::string(refus_fin_de_l_application)};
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
