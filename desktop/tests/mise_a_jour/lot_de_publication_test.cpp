// The publisher's bundle (scripts/release-bundle), made with a key of this test, read by the
// application's own feed, signature and package checks on each platform it serves.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/files.hpp"
#include "flux_de_mise_a_jour.hpp"
#include "installation_debian.hpp"
#include "outils.hpp"
#include "paquet_de_mise_a_jour.hpp"

namespace taluvex::mise_a_jour {
namespace {

namespace fs = std::filesystem;
using essais::DossierTemporaire;

constexpr const char* adresse_de_base = "https://telechargements.taluvex.test/paquets/0.4.0";

// A package of this program at `version`, built by dpkg-deb as the release's is.
fs::path paquet_debian(const fs::path& dossier, const std::string& version) {
  const std::string nom = TALUVEX_DEBIAN_PACKAGE_NAME;
  const std::string architecture(architecture_debian());
  const fs::path racine = dossier / "racine";
  fs::create_directories(racine / "DEBIAN");
  fs::create_directories(racine / "usr" / "share" / nom);
  essais::ecrire_fichier(racine / "DEBIAN" / "control",
                         "Package: " + nom + "\nVersion: " + version + "\nArchitecture: " + architecture +
                             "\nMaintainer: Essai <essai@taluvex.invalid>\nDescription: essai\n");
  essais::ecrire_fichier(racine / "usr" / "share" / nom / "marqueur", "0.4.0\n");
  fs::path paquet = dossier / (nom + "_" + version + "_" + architecture + ".deb");
  if (essais::executer({"dpkg-deb", "--root-owner-group", "--build", racine.string(), paquet.string()}) != 0)
    throw std::runtime_error("dpkg-deb --build failed");
  return paquet;
}

Reglages reglages(const std::string& cible, const std::string& architecture, const std::string& type) {
  Reglages resultat;
  resultat.version_courante = *semver::parse("0.3.3");
  resultat.cible = cible;
  resultat.architecture = architecture;
  resultat.livraison = type;
  return resultat;
}

TEST(LotDePublication, EachPlatformsPackageIsAcceptedByTheApplicationsChecks) {
  DossierTemporaire dossier;
  const essais::CleMinisign cle(dossier.chemin());
  const fs::path deb = paquet_debian(dossier.chemin(), "0.4.0");
  // Installers as the application recognises them by their first bytes; with no version
  // resource to read, the tool takes their version from the command line.
  const fs::path exe = dossier / "taluvex-mac_0.4.0_x64.exe";
  essais::ecrire_fichier(exe, std::string("MZ") + std::string(300, '\x01'));
  const fs::path msi = dossier / "taluvex-mac_0.4.0_x64.msi";
  essais::ecrire_fichier(msi, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(300, '\x02'));
  const fs::path lot = dossier / "lot";
  ASSERT_EQ(essais::executer({"python3", std::string(TALUVEX_SOURCE_DIR) + "/scripts/release-bundle", "--key",
                              (dossier / "cle.key").string(), "--base-url", adresse_de_base, "--version",
                              "0.4.0", "--package-name", TALUVEX_DEBIAN_PACKAGE_NAME, "--output",
                              lot.string(), "--notes", "Essai", deb.string(), exe.string(), msi.string()}),
            0);

  const auto document = lire_json(essais::lire_fichier(lot / "mises-a-jour.json"));
  ASSERT_TRUE(document);
  const auto flux = lire_flux(*document);
  ASSERT_TRUE(flux) << flux.error().reason;
  ASSERT_TRUE(flux->date_de_publication);

  struct Cas {
    Reglages reglages;
    fs::path paquet;
  };
  const std::string processeur(architecture_de_la_construction());
  const std::vector<Cas> cas{
      {reglages("linux", processeur, "deb"), deb},
      {reglages("windows", "x86_64", "nsis"), exe},
      {reglages("windows", "x86_64", "msi"), msi},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.paquet.filename().string());
    const auto resultat = decider(*flux, c.reglages);
    ASSERT_TRUE(resultat && *resultat) << (resultat ? "no newer version" : resultat.error().reason);
    const EnregistrementDeMiseAJour& enregistrement = **resultat;
    EXPECT_EQ(enregistrement.version, "0.4.0");
    EXPECT_EQ(enregistrement.notes, "Essai");
    EXPECT_EQ(enregistrement.url_de_telechargement,
              std::string(adresse_de_base) + "/" + c.paquet.filename().string());
    // What the site serves is the bundle's copy, byte for byte the built package.
    const std::string publie = essais::lire_fichier(lot / c.paquet.filename());
    EXPECT_EQ(publie, essais::lire_fichier(c.paquet));
    const files::Descriptor fichier(::open((lot / c.paquet.filename()).c_str(), O_RDONLY | O_CLOEXEC));
    const auto signature = verifier_signature_du_fichier(cle.cle_publique(), enregistrement.signature,
                                                         enregistrement.version, fichier.get());
    EXPECT_TRUE(signature) << signature.error().reason;
    EXPECT_EQ(essais::base64(essais::lire_fichier(lot / (c.paquet.filename().string() + ".minisig"))),
              enregistrement.signature);
    // A signature is bound to its version: the same file announced as another release fails.
    EXPECT_FALSE(
        verifier_signature_du_fichier(cle.cle_publique(), enregistrement.signature, "0.4.1", fichier.get()));
  }
  // Whoever rebuilds a package compares it with SHA256SUMS, signed with the feed's key.
  const fs::path sommes = lot / "SHA256SUMS";
  std::map<std::string, fs::path> par_nom;
  for (const fs::path& paquet : {deb, exe, msi}) par_nom[paquet.filename().string()] = paquet;
  std::string attendu;
  for (const auto& [nom, paquet] : par_nom) {
    const fs::path somme = dossier / "somme";
    ASSERT_EQ(essais::executer({"sha256sum", paquet.string()}, somme), 0);
    attendu += essais::lire_fichier(somme).substr(0, 64) + "  " + nom + "\n";
  }
  EXPECT_EQ(essais::lire_fichier(sommes), attendu);
  const std::string verifier_sommes = "cd \"$1\" && sha256sum --strict --quiet -c SHA256SUMS";
  EXPECT_EQ(essais::executer({"sh", "-c", verifier_sommes, "sh", lot.string()}), 0);
  const auto signature_des_sommes = [&] {
    return essais::executer(
        {"minisign", "-V", "-q", "-p", (dossier / "cle.pub").string(), "-m", sommes.string()});
  };
  EXPECT_EQ(signature_des_sommes(), 0);
  // A package changed after the bundle fails its sum; a changed sum fails the signature.
  essais::ecrire_fichier(lot / exe.filename(), essais::lire_fichier(exe) + "x");
  EXPECT_NE(essais::executer({"sh", "-c", verifier_sommes, "sh", lot.string()}), 0);
  essais::ecrire_fichier(sommes, std::string(64, '0') + attendu.substr(64));
  EXPECT_NE(signature_des_sommes(), 0);

  const auto liaison = lier_paquet("/usr/bin/dpkg-deb", lot / deb.filename(), TALUVEX_DEBIAN_PACKAGE_NAME,
                                   architecture_debian(), "0.4.0");
  EXPECT_TRUE(liaison) << liaison.error().reason;
  // A build that cannot tell its kind reads the key without one.
  const auto sans_type = decider(*flux, [] {
    Reglages r = reglages("windows", "x86_64", "nsis");
    r.livraison.reset();
    return r;
  }());
  ASSERT_TRUE(sans_type && *sans_type);
  EXPECT_EQ((*sans_type)->url_de_telechargement,
            std::string(adresse_de_base) + "/" + exe.filename().string());
}

}  // namespace
}  // namespace taluvex::mise_a_jour
