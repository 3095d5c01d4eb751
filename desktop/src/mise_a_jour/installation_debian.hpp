// The Debian hand-off: the package streamed into a private file and checked from it, its
// binding to this program, and the privileged step that installs a copy only root can write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "flux_de_mise_a_jour.hpp"
#include "semver/semver.hpp"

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

 private:
  int fd_;
};

// The download's limits: the size cap, the low-speed limit, and a deadline that grows with the
// size: 60 s plus the announced length (the size cap when none is announced) at 64 KiB/s.
// A 200 MB package thus has 52 minutes, an unannounced one at most the cap's 4.6 hours.
inline constexpr std::size_t taille_maximale_du_paquet = std::size_t{1} << 30;
inline constexpr std::size_t debit_moyen_minimal = std::size_t{64} * 1024;
void limiter_le_telechargement(http::Options& options);

// Streams the package into a new file at `chemin` (created exclusively, no link followed,
// 0600) as it arrives; the file open for reading and writing, or the failure, the file then
// removed.
Result<Descripteur> telecharger_dans(const EnregistrementDeMiseAJour& enregistrement,
                                     const std::filesystem::path& chemin);

// The minisign check and the signed-version rule over the file's bytes from its start.
Result<void> verifier_signature_du_fichier(std::string_view cle_publique, std::string_view signature,
                                           std::string_view version_annoncee, int fichier);

// The Debian name of the build's processor: amd64, arm64, i386 or armhf.
std::string_view architecture_debian();

// A package's control paragraph as dpkg-deb prints it: field names in lower case, values
// with continuation lines joined by line feeds. Absent for anything but one paragraph of
// well-formed fields each named once.
std::optional<std::map<std::string, std::string>> lire_champs_de_controle(std::string_view texte);

// The package is the announced one: this program's package name, the build's processor (or
// "all"), and exactly the announced version.
Result<void> verifier_liaison(const std::map<std::string, std::string>& champs,
                              std::string_view nom_du_paquet, std::string_view architecture,
                              std::string_view version);

// The control fields of the package file as dpkg-deb reads them (the reader dpkg -i uses),
// bound as above.
Result<void> lier_paquet(const std::filesystem::path& dpkg_deb, const std::filesystem::path& paquet,
                         std::string_view nom_du_paquet, std::string_view architecture,
                         std::string_view version);

// What the privileged step trusts: compiled in, never given by the user's side.
struct Privileges {
  std::string cle_publique;
  std::string nom_du_paquet;
  std::string architecture;
  semver::Version version_installee;
  std::filesystem::path dossier_parent;  // where its root-only folder goes
  std::filesystem::path dpkg;
  std::filesystem::path dpkg_deb;
  std::size_t taille_maximale = taille_maximale_du_paquet;
};

// Exit status of the privileged step when it refused the package.
inline constexpr int refus_de_l_assistant = 64;

// The privileged step. `chemin`, `version` and `signature` come from the user's side and are
// trusted for nothing: the file at `chemin` (not followed if a link, read once from one
// descriptor) is copied into a fresh folder only its owner can enter, the copy is checked
// there (signature, signed version, a version newer than the installed one, binding), and only
// then dpkg installs it. The folder is removed whatever happens. dpkg's exit status, or why
// the package was refused.
Result<int> installer_le_paquet(const Privileges& privileges, std::string_view chemin,
                                std::string_view version, std::string_view signature);

// Where the privileged step lies for an application at `executable`: lib/<package>/ beside the
// installation's bin/, or beside the executable in a build folder.
std::optional<std::filesystem::path> chemin_de_l_assistant(const std::filesystem::path& executable,
                                                           std::string_view nom_du_paquet,
                                                           std::string_view nom_de_l_assistant);

// Its command line: through pkexec unless already root.
std::vector<std::string> commande_de_l_assistant(const std::filesystem::path& assistant, bool administrateur,
                                                 const std::filesystem::path& pkexec,
                                                 const std::filesystem::path& paquet,
                                                 std::string_view version, std::string_view signature);

// The environment dpkg runs in: system folders only.
std::vector<std::string> environnement_du_systeme();

}  // namespace taluvex::mise_a_jour
