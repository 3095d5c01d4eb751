/*
 * Streams a package from its download address into a file created for it, and returns that same
 * file still open. Once the file exists, each failure goes through one cleanup that closes and
 * removes it before the error is returned.
 */
#include "telechargement_du_paquet.hpp"

#include <system_error>

namespace taluvex::mise_a_jour {
namespace {

Error echec_de_telechargement(long statut) {
  std::string texte = std::to_string(statut);
  // A status without a known reason phrase is reported by its number alone.
  if (const std::string raison = http::reason_phrase(statut); !raison.empty()) texte += " " + raison;
  return Error{"Download request failed with status: " + texte};
}

}  // namespace

void limiter_le_telechargement(http::Options& options) {
  options.max_body_bytes = taille_maximale_du_paquet;
  options.total_timeout = std::chrono::seconds(60);
  options.min_average_bytes_per_second = debit_moyen_minimal;
}

Result<files::Descriptor> telecharger_dans(const EnregistrementDeMiseAJour& enregistrement,
                                           const std::filesystem::path& chemin) {
  files::Descriptor fichier = files::create_exclusively(chemin);
  if (!fichier) return Error{"the package file cannot be created"};
  const auto echec = [&](Error raison) -> Result<files::Descriptor> {
    // Closed before the removal, since Windows can refuse to delete an open file. A failed removal
    // is ignored, so the caller still gets the download's own error.
    fichier.close();
    std::error_code ignore;
    std::filesystem::remove(chemin, ignore);
    return raison;
  };

  http::Options options = enregistrement.reglages.reseau_paquet;
  const int fd = fichier.get();
  // The sink borrows the descriptor's number; `fichier` stays its owner until it is returned or
  // closed.
  options.sink = [fd](std::string_view morceau) { return files::write_all(fd, morceau); };
  auto reponse = demander(enregistrement.url_de_telechargement, "application/octet-stream", options);
  if (!reponse) return echec(std::move(reponse).error());
  if (!reponse_reussie(reponse->status)) return echec(echec_de_telechargement(reponse->status));
  return fichier;
}

}  // namespace taluvex::mise_a_jour
