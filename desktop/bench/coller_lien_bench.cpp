// The clipboard walk of the paste sign-in link command over texts of growing size: the time
// per byte should stay flat (linear walk), whatever the mix of pieces.
#include <benchmark/benchmark.h>

#include <string>

#include "coller_lien.hpp"
#include "configuration.hpp"

namespace {

// E-mail-like text: words, foreign links and white space of several kinds, the sign-in link
// at the very end.
std::string texte_de(std::size_t taille) {
  static const std::string motif =
      "Bonjour,\u00a0voici https://etranger.example/suivi?id=42 \"cit\u00e9\" <balise>\r\n"
      "https://\u3000mot\u2028ligne\tfin. ";
  std::string texte;
  texte.reserve(taille + motif.size() + 64);
  while (texte.size() < taille) texte += motif;
  texte += taluvex::origine_du_site() + "/auth/confirm?token=fin";
  return texte;
}

void marche_du_presse_papiers(benchmark::State& etat) {
  const std::string texte = texte_de(static_cast<std::size_t>(etat.range(0)));
  while (etat.KeepRunning()) {
    auto lien = taluvex::trouver_lien_de_connexion(texte);
    benchmark::DoNotOptimize(lien);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations()) *
                         static_cast<std::int64_t>(texte.size()));
  etat.SetComplexityN(etat.range(0));
}

// A single huge piece that starts like a link: one parse of the whole piece.
void long_morceau(benchmark::State& etat) {
  const std::string texte = "https://" + std::string(static_cast<std::size_t>(etat.range(0)), 'a') + "/";
  while (etat.KeepRunning()) {
    auto lien = taluvex::trouver_lien_de_connexion(texte);
    benchmark::DoNotOptimize(lien);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations()) *
                         static_cast<std::int64_t>(texte.size()));
  etat.SetComplexityN(etat.range(0));
}

}  // namespace

BENCHMARK(marche_du_presse_papiers)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 1 << 24)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(long_morceau)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 1 << 24)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
