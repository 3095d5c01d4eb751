// Reads arbitrary bytes as the update feed, the way a hostile site would serve it: the JSON
// reader with its depth limit and duplicate keys, the feed document, its RFC 3339 date and
// semantic versions. None may crash; what is read must be consistent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flux_de_mise_a_jour.hpp"
#include "semver/semver.hpp"

namespace {

void exiger(bool condition) {
  if (!condition) std::abort();
}

// A version written back and read again is the same, and ranks the same.
void verifier_version(const taluvex::semver::Version& version) {
  const auto relue = taluvex::semver::parse(version.to_string());
  exiger(relue.has_value() && *relue == version);
  exiger(taluvex::semver::compare(*relue, version) == 0);
  const auto courante = *taluvex::semver::parse("0.3.3");
  const int aller = taluvex::semver::compare(version, courante);
  const int retour = taluvex::semver::compare(courante, version);
  exiger((aller > 0) == (retour < 0) && (aller == 0) == (retour == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taluvex::mise_a_jour;
  const std::string_view texte(reinterpret_cast<const char*>(data), size);

  if (const auto version = taluvex::semver::parse(texte)) verifier_version(*version);
  if (const auto date = lire_date_rfc3339(texte)) {
    exiger(date->mois >= 1 && date->mois <= 12 && date->jour >= 1 && date->jour <= 31);
    exiger(date->decalage_en_minutes > -24 * 60 && date->decalage_en_minutes < 24 * 60);
  }

  const auto document = lire_json(texte);
  if (!document) return 0;
  const auto flux = lire_flux(*document);
  if (!flux) return 0;
  verifier_version(flux->version);
  exiger(flux->plateformes.has_value() || (flux->url.has_value() && flux->signature.has_value()));

  Reglages reglages;
  reglages.version_courante = *taluvex::semver::parse("0.3.3");
  reglages.cible = "linux";
  reglages.architecture = "x86_64";
  reglages.livraison = "deb";
  const auto decision = decider(*flux, reglages);
  if (decision && *decision) {
    exiger(taluvex::semver::compare(flux->version, reglages.version_courante) > 0);
    exiger((*decision)->version == flux->version.to_string());
  }
  return 0;
}
