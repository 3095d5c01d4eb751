// The Debian hand-off: the package's binding to this program, and the privileged step that
// installs a copy only root can write.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "paquet_signe.hpp"
#include "semver/semver.hpp"

namespace taluvex::mise_a_jour {

// A package's control paragraph as dpkg-deb prints it: field names in lower case, values
// with continuation lines joined by line feeds. Absent for anything but one paragraph of
// well-formed fields each named once.
std::optional<std::map<std::string, std::string>> lire_champs_de_controle(std::string_view texte);

// The package is the announced one: this program's package name, the build's processor (or
// "all"), and exactly the announced version.
Result<void> verifier_liaison(const std::map<std::string, std::string>& champs,
                              std::string_view paquet_debian, std::string_view architecture,
                              std::string_view version);

// The control fields of the package file as dpkg-deb reads them (the reader dpkg -i uses),
// bound as above.
Result<void> lier_paquet(const std::filesystem::path& dpkg_deb, const std::filesystem::path& paquet,
                         std::string_view paquet_debian, std::string_view architecture,
                         std::string_view version);

// What the privileged step trusts: compiled in, never given by the user's side.
struct Privileges {
  std::string cle_publique;
  std::string paquet_debian;
  std::string architecture;
  semver::Version version_installee;
  std::filesystem::path dossier_parent;  // where its root-only folder goes
  // Installs the copy with its dependencies, or changes nothing (dpkg -i would leave a package
  // whose new dependencies are missing unpacked and unconfigured).
  std::filesystem::path apt_get;
  std::filesystem::path dpkg_deb;
  std::size_t taille_maximale = taille_maximale_du_paquet;
};

// Exit status of the privileged step when it refused the package.
inline constexpr int refus_de_l_assistant = refus_du_paquet;

// The privileged step. `chemin`, `version` and `signature` come from the user's side and are
// trusted for nothing. The file is opened with the rights of `appelant` (the user who asked
// for the update), through no symbolic link, and must be a regular file that user owns: root's
// rights never reach it, and every refusal of the path reads the same, so the step tells
// nothing about paths the user cannot see. It is read once from that descriptor into a fresh
// folder only root can enter, the copy is checked there (signature, signed version, a version
// newer than the installed one, binding), and only then apt-get installs it. The folder is removed
// whatever happens, and folders that earlier runs left behind (a killed step) are removed
// first. apt-get's exit status, or why the package was refused.
Result<int> installer_le_paquet(const Privileges& privileges, uid_t appelant, std::string_view chemin,
                                std::string_view version, std::string_view signature);

// The user whose rights open the package: the one pkexec names (PKEXEC_UID), else the real
// user. Absent when the value is not a user id.
std::optional<uid_t> appelant_de_l_assistant(const char* pkexec_uid);

// Where the privileged step lies for an application at `executable`: lib/<package>/ beside its
// bin/, in an installation as in a build folder. Absent unless the program and every folder
// above it are root's and writable by nobody else: pkexec would otherwise run as root a file
// that someone else could replace.
std::optional<std::filesystem::path> chemin_de_l_assistant(const std::filesystem::path& executable,
                                                           std::string_view paquet_debian,
                                                           std::string_view nom_de_l_assistant);

// Its command line: through pkexec unless already root.
std::vector<std::string> commande_de_l_assistant(const std::filesystem::path& assistant, bool administrateur,
                                                 const std::filesystem::path& pkexec,
                                                 const std::filesystem::path& paquet,
                                                 std::string_view version, std::string_view signature);

// The environment the system's package tools run in: system folders only.
std::vector<std::string> environnement_du_systeme();

}  // namespace taluvex::mise_a_jour
