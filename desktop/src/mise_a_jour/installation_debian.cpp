/*
 * Installs a downloaded Debian package as root, after checking that it is the one announced.
 * installer_le_paquet opens the file with the caller's rights, copies it into a private folder,
 * checks the signature and then the control fields of that copy, and hands the same copy to
 * apt-get. That order matters, because the original stays within the caller's reach while the copy
 * does not. lier_paquet also serves the application before the hand-off, and the last two
 * functions locate the helper and build the command that starts it.
 */
#include "installation_debian.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "base/ascii.hpp"
#include "files/files.hpp"
#include "files/posix_files.hpp"
#include "process/detached.hpp"

namespace taluvex::mise_a_jour {
namespace {

namespace fs = std::filesystem;

Error erreur(std::string raison) {
  return Error{std::move(raison)};
}

// The user's groups, as the system would give them at their login.
std::optional<std::pair<gid_t, std::vector<gid_t>>> groupes_de(uid_t utilisateur) {
  // Holds the strings that entree points to, the login name among them, so it must live until the
  // last getgrouplist call.
  std::vector<char> tampon(16384);
  passwd entree{};
  passwd* trouvee = nullptr;
  // An unknown user is not an error for getpwuid_r: it returns 0 and leaves the result pointer
  // null.
  if (::getpwuid_r(utilisateur, &entree, tampon.data(), tampon.size(), &trouvee) != 0 || trouvee == nullptr)
    return std::nullopt;
  std::vector<gid_t> groupes(64);
  int nombre = static_cast<int>(groupes.size());
  // When the array is too small, the call fails and puts the needed count in nombre, so a second
  // try with that size can succeed.
  if (::getgrouplist(entree.pw_name, entree.pw_gid, groupes.data(), &nombre) < 0) {
    groupes.resize(static_cast<std::size_t>(nombre));
    if (::getgrouplist(entree.pw_name, entree.pw_gid, groupes.data(), &nombre) < 0) return std::nullopt;
  }
  groupes.resize(static_cast<std::size_t>(nombre));
  return std::pair{entree.pw_gid, std::move(groupes)};
}

// files::open_regular_file_without_links with `utilisateur`'s rights instead of root's for the
// time of the opening. Root's
// rights that cannot be taken back end the program: it must not go on as anyone else.
files::Descriptor ouvrir_avec_les_droits_de(uid_t utilisateur, std::string_view chemin) {
  if (::geteuid() == utilisateur) return files::open_regular_file_without_links(chemin, utilisateur);
  // Only root can take on another user's rights; any other process gets an empty descriptor.
  if (::geteuid() != 0) return files::Descriptor();
  const auto groupes = groupes_de(utilisateur);
  if (!groupes) return files::Descriptor();
  // Asked with size 0, getgroups only returns the count. The list itself is kept for revenir to
  // put back.
  std::vector<gid_t> groupes_de_root(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  if (::getgroups(static_cast<int>(groupes_de_root.size()), groupes_de_root.data()) < 0)
    return files::Descriptor();
  const gid_t groupe_de_root = ::getegid();
  // The user ID comes back first, because changing the groups needs root's rights. An argument of
  // -1 leaves that ID unchanged: only the effective IDs are ever switched, and this is what makes
  // the return possible.
  const auto revenir = [&] {
    if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0 ||
        ::setresgid(static_cast<gid_t>(-1), groupe_de_root, static_cast<gid_t>(-1)) != 0 ||
        ::setgroups(groupes_de_root.size(), groupes_de_root.data()) != 0)
      std::abort();
  };
  // The reverse order of revenir: groups first and the user last, since giving up root also gives
  // up the right to change groups.
  if (::setgroups(groupes->second.size(), groupes->second.data()) != 0 ||
      ::setresgid(static_cast<gid_t>(-1), groupes->first, static_cast<gid_t>(-1)) != 0 ||
      ::setresuid(static_cast<uid_t>(-1), utilisateur, static_cast<uid_t>(-1)) != 0) {
    // Some of the three changes may already have been made, so all of them are undone.
    revenir();
    return files::Descriptor();
  }
  // Access rights are checked when a file is opened, so the descriptor stays readable once root's
  // rights are back.
  files::Descriptor fichier = files::open_regular_file_without_links(chemin, utilisateur);
  revenir();
  return fichier;
}

std::string_view sans_espaces(std::string_view texte) {
  while (!texte.empty() && (texte.front() == ' ' || texte.front() == '\t')) texte.remove_prefix(1);
  while (!texte.empty() && (texte.back() == ' ' || texte.back() == '\t')) texte.remove_suffix(1);
  return texte;
}

}  // namespace

std::optional<std::map<std::string, std::string>> lire_champs_de_controle(std::string_view texte) {
  std::map<std::string, std::string> champs;
  // Points into the map for continuation lines to extend. Later insertions into a std::map do not
  // move its elements, so the pointer stays valid.
  std::string* dernier = nullptr;
  bool fin_du_paragraphe = false;
  while (!texte.empty()) {
    const std::size_t fin = texte.find('\n');
    const std::string_view ligne = texte.substr(0, fin);
    // The last line may lack its newline; the rest of the text is then consumed.
    texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
    // Blank lines at the end are harmless, as only a further non-blank line triggers the refusal
    // below. A blank line before the first field therefore refuses the text.
    if (sans_espaces(ligne).empty()) {
      fin_du_paragraphe = true;
      continue;
    }
    // A second paragraph is no control file of one package.
    if (fin_du_paragraphe) return std::nullopt;
    if (ligne.front() == ' ' || ligne.front() == '\t') {
      // A continuation line needs a field before it. "Description: short" followed by " long" is
      // stored as "short", a newline, then "long".
      if (dernier == nullptr) return std::nullopt;
      *dernier += '\n';
      *dernier += sans_espaces(ligne);
      continue;
    }
    const std::size_t deux_points = ligne.find(':');
    // Only the first colon separates, so "Version: 1:2.0" keeps the value "1:2.0". An empty name
    // is refused.
    if (deux_points == std::string_view::npos || deux_points == 0) return std::nullopt;
    const std::string_view nom = ligne.substr(0, deux_points);
    if (nom.front() == '#' || nom.front() == '-') return std::nullopt;
    for (const char caractere : nom) {
      const auto octet = static_cast<unsigned char>(caractere);
      if (octet <= 0x20 || octet >= 0x7F) return std::nullopt;
    }
    // Names are stored in lower case, as verifier_liaison looks them up. "Package" and "PACKAGE"
    // therefore collide, and the second one refuses the text.
    const auto [place, nouveau] =
        champs.emplace(ascii::to_lower(nom), std::string(sans_espaces(ligne.substr(deux_points + 1))));
    if (!nouveau) return std::nullopt;
    dernier = &place->second;
  }
  if (champs.empty()) return std::nullopt;
  return champs;
}

Result<void> verifier_liaison(const std::map<std::string, std::string>& champs,
                              std::string_view paquet_debian, std::string_view architecture,
                              std::string_view version) {
  // A missing field gives an empty optional, which equals no text, so the comparisons below treat
  // it as a mismatch.
  const auto valeur = [&](const char* nom) -> std::optional<std::string_view> {
    const auto trouve = champs.find(nom);
    if (trouve == champs.end()) return std::nullopt;
    return std::string_view(trouve->second);
  };
  if (valeur("package") != paquet_debian) return erreur("the package is another program's");
  const auto processeur = valeur("architecture");
  // "all" marks a package that does not depend on the processor.
  if (processeur != architecture && processeur != "all")
    return erreur("the package is for another processor");
  // Compared as text, not by version rules: "1.2.0-1" does not match "1.2.0".
  if (valeur("version") != version) return erreur("the package is of another version than announced");
  return {};
}

Result<void> lier_paquet(const fs::path& dpkg_deb, const fs::path& paquet, std::string_view paquet_debian,
                         std::string_view architecture, std::string_view version) {
  // Without field names, --field prints the whole control paragraph. The output limit is 64 * 1024
  // = 65536 bytes.
  const auto lus = process::run({dpkg_deb.string(), "--field", paquet.string()}, environnement_du_systeme(),
                                std::size_t{64} << 10);
  if (!lus) return lus.error();
  if (lus->status != 0) return erreur("the package's control fields cannot be read");
  const auto champs = lire_champs_de_controle(lus->output);
  if (!champs) return erreur("the package's control fields cannot be read");
  return verifier_liaison(*champs, paquet_debian, architecture, version);
}

std::vector<std::string> environnement_du_systeme() {
  return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8",
          "DEBIAN_FRONTEND=noninteractive"};
}

