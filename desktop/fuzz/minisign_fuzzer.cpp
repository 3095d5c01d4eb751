// Reads arbitrary bytes as a minisign public key and as a signature, in both the file and the
// Base64 forms the configuration and the feed use. None may crash; a signature that parses is
// judged the same by the whole-data check and the piece-by-piece one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "minisign/minisign.hpp"

namespace {

using namespace taluvex::minisign;

// A real key of no use outside this fuzzer (its secret half is not kept).
constexpr std::string_view cle_fixe =
    "untrusted comment: minisign public key 2848D2E63E8710EE\n"
    "RWTuEIc+5tJIKK2XLD6BAEMhlCH2dDKxArJLzzA7UQ0j5f6sKhpYkGCh\n";

std::string issue(const taluvex::Result<void>& resultat) {
  return resultat ? "accepted" : resultat.error().reason;
}

void juger(const Signature& signature, std::string_view donnees) {
  static const auto cle = parse_public_key_file(cle_fixe);
  if (!cle) std::abort();
  const std::span<const std::uint8_t> octets(reinterpret_cast<const std::uint8_t*>(donnees.data()),
                                             donnees.size());
  const std::string entier = issue(verify(*cle, signature, octets));
  StreamVerifier par_morceaux(*cle, signature);
  par_morceaux.update(octets.first(octets.size() / 2));
  par_morceaux.update(octets.subspan(octets.size() / 2));
  if (issue(par_morceaux.finish()) != entier) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view texte(reinterpret_cast<const char*>(data), size);
  static_cast<void>(parse_public_key_file(texte));
  static_cast<void>(parse_public_key_base64(texte));
  static_cast<void>(decode_base64(texte));
  for (const auto& signature : {parse_signature_file(texte), parse_signature_base64(texte)}) {
    if (signature) juger(*signature, texte);
  }
  return 0;
}
