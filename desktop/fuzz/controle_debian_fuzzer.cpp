// Reads arbitrary bytes as the control fields dpkg-deb prints for an update package, then binds
// them. None may crash; a binding holds only for the exact expected values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "installation_debian.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taluvex::mise_a_jour;
  const auto champs = lire_champs_de_controle(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!champs) return 0;
  for (const auto& [nom, valeur] : *champs) {
    for (const char caractere : nom) {
      if (caractere >= 'A' && caractere <= 'Z') std::abort();
    }
    static_cast<void>(valeur);
  }
  if (verifier_liaison(*champs, "taluvex-mac", "amd64", "0.4.0")) {
    if (champs->at("package") != "taluvex-mac" || champs->at("version") != "0.4.0") std::abort();
    const std::string& architecture = champs->at("architecture");
    if (architecture != "amd64" && architecture != "all") std::abort();
  }
  return 0;
}
