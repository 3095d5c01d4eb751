/*
 * Checks a package file that is already open: its minisign signature first, then the version
 * signed with it. The key and the signature are parsed before the first read, so a malformed one
 * fails without touching the file. The bytes then pass through one buffer into the verifier, and
 * the version in the trusted comment is compared only once the signature holds.
 */
#include "paquet_signe.hpp"

#include <cstdint>
#include <vector>

#include "files/files.hpp"
#include "minisign/minisign.hpp"
#include "semver/semver.hpp"

namespace taluvex::mise_a_jour {
std::string_view sans_v_initiaux(std::string_view texte) {
  while (texte.starts_with('v')) texte.remove_prefix(1);
  return texte;
}

bool version_signee_acceptee(std::string_view commentaire_de_confiance, std::string_view version_annoncee) {
  constexpr std::string_view prefixe = "version:";
  std::string_view reste = commentaire_de_confiance;
  while (true) {
    const std::size_t tabulation = reste.find('\t');
    const std::string_view champ = reste.substr(0, tabulation);
    if (champ.starts_with(prefixe)) {
      const std::string_view signee = sans_v_initiaux(champ.substr(prefixe.size()));
      const std::string_view annoncee = sans_v_initiaux(version_annoncee);
      const auto version_signee = semver::parse(signee);
      const auto version_de_l_annonce = semver::parse(annoncee);
      // Two versions that both parse are compared as versions, any others as text; the leading
      // "v"s are gone by then, so "v1.2.0" matches "1.2.0" either way.
      if (version_signee && version_de_l_annonce) return *version_signee == *version_de_l_annonce;
      return signee == annoncee;
    }
    // The last field has been looked at and none names a version: the package passes.
    if (tabulation == std::string_view::npos) return true;
    reste.remove_prefix(tabulation + 1);
  }
}

Result<void> verifier_signature_du_fichier(std::string_view cle_publique, std::string_view signature,
                                           std::string_view version_annoncee, int fichier) {
  const auto cle = minisign::parse_public_key_base64(cle_publique);
  if (!cle) return cle.error();
  const auto lue = minisign::parse_signature_base64(signature);
  if (!lue) return lue.error();
  minisign::StreamVerifier verification(*cle, *lue);
  std::vector<std::uint8_t> morceau(std::size_t{1} << 20);
  std::uint64_t position = 0;
  while (true) {
    // A read may return less than the buffer holds: only the bytes read are fed in, and the
    // position moves by as many.
    const std::int64_t lus = files::read_at(fichier, morceau.data(), morceau.size(), position);
    if (lus < 0) return Error{"the package cannot be read"};
    if (lus == 0) break;
    verification.update({morceau.data(), static_cast<std::size_t>(lus)});
    position += static_cast<std::uint64_t>(lus);
  }
  if (auto verifiee = verification.finish(); !verifiee) return verifiee;
  if (!version_signee_acceptee(lue->trusted_comment, version_annoncee)) {
    return Error{"the package was signed for another version"};
  }
  return {};
}

}  // namespace taluvex::mise_a_jour