std::optional<uid_t> appelant_de_l_assistant(const char* pkexec_uid) {
  // Without the variable, the caller is the user running the process.
  if (pkexec_uid == nullptr) return ::getuid();
  const std::string_view texte(pkexec_uid);
  uid_t uid = 0;
  const auto [fin, probleme] = std::from_chars(texte.data(), texte.data() + texte.size(), uid);
  // The whole text must be one number in range: "12x" and "-1" are refused. The highest value
  // equals -1, which setresuid takes as "leave unchanged", so accepting it would leave root's
  // rights in place during the opening.
  if (texte.empty() || probleme != std::errc() || fin != texte.data() + texte.size() ||
      uid == static_cast<uid_t>(-1))
    return std::nullopt;
  return uid;
}

Result<int> installer_le_paquet(const Privileges& privileges, uid_t appelant, std::string_view chemin,
                                std::string_view version, std::string_view signature) {
  const std::string debut_des_dossiers = privileges.paquet_debian + "-update-";
  // Runs before the checks, so that even a refused request clears what earlier runs left under
  // this prefix.
  files::remove_abandoned_folders(privileges.dossier_parent, debut_des_dossiers);
  const auto annoncee = semver::parse(version);
  // An equal version is refused too: the helper neither reinstalls nor downgrades.
  if (!annoncee || semver::compare(*annoncee, privileges.version_installee) <= 0) {
    return erreur("the package is not newer than the installed version");
  }

  // One descriptor, opened once: what is copied is what was opened, whatever the path names
  // later.
  const files::Descriptor source = ouvrir_avec_les_droits_de(appelant, chemin);
  if (!source) return erreur("the package cannot be opened");
  struct stat etat {};
  if (::fstat(source.get(), &etat) != 0) return erreur("the package cannot be opened");
  // An early refusal before anything is created. The file can still grow afterwards, which is why
  // the copy loop counts again.
  if (static_cast<std::uint64_t>(etat.st_size) > privileges.taille_maximale)
    return erreur("the package is too large");

  const auto cree = files::create_fresh_folder(privileges.dossier_parent, debut_des_dossiers);
  if (!cree) return erreur("the private folder cannot be created");
  const files::LockedFolder dossier(*cree);
  if (!dossier.locked()) return erreur("the private folder cannot be created");
  const fs::path copie = dossier.path() / "paquet.deb";
  const files::Descriptor fichier = files::create_exclusively(copie);
  if (!fichier) return erreur("the package file cannot be created");

  std::vector<char> morceau(1 << 20);
  std::size_t copies = 0;
  while (true) {
    const ssize_t lus = ::read(source.get(), morceau.data(), morceau.size());
    if (lus < 0) {
      // A signal interrupted the call before any data was read, so it is simply repeated.
      if (errno == EINTR) continue;
      return erreur("the package cannot be read");
    }
    if (lus == 0) break;
    copies += static_cast<std::size_t>(lus);
    // Tested before the write, so the copy never exceeds the limit.
    if (copies > privileges.taille_maximale) return erreur("the package is too large");
    if (!files::write_all(fichier.get(), {morceau.data(), static_cast<std::size_t>(lus)}))
      return erreur("the package cannot be copied");
  }

  // From here on only the copy counts, in a folder nobody else can enter.
  if (auto verifiee =
          verifier_signature_du_fichier(privileges.cle_publique, signature, version, fichier.get());
      !verifiee) {
    return verifiee.error();
  }
  // Comes after the signature check, so dpkg-deb does not parse a file whose signature was
  // refused.
  if (auto liee =
          lier_paquet(privileges.dpkg_deb, copie, privileges.paquet_debian, privileges.architecture, version);
      !liee) {
    return liee.error();
  }
  // Unattended: a changed configuration file keeps the local version instead of asking.
  const auto installe =
      process::run({privileges.apt_get.string(), "install", "--yes", "-o", "Dpkg::Options::=--force-confdef",
                    "-o", "Dpkg::Options::=--force-confold", copie.string()},
                   environnement_du_systeme());
  // An error here means that apt-get gave no exit status. Otherwise its status is returned as it
  // is, failures included, and becomes the helper's own.
  if (!installe) return installe.error();
  return installe->status;
}

