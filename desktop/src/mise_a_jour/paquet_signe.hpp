// What the application and its privileged step agree on about a package: its size cap, the
// processor it is for, its signature and the version signed with it.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"

namespace taluvex::mise_a_jour {

// No package is larger: the download stops there, the privileged step copies no more.
inline constexpr std::size_t taille_maximale_du_paquet = std::size_t{1} << 30;

// The privileged step's exit status when it refused the package.
inline constexpr int refus_du_paquet = 64;

// The build's processor as the feed's platform keys name it ("x86_64", "aarch64", "x86", "arm")
// and as Debian does ("amd64", "arm64", "i386", "armhf").
struct NomsDuProcesseur {
  std::string_view plateforme;
  std::string_view debian;
};
inline constexpr NomsDuProcesseur processeur_de_la_construction = {
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64", "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64", "arm64"
#elif defined(__i386__) || defined(_M_IX86)
    "x86", "i386"
#elif defined(__arm__) || defined(_M_ARM)
    "arm", "armhf"
#else
#error "unknown processor"
#endif
};
constexpr std::string_view architecture_de_la_construction() {
  return processeur_de_la_construction.plateforme;
}
constexpr std::string_view architecture_debian() {
  return processeur_de_la_construction.debian;
}

// A version as the feed or a trusted comment may write it, without its leading "v"s.
std::string_view sans_v_initiaux(std::string_view texte);

// The first tab-separated "version:" field of the trusted comment, when there is one, must
// name the announced version.
bool version_signee_acceptee(std::string_view commentaire_de_confiance, std::string_view version_annoncee);

// The minisign check of the file's bytes from its start against the public key and the
// signature (both Base64 of their files), then the signed-version rule against
// `version_annoncee`. Read in pieces: a package of any size is checked in the same small memory.
Result<void> verifier_signature_du_fichier(std::string_view cle_publique, std::string_view signature,
                                           std::string_view version_annoncee, int fichier);

}  // namespace taluvex::mise_a_jour
