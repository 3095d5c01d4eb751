#include "installation_debian.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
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
// Its owner holds a lock on it while it lives, which tells a later run that it is not left over.
class DossierPrive {
 public:
  explicit DossierPrive(fs::path chemin)
      : chemin_(std::move(chemin)),
        verrou_(::open(chemin_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  DossierPrive(const DossierPrive&) = delete;
  DossierPrive& operator=(const DossierPrive&) = delete;
  ~DossierPrive() {
    std::error_code ignore;
    fs::remove_all(chemin_, ignore);
  }
  const fs::path& chemin() const { return chemin_; }
  bool verrouille() const { return verrou_ && ::flock(verrou_.get(), LOCK_EX | LOCK_NB) == 0; }

 private:
  fs::path chemin_;
  Descripteur verrou_;
};

// Folders of runs that ended before their clean-up (a killed step): only those nobody holds.
void retirer_les_dossiers_abandonnes(const fs::path& parent, std::string_view debut) {
  std::error_code probleme;
  for (fs::directory_iterator entree(parent, probleme), fin; !probleme && entree != fin;
       entree.increment(probleme)) {
    if (!entree->path().filename().string().starts_with(debut)) continue;
    const Descripteur dossier(
        ::open(entree->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat etat {};
    if (!dossier || ::fstat(dossier.get(), &etat) != 0 || etat.st_uid != ::geteuid()) continue;
    if (::flock(dossier.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignore;
    fs::remove_all(entree->path(), ignore);
  }
}

// The user's groups, as the system would give them at their login.
std::optional<std::pair<gid_t, std::vector<gid_t>>> groupes_de(uid_t utilisateur) {
  std::vector<char> tampon(16384);
  passwd entree{};
  passwd* trouvee = nullptr;
  if (::getpwuid_r(utilisateur, &entree, tampon.data(), tampon.size(), &trouvee) != 0 || trouvee == nullptr)
    return std::nullopt;
  std::vector<gid_t> groupes(64);
  int nombre = static_cast<int>(groupes.size());
  if (::getgrouplist(entree.pw_name, entree.pw_gid, groupes.data(), &nombre) < 0) {
    groupes.resize(static_cast<std::size_t>(nombre));
    if (::getgrouplist(entree.pw_name, entree.pw_gid, groupes.data(), &nombre) < 0) return std::nullopt;
  }
  groupes.resize(static_cast<std::size_t>(nombre));
  return std::pair{entree.pw_gid, std::move(groupes)};
}

// `chemin` walked from the root through no link, then the file itself reopened for reading only
// once it is known to be a regular file of `utilisateur`: nothing else is ever opened (O_PATH
// reads no device, waits on no pipe).
Descripteur ouvrir_sans_lien(std::string_view chemin, uid_t utilisateur) {
  if (!chemin.starts_with('/')) return Descripteur();
  std::vector<std::string> parties;
  for (std::size_t debut = 0; debut < chemin.size();) {
    const std::size_t fin = std::min(chemin.find('/', debut), chemin.size());
    const std::string_view partie = chemin.substr(debut, fin - debut);
    if (partie == "." || partie == "..") return Descripteur();
    if (!partie.empty()) parties.emplace_back(partie);
    debut = fin + 1;
  }
  if (parties.empty()) return Descripteur();
  Descripteur lieu(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat etat {};
  for (std::size_t i = 0; lieu && i < parties.size(); ++i) {
    const bool dernier = i + 1 == parties.size();
    lieu = Descripteur(::openat(lieu.get(), parties[i].c_str(),
                                O_PATH | O_NOFOLLOW | O_CLOEXEC | (dernier ? 0 : O_DIRECTORY)));
    if (!lieu || ::fstat(lieu.get(), &etat) != 0) return Descripteur();
    if (!dernier && !S_ISDIR(etat.st_mode)) return Descripteur();
  }
  if (!lieu || !S_ISREG(etat.st_mode) || etat.st_uid != utilisateur) return Descripteur();
  const std::string par_le_descripteur = "/proc/self/fd/" + std::to_string(lieu.get());
  Descripteur fichier(::open(par_le_descripteur.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat ouvert {};
  if (!fichier || ::fstat(fichier.get(), &ouvert) != 0 || ouvert.st_dev != etat.st_dev ||
      ouvert.st_ino != etat.st_ino)
    return Descripteur();
  return fichier;
}

// The same, with `utilisateur`'s rights instead of root's for the time of the opening. Root's
// rights that cannot be taken back end the program: it must not go on as anyone else.
Descripteur ouvrir_avec_les_droits_de(uid_t utilisateur, std::string_view chemin) {
  if (::geteuid() == utilisateur) return ouvrir_sans_lien(chemin, utilisateur);
  if (::geteuid() != 0) return Descripteur();
  const auto groupes = groupes_de(utilisateur);
  if (!groupes) return Descripteur();
  std::vector<gid_t> groupes_de_root(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  if (::getgroups(static_cast<int>(groupes_de_root.size()), groupes_de_root.data()) < 0) return Descripteur();
  const gid_t groupe_de_root = ::getegid();
  const auto revenir = [&] {
    if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0 ||
        ::setresgid(static_cast<gid_t>(-1), groupe_de_root, static_cast<gid_t>(-1)) != 0 ||
        ::setgroups(groupes_de_root.size(), groupes_de_root.data()) != 0)
      std::abort();
  };
  if (::setgroups(groupes->second.size(), groupes->second.data()) != 0 ||
      ::setresgid(static_cast<gid_t>(-1), groupes->first, static_cast<gid_t>(-1)) != 0 ||
      ::setresuid(static_cast<uid_t>(-1), utilisateur, static_cast<uid_t>(-1)) != 0) {
    revenir();
    return Descripteur();
  }
  Descripteur fichier = ouvrir_sans_lien(chemin, utilisateur);
  revenir();
  return fichier;
}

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

std::optional<uid_t> appelant_de_l_assistant(const char* pkexec_uid) {
  if (pkexec_uid == nullptr) return ::getuid();
  const std::string_view texte(pkexec_uid);
  uid_t uid = 0;
  const auto [fin, probleme] = std::from_chars(texte.data(), texte.data() + texte.size(), uid);
  if (texte.empty() || probleme != std::errc() || fin != texte.data() + texte.size() ||
      uid == static_cast<uid_t>(-1))
    return std::nullopt;
  return uid;
}

Result<int> installer_le_paquet(const Privileges& privileges, uid_t appelant, std::string_view chemin,
                                std::string_view version, std::string_view signature) {
  const std::string debut_des_dossiers = privileges.nom_du_paquet + "-update-";
  retirer_les_dossiers_abandonnes(privileges.dossier_parent, debut_des_dossiers);
  const auto annoncee = semver::parse(version);
  if (!annoncee || semver::compare(*annoncee, privileges.version_installee) <= 0) {
    return erreur("the package is not newer than the installed version");
  }

  // One descriptor, opened once: what is copied is what was opened, whatever the path names
  // later.
  const Descripteur source = ouvrir_avec_les_droits_de(appelant, chemin);
  if (!source) return erreur("the package cannot be opened");
  struct stat etat {};
  if (::fstat(source.get(), &etat) != 0) return erreur("the package cannot be opened");
  if (static_cast<std::uint64_t>(etat.st_size) > privileges.taille_maximale)
    return erreur("the package is too large");

  const auto cree = creer_dossier_neuf(privileges.dossier_parent, debut_des_dossiers);
  if (!cree) return erreur("the private folder cannot be created");
  const DossierPrive dossier(*cree);
  if (!dossier.verrouille()) return erreur("the private folder cannot be created");
  const fs::path copie = dossier.chemin() / "paquet.deb";
  auto ouverte = creer_exclusivement(copie);
  if (!ouverte) return std::move(ouverte).error();
  const Descripteur fichier = *std::move(ouverte);

  std::vector<char> morceau(1 << 20);
  std::size_t copies = 0;
  while (true) {
    const ssize_t lus = ::read(source.get(), morceau.data(), morceau.size());
    if (lus < 0) {
      if (errno == EINTR) continue;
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
      process::run({privileges.apt_get.string(), "install", "--yes", "-o", "Dpkg::Options::=--force-confdef",
                    "-o", "Dpkg::Options::=--force-confold", copie.string()},
                   environnement_du_systeme());
  if (!installe) return installe.error();
  return installe->status;
}

std::optional<fs::path> chemin_de_l_assistant(const fs::path& executable, std::string_view nom_du_paquet,
                                              std::string_view nom_de_l_assistant) {
  std::error_code probleme;
  const fs::path assistant = fs::canonical(
      executable.parent_path().parent_path() / "lib" / nom_du_paquet / nom_de_l_assistant, probleme);
  if (probleme || ::access(assistant.c_str(), X_OK) != 0) return std::nullopt;
  for (fs::path chemin = assistant;; chemin = chemin.parent_path()) {
    struct stat etat {};
    if (::stat(chemin.c_str(), &etat) != 0 || etat.st_uid != 0 || (etat.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return std::nullopt;
    if (chemin == chemin.root_path()) break;
  }
  return assistant;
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
