// The package streamed into a private file as it arrives and checked from that file, on every
// system: a large package is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "flux_de_mise_a_jour.hpp"

namespace taluvex::mise_a_jour {

// An open file descriptor, closed with its owner.
class Descripteur {
 public:
  explicit Descripteur(int fd = -1) : fd_(fd) {}
  Descripteur(Descripteur&& autre) noexcept : fd_(autre.fd_) { autre.fd_ = -1; }
  Descripteur& operator=(Descripteur&& autre) noexcept;
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  ~Descripteur();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closed now, before its owner ends (Windows renames no file that is still open).
  void fermer();

 private:
  int fd_;
};

// A new file at `chemin`, created exclusively without following a link, readable and writable
// by its owner only; open for reading and writing.
Result<Descripteur> creer_exclusivement(const std::filesystem::path& chemin);

// A directory under `base` that did not exist before this call (0700 on POSIX), named `debut`
// and six random letters or digits; absent when none could be made.
std::optional<std::filesystem::path> creer_dossier_neuf(const std::filesystem::path& base,
                                                        const std::string& debut);

// Writes all of `octets` at the file's position.
bool ecrire_tout(int fichier, std::string_view octets);

// Up to `taille` bytes from `position` on: how many were read (0 at the end), -1 on failure.
std::int64_t lire_a(int fichier, void* tampon, std::size_t taille, std::uint64_t position);

// The download's limits: the size cap, the low-speed limit, and a deadline that grows with the
// size: 60 s plus the announced length (the size cap when none is announced) at 64 KiB/s.
// A 200 MB package thus has 52 minutes, an unannounced one at most the cap's 4.6 hours.
inline constexpr std::size_t taille_maximale_du_paquet = std::size_t{1} << 30;
inline constexpr std::size_t debit_moyen_minimal = std::size_t{64} * 1024;
void limiter_le_telechargement(http::Options& options);

// Streams the package into a new file at `chemin` (created as above) as it arrives; the file
// open for reading and writing, or the failure, the file then removed.
Result<Descripteur> telecharger_dans(const EnregistrementDeMiseAJour& enregistrement,
                                     const std::filesystem::path& chemin);

// The minisign check and the signed-version rule over the file's bytes from its start.
Result<void> verifier_signature_du_fichier(std::string_view cle_publique, std::string_view signature,
                                           std::string_view version_annoncee, int fichier);

}  // namespace taluvex::mise_a_jour
