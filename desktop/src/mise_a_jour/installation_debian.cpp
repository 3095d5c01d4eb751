#include "installation_debian.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/ascii.hpp"
#include "minisign/minisign.hpp"
#include "paquet_de_mise_a_jour.hpp"
#include "process/detached.hpp"
#include "telechargement_du_paquet.hpp"

namespace taluvex::mise_a_jour {
namespace {

namespace fs = std::filesystem;

Error erreur(std::string raison) {
  return Error{std::move(raison)};
}

// A folder made by mkdtemp (0700), removed with the files named in it when its owner ends.
class DossierPrive {
 public:
  explicit DossierPrive(fs::path chemin) : chemin_(std::move(chemin)) {}
  DossierPrive(const DossierPrive&) = delete;
  DossierPrive& operator=(const DossierPrive&) = delete;
  ~DossierPrive() {
    std::error_code ignore;
    fs::remove_all(chemin_, ignore);
  }
  const fs::path& chemin() const { return chemin_; }

 private:
  fs::path chemin_;
};

std::string_view sans_espaces(std::string_view texte) {
  while (!texte.empty() && (texte.front() == ' ' || texte.front() == '\t')) texte.remove_prefix(1);
  while (!texte.empty() && (texte.back() == ' ' || texte.back() == '\t')) texte.remove_suffix(1);
  return texte;
}

}  // namespace

std::string_view architecture_debian() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "armhf";
#else
#error "unknown processor"
#endif
}

std::optional<std::map<std::string, std::string>> lire_champs_de_controle(std::string_view texte) {
  std::map<std::string, std::string> champs;
  std::string* dernier = nullptr;
  bool fin_du_paragraphe = false;
  while (!texte.empty()) {
    const std::size_t fin = texte.find('\n');
    const std::string_view ligne = texte.substr(0, fin);
    texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
    if (sans_espaces(ligne).empty()) {
      fin_du_paragraphe = true;
      continue;
    }
    // A second paragraph is no control file of one package.
    if (fin_du_paragraphe) return std::nullopt;
    if (ligne.front() == ' ' || ligne.front() == '\t') {
      if (dernier == nullptr) return std::nullopt;
      *dernier += '\n';
      *dernier += sans_espaces(ligne);
      continue;
    }
    const std::size_t deux_points = ligne.find(':');
    if (deux_points == std::string_view::npos || deux_points == 0) return std::nullopt;
    const std::string_view nom = ligne.substr(0, deux_points);
    if (nom.front() == '#' || nom.front() == '-') return std::nullopt;
    for (const char caractere : nom) {
      const auto octet = static_cast<unsigned char>(caractere);
      if (octet <= 0x20 || octet >= 0x7F) return std::nullopt;
    }
    const auto [place, nouveau] =
        champs.emplace(ascii::to_lower(nom), std::string(sans_espaces(ligne.substr(deux_points + 1))));
    if (!nouveau) return std::nullopt;
    dernier = &place->second;
  }
  if (champs.empty()) return std::nullopt;
  return champs;
}

Result<void> verifier_liaison(const std::map<std::string, std::string>& champs,
                              std::string_view nom_du_paquet, std::string_view architecture,
                              std::string_view version) {
  const auto valeur = [&](const char* nom) -> std::optional<std::string_view> {
    const auto trouve = champs.find(nom);
    if (trouve == champs.end()) return std::nullopt;
    return std::string_view(trouve->second);
  };
  if (valeur("package") != nom_du_paquet) return erreur("the package is another program's");
  const auto processeur = valeur("architecture");
  if (processeur != architecture && processeur != "all")
    return erreur("the package is for another processor");
  if (valeur("version") != version) return erreur("the package is of another version than announced");
  return {};
}

Result<void> lier_paquet(const fs::path& dpkg_deb, const fs::path& paquet, std::string_view nom_du_paquet,
                         std::string_view architecture, std::string_view version) {
  const auto lus = process::run({dpkg_deb.string(), "--field", paquet.string()}, environnement_du_systeme(),
                                std::size_t{64} << 10);
  if (!lus) return lus.error();
  if (lus->status != 0) return erreur("the package's control fields cannot be read");
  const auto champs = lire_champs_de_controle(lus->output);
  if (!champs) return erreur("the package's control fields cannot be read");
  return verifier_liaison(*champs, nom_du_paquet, architecture, version);
}

