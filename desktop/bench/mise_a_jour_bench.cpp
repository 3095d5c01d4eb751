// Signature check of a 200 MB update package, prehashed and legacy, against libsodium's raw
// BLAKE2b-512 speed over the same bytes (the floor of the prehashed check), and the peak
// memory of a whole download and check from a local HTTPS server, measured in a fresh process
// (it must stay under 64 MiB whatever the package's size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "files/files.hpp"
#include "outils.hpp"
#include "paquet_signe.hpp"
#include "process/detached.hpp"
#include "telechargement_du_paquet.hpp"

namespace {

using namespace taluvex;
namespace fs = std::filesystem;

constexpr std::size_t taille_du_paquet = std::size_t{200} * 1000 * 1000;

struct Banc {
  essais::DossierTemporaire dossier;
  std::string paquet;
  std::unique_ptr<essais::CleMinisign> cle;
  std::string signature_prehachee;
  std::string signature_ancienne;

  Banc() {
    paquet.resize(taille_du_paquet);
    std::mt19937_64 aleatoire(42);
    for (std::size_t i = 0; i + 8 <= paquet.size(); i += 8) {
      const std::uint64_t valeur = aleatoire();
      std::memcpy(paquet.data() + i, &valeur, 8);
    }
    std::memcpy(paquet.data(), "!<arch>\ndebian-binary", 21);
    essais::ecrire_fichier(dossier / "paquet.deb", paquet);
    cle = std::make_unique<essais::CleMinisign>(dossier.chemin());
    signature_prehachee = essais::base64(cle->signer(dossier / "paquet.deb", "version:0.4.0"));
    signature_ancienne = essais::base64(cle->signer(dossier / "paquet.deb", "version:0.4.0", true));
  }
};

Banc& banc() {
  static Banc instance;
  return instance;
}

std::span<const std::uint8_t> octets(const std::string& texte) {
  return {reinterpret_cast<const std::uint8_t*>(texte.data()), texte.size()};
}

void raw_blake2b_512(benchmark::State& state) {
  const std::string& paquet = banc().paquet;
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> empreinte{};
  while (state.KeepRunning()) {
    crypto_generichash(empreinte.data(), empreinte.size(), octets(paquet).data(), paquet.size(), nullptr, 0);
    benchmark::DoNotOptimize(empreinte);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(paquet.size()));
}

// The checks read from the file in pieces, as the application and its privileged step do.
void verification_du_fichier(benchmark::State& state, bool ancienne) {
  Banc& b = banc();
  const std::string& signature = ancienne ? b.signature_ancienne : b.signature_prehachee;
  const std::string cle = b.cle->cle_publique();
  const files::Descriptor fichier(::open((b.dossier / "paquet.deb").c_str(), O_RDONLY | O_CLOEXEC));
  while (state.KeepRunning()) {
    const auto verifiee = mise_a_jour::verifier_signature_du_fichier(cle, signature, "0.4.0", fichier.get());
    if (!verifiee) state.SkipWithError(verifiee.error().reason.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.paquet.size()));
}

void verify_file_prehashed(benchmark::State& state) {
  verification_du_fichier(state, false);
}
void verify_file_legacy(benchmark::State& state) {
  verification_du_fichier(state, true);
}

// Peak resident memory (MiB) of a fresh process that downloads the package over HTTPS and checks
// it: the mode below, run as a child, which streams the package into a private file and checks
// it from there, as the application does.
void download_and_verify_peak_memory(benchmark::State& state) {
  Banc& b = banc();
  essais::creer_certificat(b.dossier / "certificat.pem", b.dossier / "cle.pem");
  essais::ecrire_fichier(b.dossier / "routes.json",
                         R"({"/paquet.deb":{"body_file":")" + (b.dossier / "paquet.deb").string() + R"("}})");
  const essais::ServeurHttps serveur(b.dossier / "certificat.pem", b.dossier / "cle.pem",
                                     b.dossier / "routes.json", b.dossier / "journal");
  const auto moi = process::own_executable();
  double pic = 0;
  double pic_ancienne = 0;
  while (state.KeepRunning()) {
    for (const bool ancienne : {false, true}) {
      const fs::path sortie = b.dossier / "pic";
      const int statut = essais::executer({moi->string(), "--pic-memoire", serveur.adresse("/paquet.deb"),
                                           (b.dossier / "certificat.pem").string(), b.cle->cle_publique(),
                                           ancienne ? b.signature_ancienne : b.signature_prehachee},
                                          sortie);
      if (statut != 0) state.SkipWithError("the download or the check failed");
      (ancienne ? pic_ancienne : pic) = std::stod(essais::lire_fichier(sortie));
    }
  }
  state.counters["peak_rss_MiB"] = pic;
  state.counters["peak_rss_legacy_MiB"] = pic_ancienne;
  state.counters["package_MiB"] = static_cast<double>(taille_du_paquet) / (1 << 20);
}

int pic_memoire(char** arguments) {
  mise_a_jour::EnregistrementDeMiseAJour e;
  e.version = "0.4.0";
  e.url_de_telechargement = arguments[0];
  e.signature = arguments[3];
  mise_a_jour::limiter_le_telechargement(e.reglages.reseau_paquet);
  e.reglages.reseau_paquet.extra_trusted_certificate = arguments[1];
  const essais::DossierTemporaire dossier;
  const auto fichier = mise_a_jour::telecharger_dans(e, dossier / "paquet.deb");
  if (!fichier) return 1;
  if (!mise_a_jour::verifier_signature_du_fichier(arguments[2], e.signature, e.version, fichier->get()))
    return 2;
  // The high-water mark of this process's own memory: getrusage's would also count the parent's,
  // which Linux carries over an exec.
  const std::string etat = essais::lire_fichier("/proc/self/status");
  const std::size_t ligne = etat.find("VmHWM:");
  if (ligne == std::string::npos) return 3;
  std::printf("%.1f\n", std::stod(etat.substr(ligne + 6)) / 1024.0);
  return 0;
}

}  // namespace

BENCHMARK(raw_blake2b_512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(verify_file_prehashed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(verify_file_legacy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(download_and_verify_peak_memory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  try {
    if (argc == 6 && std::strcmp(argv[1], "--pic-memoire") == 0) return pic_memoire(argv + 2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  } catch (const std::exception& probleme) {
    std::fprintf(stderr, "mise_a_jour_bench: %s\n", probleme.what());
    return 1;
  }
}