std::optional<fs::path> chemin_de_l_assistant(const fs::path& executable, std::string_view paquet_debian,
                                              std::string_view nom_de_l_assistant) {
  std::error_code probleme;
  // An executable at /usr/bin/app leads to /usr/lib/, then the package name and the helper's name.
  // canonical resolves links and fails if the file does not exist, so the checks below apply to
  // the real path that is returned.
  const fs::path assistant = fs::canonical(
      executable.parent_path().parent_path() / "lib" / paquet_debian / nom_de_l_assistant, probleme);
  if (probleme || ::access(assistant.c_str(), X_OK) != 0 || !files::changeable_by_root_only(assistant))
    return std::nullopt;
  return assistant;
}

std::vector<std::string> commande_de_l_assistant(const fs::path& assistant, bool administrateur,
                                                 const fs::path& pkexec, const fs::path& paquet,
                                                 std::string_view version, std::string_view signature) {
  // The order must match what the helper's main reads: package, version, signature.
  std::vector<std::string> commande{assistant.string(), paquet.string(), std::string(version),
                                    std::string(signature)};
  // pkexec takes the program to run as its first argument, so it goes in front of the helper's
  // path.
  if (!administrateur) commande.insert(commande.begin(), pkexec.string());
  return commande;
}

}  // namespace taluvex::mise_a_jour
