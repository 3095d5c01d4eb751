// Answers arbitrary bytes as a request to the local origin, as any page (the site's included)
// can make one. Every request must get the packed start page or another asset: status 200 with
// the headers every answer carries, the security policy exactly when a page is served, never a
// crash, a sanitizer report or a 500.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "origine_locale.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view adresse(reinterpret_cast<const char*>(data), size);
  const taluvex::platform::LocalResponse reponse = taluvex::repondre_requete_locale(adresse);
  const auto resolution = taluvex::resoudre_requete_locale(adresse, taluvex::ressources_embarquees().table);
  const bool page = resolution.entree != nullptr && resolution.entree->cle.ends_with(".html");
  if (reponse.status != 200 || reponse.header("Content-Type") == nullptr ||
      reponse.header("Access-Control-Allow-Origin") == nullptr || reponse.body.empty() ||
      (reponse.header("Content-Security-Policy") != nullptr) != page) {
    std::fprintf(stderr, "status %d, body: %s\n", reponse.status, reponse.body.c_str());
    std::abort();
  }
  return 0;
}