std::vector<std::string> environnement_du_systeme() {
  return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8",
          "DEBIAN_FRONTEND=noninteractive"};
}

Result<int> installer_le_paquet(const Privileges& privileges, std::string_view chemin,
                                std::string_view version, std::string_view signature) {
  const auto annoncee = semver::parse(version);
  if (!annoncee || semver::compare(*annoncee, privileges.version_installee) <= 0) {
    return erreur("the package is not newer than the installed version");
  }
  if (!chemin.starts_with('/')) return erreur("the package is not given by an absolute path");

  // One descriptor, opened once: what is copied is what was opened, whatever the path names
  // later. A link, a device, a pipe or a folder is refused.
  Descripteur source(
      ::open(std::string(chemin).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!source) return erreur("the package cannot be opened");
  struct stat etat {};
  if (::fstat(source.get(), &etat) != 0 || !S_ISREG(etat.st_mode)) return erreur("the package is not a file");
  if (static_cast<std::uint64_t>(etat.st_size) > privileges.taille_maximale)
    return erreur("the package is too large");

  const auto cree = creer_dossier_neuf(privileges.dossier_parent, privileges.nom_du_paquet + "-update-");
  if (!cree) return erreur("the private folder cannot be created");
  const DossierPrive dossier(*cree);
  const fs::path copie = dossier.chemin() / "paquet.deb";
  auto ouverte = creer_exclusivement(copie);
  if (!ouverte) return std::move(ouverte).error();
  const Descripteur fichier = *std::move(ouverte);

  std::vector<char> morceau(1 << 20);
  std::size_t copies = 0;
  while (true) {
    const ssize_t lus = ::read(source.get(), morceau.data(), morceau.size());
    if (lus < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return erreur("the package cannot be read");
    }
    if (lus == 0) break;
    copies += static_cast<std::size_t>(lus);
    if (copies > privileges.taille_maximale) return erreur("the package is too large");
    if (!ecrire_tout(fichier.get(), {morceau.data(), static_cast<std::size_t>(lus)}))
      return erreur("the package cannot be copied");
  }

  // From here on only the copy counts, in a folder nobody else can enter.
  if (auto verifiee =
          verifier_signature_du_fichier(privileges.cle_publique, signature, version, fichier.get());
      !verifiee) {
    return verifiee.error();
  }
  if (auto liee =
          lier_paquet(privileges.dpkg_deb, copie, privileges.nom_du_paquet, privileges.architecture, version);
      !liee) {
    return liee.error();
  }
  // Unattended: a changed configuration file keeps the local version instead of asking.
  const auto installe =
      process::run({privileges.dpkg.string(), "--force-confdef", "--force-confold", "-i", copie.string()},
                   environnement_du_systeme());
  if (!installe) return installe.error();
  return installe->status;
}

std::optional<fs::path> chemin_de_l_assistant(const fs::path& executable, std::string_view nom_du_paquet,
                                              std::string_view nom_de_l_assistant) {
  const fs::path dossier = executable.parent_path();
  for (const fs::path& candidat :
       {dossier.parent_path() / "lib" / nom_du_paquet / nom_de_l_assistant, dossier / nom_de_l_assistant}) {
    if (::access(candidat.c_str(), X_OK) == 0) return candidat;
  }
  return std::nullopt;
}

std::vector<std::string> commande_de_l_assistant(const fs::path& assistant, bool administrateur,
                                                 const fs::path& pkexec, const fs::path& paquet,
                                                 std::string_view version, std::string_view signature) {
  std::vector<std::string> commande{assistant.string(), paquet.string(), std::string(version),
                                    std::string(signature)};
  if (!administrateur) commande.insert(commande.begin(), pkexec.string());
  return commande;
}

}  // namespace taluvex::mise_a_jour
