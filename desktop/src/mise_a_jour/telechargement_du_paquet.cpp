#include "telechargement_du_paquet.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#ifdef _WIN32
#include <random>
#endif
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "minisign/minisign.hpp"
#include "paquet_de_mise_a_jour.hpp"

namespace taluvex::mise_a_jour {
namespace {

namespace fs = std::filesystem;

Error erreur(std::string raison) {
  return Error{std::move(raison)};
}

int fermer_descripteur(int fd) {
#ifdef _WIN32
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

}  // namespace

#ifdef _WIN32
std::optional<std::filesystem::path> creer_dossier_neuf(const std::filesystem::path& base,
                                                        const std::string& debut) {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device hasard;
  std::uniform_int_distribution<std::size_t> tirage(0, alphabet.size() - 1);
  for (int essai = 0; essai < 100; ++essai) {
    std::string nom = debut;
    for (int i = 0; i < 6; ++i) nom += alphabet[tirage(hasard)];
    std::error_code probleme;
    // Creating reports false when the name was taken: someone else's folder is never used.
    if (std::filesystem::create_directory(base / nom, probleme)) return base / nom;
    if (probleme) return std::nullopt;
  }
  return std::nullopt;
}
#else
std::optional<std::filesystem::path> creer_dossier_neuf(const std::filesystem::path& base,
                                                        const std::string& debut) {
  // mkdtemp creates the directory itself (0700), so nobody can have prepared it.
  std::string modele = (base / (debut + "XXXXXX")).string();
  if (::mkdtemp(modele.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(modele);
}
#endif

Descripteur& Descripteur::operator=(Descripteur&& autre) noexcept {
  if (this != &autre) {
    fermer();
    fd_ = autre.fd_;
    autre.fd_ = -1;
  }
  return *this;
}

Descripteur::~Descripteur() {
  fermer();
}

void Descripteur::fermer() {
  if (fd_ >= 0) fermer_descripteur(fd_);
  fd_ = -1;
}

Result<Descripteur> creer_exclusivement(const fs::path& chemin) {
#ifdef _WIN32
  // _O_EXCL fails on any existing name, a link included; the descriptor is not inherited.
  Descripteur fichier(::_wopen(chemin.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                               _S_IREAD | _S_IWRITE));
#else
  Descripteur fichier(
      ::open(chemin.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
#endif
  if (!fichier) return erreur("the package file cannot be created");
  return fichier;
}

bool ecrire_tout(int fichier, std::string_view octets) {
  while (!octets.empty()) {
    const std::size_t morceau = std::min<std::size_t>(octets.size(), std::size_t{1} << 30);
#ifdef _WIN32
    const int n = ::_write(fichier, octets.data(), static_cast<unsigned>(morceau));
#else
    const ssize_t n = ::write(fichier, octets.data(), morceau);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return false;
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::int64_t lire_a(int fichier, void* tampon, std::size_t taille, std::uint64_t position) {
#ifdef _WIN32
  if (::_lseeki64(fichier, static_cast<__int64>(position), SEEK_SET) < 0) return -1;
  return ::_read(fichier, tampon, static_cast<unsigned>(std::min<std::size_t>(taille, std::size_t{1} << 30)));
#else
  while (true) {
    const ssize_t lus = ::pread(fichier, tampon, taille, static_cast<off_t>(position));
    if (lus < 0 && errno == EINTR) continue;
    return lus;
  }
#endif
}

void limiter_le_telechargement(http::Options& options) {
  options.max_body_bytes = taille_maximale_du_paquet;
  options.total_timeout = std::chrono::seconds(60);
  options.min_average_bytes_per_second = debit_moyen_minimal;
}

Result<Descripteur> telecharger_dans(const EnregistrementDeMiseAJour& enregistrement,
                                     const fs::path& chemin) {
  auto cree = creer_exclusivement(chemin);
  if (!cree) return std::move(cree).error();
  Descripteur fichier = *std::move(cree);
  const auto echec = [&](Error raison) -> Result<Descripteur> {
    fichier.fermer();
    std::error_code ignore;
    fs::remove(chemin, ignore);
    return raison;
  };

  http::Options options = enregistrement.reglages.reseau_paquet;
  const int fd = fichier.get();
  options.sink = [fd](std::string_view morceau) { return ecrire_tout(fd, morceau); };
  const http::Request requete{enregistrement.url_de_telechargement,
                              {{"Accept", "application/octet-stream"}, {"User-Agent", agent_utilisateur()}}};
  auto reponse = http::get(requete, options);
  if (!reponse) return echec(std::move(reponse).error());
  if (reponse->status < 200 || reponse->status > 299) return echec(echec_de_telechargement(reponse->status));
  return fichier;
}

Result<void> verifier_signature_du_fichier(std::string_view cle_publique, std::string_view signature,
                                           std::string_view version_annoncee, int fichier) {
  const auto cle = minisign::parse_public_key_base64(cle_publique);
  if (!cle) return cle.error();
  const auto lue = minisign::parse_signature_base64(signature);
  if (!lue) return lue.error();
  minisign::StreamVerifier verification(*cle, *lue);
  // Read in pieces: a package of any size is checked in the same small memory.
  std::vector<std::uint8_t> morceau(1 << 20);
  std::uint64_t position = 0;
  while (true) {
    const std::int64_t lus = lire_a(fichier, morceau.data(), morceau.size(), position);
    if (lus < 0) return erreur("the package cannot be read");
    if (lus == 0) break;
    verification.update({morceau.data(), static_cast<std::size_t>(lus)});
    position += static_cast<std::uint64_t>(lus);
  }
  if (auto verifiee = verification.finish(); !verifiee) return verifiee;
  if (!version_signee_acceptee(lue->trusted_comment, version_annoncee)) {
    return erreur("the package was signed for another version");
  }
  return {};
}

}  // namespace taluvex::mise_a_jour
