// The Debian hand-off: control fields, the package's binding, and the privileged step against
// real packages built by dpkg-deb, real signatures, and a stand-in for apt-get that records what
// it was given.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installation_debian.hpp"
#include "outils.hpp"

namespace taluvex::mise_a_jour {
namespace {

namespace fs = std::filesystem;
using essais::DossierTemporaire;
using Champs = std::map<std::string, std::string>;

// The tests climb from pure functions to the whole program. The control field reader and the
// binding check work on plain values; the InstallerLePaquet fixture then runs the privileged step
// in this process on packages it builds and signs, with a shell script in the place of apt-get;
// the last test starts the helper as a process of its own. The fixture's script leaves files
// behind that show whether it ran and what it received, which is how a refusal is told from an
// installation. Acting for another user needs root, so those tests skip themselves without it.
TEST(LireChampsDeControle, OneParagraphOfFieldsEachNamedOnce) {
  // A continuation line is joined to its field with a newline and loses its leading spaces, so "
  // fin" becomes "fin", while a line with a lone point keeps the point.
  EXPECT_EQ(lire_champs_de_controle("Package: taluvex-mac\nVersion: 0.4.0\nArchitecture: amd64\n"
                                    "Description: Taluvex\n une fenêtre\n .\n  fin\n"),
            (Champs{{"package", "taluvex-mac"},
                    {"version", "0.4.0"},
                    {"architecture", "amd64"},
                    {"description", "Taluvex\nune fenêtre\n.\nfin"}}));
  // Names are read without regard to case; values lose the spaces around them.
  EXPECT_EQ(lire_champs_de_controle("PACKAGE:x\npackage-type:\t deb \n\n"),
            (Champs{{"package", "x"}, {"package-type", "deb"}}));
  // Refused forms include an empty text, a field named twice even in another case, a second
  // paragraph, a continuation before any field, a line without a colon, and names that are empty,
  // hold a space or a byte above ASCII, or begin with # or -.
  for (const char* mal_forme :
       {"", "\n\n", "Package: a\nPackage: b\n", "Package: a\npackage: b\n", "Package: a\n\nPackage: b\n",
        " suite sans champ\n", "sans deux-points\n", ": sans nom\n", "Nom avec espace: x\n", "#Package: a\n",
        "-Package: a\n", "Pack\xC3\xA9: a\n"}) {
    EXPECT_EQ(lire_champs_de_controle(mal_forme), std::nullopt) << mal_forme;
  }
}

TEST(VerifierLiaison, NameProcessorAndVersionMustBeTheAnnouncedOnes) {
  // Fields that pass all three checks. Each case below changes or removes one of them, so the
  // reason given must come from that field.
  const Champs bon{{"package", "taluvex-mac"}, {"architecture", "amd64"}, {"version", "0.4.0"}};
  struct Cas {
    const char* champ;
    std::optional<std::string> valeur;  // absent: the field is left out
    std::string issue;
  };
  // Names and versions are compared exactly: a capital letter, an epoch (1:) or a Debian revision
  // (-1) is already a mismatch. For the processor, "all" is accepted besides the machine's own
  // name, but "any" is not. A missing field gives the same reason as a wrong one.
  for (const Cas& cas : std::initializer_list<Cas>{
           {"package", "taluvex-mac", "accepted"},
           {"architecture", "all", "accepted"},
           {"package", "autre-paquet", "the package is another program's"},
           {"package", "Taluvex-mac", "the package is another program's"},
           {"package", std::nullopt, "the package is another program's"},
           {"architecture", "arm64", "the package is for another processor"},
           {"architecture", "any", "the package is for another processor"},
           {"architecture", std::nullopt, "the package is for another processor"},
           {"version", "0.3.2", "the package is of another version than announced"},
           {"version", "1:0.4.0", "the package is of another version than announced"},
           {"version", "0.4.0-1", "the package is of another version than announced"},
           {"version", std::nullopt, "the package is of another version than announced"},
       }) {
    Champs champs = bon;
    if (cas.valeur) {
      champs[cas.champ] = *cas.valeur;
    } else {
      champs.erase(cas.champ);
    }
    const auto liee = verifier_liaison(champs, "taluvex-mac", "amd64", "0.4.0");
    EXPECT_EQ(liee ? "accepted" : liee.error().reason, cas.issue)
        << cas.champ << " " << cas.valeur.value_or("-");
  }
}

// The privileged step as root runs it, with a stand-in for apt-get and a folder of the test in
// place of /var/cache.
class InstallerLePaquet : public ::testing::Test {
 protected:
  // The package name the privileged step is told to expect. Paquet takes it as its default, so
  // construire({}) yields an acceptable package, and a test sets another name to be refused.
  static constexpr const char* nom = "taluvex-essai-liaison";

  struct Paquet {
    // The qualified name is needed because inside Paquet a plain nom would mean this member
    // itself.
    std::string nom = InstallerLePaquet::nom;
    std::string version = "0.4.0";
    std::string architecture = std::string(architecture_debian());
  };

  // A package built now by dpkg-deb; its path.
  fs::path construire(const Paquet& paquet) {
    // The counter gives each package its own tree and file, starting with racine1 and paquet1.deb.
    // The "a way back up" case below relies on those two names, so its test must build its good
    // package first.
    const fs::path racine = travail / ("racine" + std::to_string(++compteur));
    fs::create_directories(racine / "DEBIAN");
    fs::create_directories(racine / "usr/share" / paquet.nom);
    essais::ecrire_fichier(racine / "DEBIAN/control", "Package: " + paquet.nom +
                                                          "\nVersion: " + paquet.version +
                                                          "\nArchitecture: " + paquet.architecture +
                                                          "\nMaintainer: Essai <essai@taluvex.invalid>\n"
                                                          "Description: paquet des essais\n");
    essais::ecrire_fichier(racine / "usr/share" / paquet.nom / "marqueur", "installé\n");
    fs::path deb = travail / ("paquet" + std::to_string(compteur) + ".deb");
    // A failed build is recorded as a test failure here but the path is still returned, so later
    // failures in the same test may only follow from this one.
    EXPECT_EQ(essais::executer({"dpkg-deb", "--root-owner-group", "--build", racine.string(), deb.string()}),
              0);
    return deb;
  }

  // Signs with the fixture's key unless another is given, and returns the signature in base64 as
  // the step takes it. The comment's version field is what ties a signature to a version; tests
  // pass a comment without it, or with another version, to reach those cases.
  std::string signer(const fs::path& deb, const std::string& commentaire = "timestamp:1\tversion:0.4.0",
                     const essais::CleMinisign* signataire = nullptr) {
    return essais::base64((signataire ? *signataire : cle).signer(deb, commentaire));
  }

  // The stand-in for apt-get: records its arguments, the bytes and folder mode of the package it
  // was given; with `remplacer`, first overwrites the user's file, as a swap after the check
  // would.
  void faux_apt_get(int statut, const fs::path& remplacer = {}) {
    // The loop runs through the arguments and leaves the last one in dernier, which is where the
    // package path stands on the apt-get command line.
    std::string script =
        "#!/bin/sh\nfor a; do dernier=$a; done\necho \"$@\" > '" + (travail / "arguments").string() + "'\n";
    // The overwrite comes before the copy to recu. If the step had handed over the user's own
    // path, recu would hold the replacement and not the signed bytes.
    if (!remplacer.empty()) script += "printf remplace > '" + remplacer.string() + "'\n";
    script += "cp \"$dernier\" '" + (travail / "recu").string() + "'\n";
    script += "stat -c %a \"$(dirname \"$dernier\")\" > '" + (travail / "mode").string() + "'\n";
    script += "exit " + std::to_string(statut) + "\n";
    // The script is written to the same path each time, so a later call in a test replaces the
    // exit status and the swap set by an earlier one.
    essais::ecrire_fichier(privileges.apt_get, script);
    fs::permissions(privileges.apt_get, fs::perms::owner_all);
  }

  // Folds the two kinds of outcome into one string: a refusal gives its reason, while a started
  // installer gives "installer " and its exit status, zero or not. "installer 1" is therefore a
  // failed installation, not a refusal.
  std::string issue(const Result<int>& resultat) {
    if (!resultat) return resultat.error().reason;
    return "installer " + std::to_string(*resultat);
  }

  void SetUp() override {
    fs::create_directory(parent);
    privileges.cle_publique = cle.cle_publique();
    privileges.paquet_debian = nom;
    privileges.architecture = std::string(architecture_debian());
    privileges.version_installee = *semver::parse("0.3.3");
    privileges.dossier_parent = parent;
    privileges.apt_get = travail / "apt-get";
    privileges.dpkg_deb = "/usr/bin/dpkg-deb";
    faux_apt_get(0);
  }

  // This runs after each test of the fixture, so a test that puts something of its own into parent
  // must remove it before it ends.
  void TearDown() override {
    // Whatever happened, the private folder is gone.
    EXPECT_TRUE(fs::is_empty(parent));
  }

  // The order of these members matters, because they are initialised from top to bottom: cle is
  // made in the folder of cles, and parent is a path inside travail.
  DossierTemporaire travail;
  DossierTemporaire cles;
  essais::CleMinisign cle{cles.chemin()};
  fs::path parent = travail / "cache";
  Privileges privileges;
  int compteur = 0;
};

TEST_F(InstallerLePaquet, InstallsTheCheckedCopyFromAFolderOnlyItsOwnerEnters) {
  const fs::path deb = construire({});
  const std::string signe = essais::lire_fichier(deb);
  // A swap of the user's file once the copy is made reaches nothing.
  faux_apt_get(0, deb);
  // The signature is an argument, so it is made from the original file before the step runs and
  // the swap takes place.
  EXPECT_EQ(issue(installer_le_paquet(privileges, ::getuid(), deb.string(), "0.4.0", signer(deb))),
            "installer 0");
  // What the installer received equals the signed bytes although the user's file already reads
  // "remplace", so the path it was given leads to a separate copy.
  EXPECT_EQ(essais::lire_fichier(travail / "recu"), signe);
  EXPECT_EQ(essais::lire_fichier(deb), "remplace");
  // Mode 700 lets the owner alone enter the folder, so another user cannot replace the copy
  // between the check and the installation.
  EXPECT_EQ(essais::lire_fichier(travail / "mode"), "700\n");
  const std::string arguments = essais::lire_fichier(travail / "arguments");
  // The comparison stops at the folder's prefix because the rest of its name differs from run to
  // run.
  EXPECT_TRUE(arguments.starts_with(
      "install --yes -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold " +
      parent.string() + "/" + nom + "-update-"))
      << arguments;

  // A package for every processor must pass the whole step too, not just verifier_liaison.
  Paquet pour_tous;
  pour_tous.architecture = "all";
  const fs::path tous = construire(pour_tous);
  EXPECT_EQ(issue(installer_le_paquet(privileges, ::getuid(), tous.string(), "0.4.0", signer(tous))),
            "installer 0");
}

TEST_F(InstallerLePaquet, AFailedInstallationIsReportedAndCleanedUp) {
  const fs::path deb = construire({});
  // The exit status reaches the caller unchanged, and TearDown checks that the private folder is
  // removed on this path as well.
  faux_apt_get(1);
  EXPECT_EQ(issue(installer_le_paquet(privileges, ::getuid(), deb.string(), "0.4.0", signer(deb))),
            "installer 1");
}

TEST_F(InstallerLePaquet, EveryRefusalLeavesTheInstallerUnstarted) {
  const fs::path bon = construire({});
  // This signature belongs to bon alone. The path cases reuse it, so they would be accepted if the
  // path were followed: the link and the way back up both lead to bon.
  const std::string signature = signer(bon);
  Paquet autre_nom;
  autre_nom.nom = "taluvex-essai-autre";
  const fs::path d_un_autre = construire(autre_nom);
  Paquet autre_processeur;
  // Picks a processor that differs from the machine's, so the case holds on arm64 as well as on
  // amd64.
  autre_processeur.architecture = architecture_debian() == "arm64" ? "amd64" : "arm64";
  const fs::path d_ailleurs = construire(autre_processeur);
  Paquet ancien;
  ancien.version = "0.3.2";
  const fs::path vieux = construire(ancien);
  DossierTemporaire autres_cles;
  const essais::CleMinisign autre_cle(autres_cles.chemin());
  fs::create_symlink(bon, travail / "lien.deb");
  // Nothing ever writes to this pipe. A plain blocking open for reading would wait for a writer,
  // so a step that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((travail / "tube").c_str(), 0600), 0);

  struct Cas {
    std::string quoi;
    std::string chemin;
    std::string version;
    std::string signature;
    std::string raison;
  };
  // The reasons also fix the order of the checks. bon announced as 0.3.3 is called not newer
  // although its signature names 0.4.0, so the comparison with the installed version comes before
  // that of the signed one. The other package with the signature of bon is refused for the
  // signature and not for its name, so the control fields are judged after the signature.
  const std::vector<Cas> cas = {
      {"another package", d_un_autre, "0.4.0", signer(d_un_autre), "the package is another program's"},
      {"another processor", d_ailleurs, "0.4.0", signer(d_ailleurs), "the package is for another processor"},
      // An older package signed without a version field, announced as the newer one.
      {"rollback", vieux, "0.4.0", signer(vieux, "timestamp:1"),
       "the package is of another version than announced"},
      {"rollback told as such", vieux, "0.3.2", signer(vieux, "timestamp:1"),
       "the package is not newer than the installed version"},
      {"the same version again", bon, "0.3.3", signature,
       "the package is not newer than the installed version"},
      {"no version", bon, "", signature, "the package is not newer than the installed version"},
      {"signed for another version", bon, "0.4.0", signer(bon, "version:0.4.1"),
       "the package was signed for another version"},
      {"another key", bon, "0.4.0", signer(bon, "version:0.4.0", &autre_cle),
       "the package was signed with another key"},
      {"signature of another file", d_un_autre, "0.4.0", signature,
       "the signature does not match the package"},
      {"no signature", bon, "0.4.0", "", "the signature lacks a line"},
      // Every refusal of the path reads the same.
      {"a link", (travail / "lien.deb").string(), "0.4.0", signature, "the package cannot be opened"},
      {"a pipe", (travail / "tube").string(), "0.4.0", signature, "the package cannot be opened"},
      {"a folder", travail.chemin().string(), "0.4.0", signature, "the package cannot be opened"},
      {"a device", "/dev/zero", "0.4.0", signature, "the package cannot be opened"},
      {"a relative path", "paquet.deb", "0.4.0", signature, "the package cannot be opened"},
      {"a way back up", (travail / "racine1/../paquet1.deb").string(), "0.4.0", signature,
       "the package cannot be opened"},
      {"missing", (travail / "absent.deb").string(), "0.4.0", signature, "the package cannot be opened"},
  };
  for (const Cas& c : cas) {
    // Removes the trace of an earlier run, so that the file's absence below speaks for this case
    // alone.
    fs::remove(travail / "arguments");
    EXPECT_EQ(issue(installer_le_paquet(privileges, ::getuid(), c.chemin, c.version, c.signature)), c.raison)
        << c.quoi;
    EXPECT_FALSE(fs::exists(travail / "arguments")) << c.quoi;
    // Checked after each case and not just in TearDown, so a folder left behind is reported with
    // the case that left it.
    EXPECT_TRUE(fs::is_empty(parent)) << c.quoi;
  }

  // One byte less than the package's size, so a package a single byte over the limit is refused.
  // This comes last because it changes the settings the cases above depend on.
  privileges.taille_maximale = fs::file_size(bon) - 1;
  EXPECT_EQ(issue(installer_le_paquet(privileges, ::getuid(), bon.string(), "0.4.0", signature)),
            "the package is too large");
}

// Root acting for another user, as under pkexec: the package opens with that user's rights,
// through no link, and only as a regular file of theirs.
constexpr uid_t personne = 65534;

// A copy of `source` at `copie`, owned by `proprietaire`.
void copier_pour(const fs::path& source, const fs::path& copie, uid_t proprietaire) {
  // The copy is made by root and then given away; a group of -1 tells chown to leave the group as
  // it is. A failed assertion returns from this helper only and does not stop the calling test.
  fs::copy_file(source, copie);
  ASSERT_EQ(::chown(copie.c_str(), proprietaire, static_cast<gid_t>(-1)), 0);
}

TEST_F(InstallerLePaquet, OpensThePackageWithTheCallersRightsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  const fs::path bon = construire({});
  const std::string signature = signer(bon);
  // The other user must be able to pass through the test's folder; otherwise every path below it
  // would be refused for that reason and the cases would not differ.
  fs::permissions(travail.chemin(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(travail / "a-lui");
  copier_pour(bon, travail / "a-lui/paquet.deb", personne);
  fs::create_directory_symlink(travail / "a-lui", travail / "lien");
  fs::create_directory(travail / "ferme");
  // The package inside belongs to the user, but the folder is root's with mode 700. Root could
  // open the file, so a refusal shows that the user's rights were applied to the whole path.
  fs::permissions(travail / "ferme", fs::perms::owner_all);
  copier_pour(bon, travail / "ferme/paquet.deb", personne);
  ASSERT_EQ(::mkfifo((travail / "tube").c_str(), 0644), 0);
  ASSERT_EQ(::chown((travail / "tube").c_str(), personne, static_cast<gid_t>(-1)), 0);

  struct Cas {
    std::string quoi;
    fs::path chemin;
    std::string issue;
  };
  // One signature serves for the copies, as they have the same bytes as bon. The first case shows
  // that the setup can succeed; the others change the path, the owner or the kind of file and must
  // all give the same message.
  for (const Cas& c : std::initializer_list<Cas>{
           {"the user's own package", travail / "a-lui/paquet.deb", "installer 0"},
           {"through a linked folder", travail / "lien/paquet.deb", "the package cannot be opened"},
           {"in a folder the user cannot enter", travail / "ferme/paquet.deb",
            "the package cannot be opened"},
           {"root's package", bon, "the package cannot be opened"},
           {"the user's pipe", travail / "tube", "the package cannot be opened"},
           {"a file only root reads", "/etc/shadow", "the package cannot be opened"},
       }) {
    fs::remove(travail / "arguments");
    EXPECT_EQ(issue(installer_le_paquet(privileges, personne, c.chemin.string(), "0.4.0", signature)),
              c.issue)
        << c.quoi;
    // The installer ran exactly when the case expects an installation.
    EXPECT_EQ(fs::exists(travail / "arguments"), c.issue == "installer 0") << c.quoi;
    // The step takes on the user's identity to open the file. Root's user and group must be back
    // on return, after a refusal as after a success, or the next case would start without the
    // rights it needs.
    EXPECT_EQ(::geteuid(), 0U) << c.quoi;
    EXPECT_EQ(::getegid(), 0U) << c.quoi;
  }
}

TEST_F(InstallerLePaquet, RemovesTheFoldersOfEarlierRunsThatNobodyHolds) {
  // The prefix by which the step recognises its own folders. A folder without it, such as
  // autre-chose, must be left alone.
  const std::string debut = std::string(nom) + "-update-";
  // The abandoned folder holds a file and a subfolder, so removing it has to be recursive.
  fs::create_directories(parent / (debut + "abandon") / "sous-dossier");
  essais::ecrire_fichier(parent / (debut + "abandon") / "paquet.deb", "reste");
  fs::create_directory(parent / (debut + "tenu"));
  const int tenu = ::open((parent / (debut + "tenu")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The lock stands for another run still at work. flock locks belong to the open file, so this
  // one also conflicts with an attempt made through a second open in the same process.
  ASSERT_EQ(::flock(tenu, LOCK_EX | LOCK_NB), 0);
  fs::create_directory(parent / "autre-chose");

  const fs::path deb = construire({});
  EXPECT_EQ(issue(installer_le_paquet(privileges, ::getuid(), deb.string(), "0.4.0", signer(deb))),
            "installer 0");
  EXPECT_FALSE(fs::exists(parent / (debut + "abandon")));
  EXPECT_TRUE(fs::exists(parent / (debut + "tenu")));
  EXPECT_TRUE(fs::exists(parent / "autre-chose"));
  ::close(tenu);
  // The two survivors are removed by hand because TearDown requires an empty parent.
  fs::remove(parent / (debut + "tenu"));
  fs::remove(parent / "autre-chose");
}

// The program itself, run by hand as root with crafted arguments and PKEXEC_UID as pkexec sets
// it: one message for every refused path, nothing left in /var/cache, no hang on a pipe.
struct Sortie {
  // Stays -1 when the program could not be started or was ended by a signal, so neither can pass
  // for an exit status.
  int statut = -1;
  std::string erreurs;
};

// Runs the helper to its end with the given arguments and returns its exit status and what it
// wrote to standard error. The file erreurs is emptied for each run, so one path can serve for a
// whole table. There is no time limit: a helper that blocks on a pipe shows as a test that does
// not end.
Sortie lancer_l_assistant(const std::vector<std::string>& arguments, const std::string& pkexec_uid,
                          const fs::path& erreurs) {
  std::vector<std::string> commande{TALUVEX_UPDATE_HELPER};
  commande.insert(commande.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointeurs = essais::pointeurs_d_arguments(commande);
  // This is the helper's whole environment; nothing of the test's own is passed on, and PKEXEC_UID
  // is the only sign of the calling user. The strings must outlive the spawn, since variables
  // holds pointers into them.
  std::vector<std::string> environnement{"PATH=/usr/bin:/bin", "PKEXEC_UID=" + pkexec_uid};
  std::vector<char*> variables = essais::pointeurs_d_arguments(environnement);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, erreurs.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int erreur = posix_spawn(&pid, pointeurs[0], &actions, nullptr, pointeurs.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  Sortie sortie;
  // posix_spawn returns the error number itself. After a failed start there is no process to wait
  // for, so the default status of -1 is returned.
  if (erreur != 0) return sortie;
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0) {
  }
  sortie.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  sortie.erreurs = essais::lire_fichier(erreurs);
  return sortie;
}

// Whether a folder of the privileged step under /var/cache holds a file with these bytes.
// Other tests' runs of the step may come and go there meanwhile: only these bytes tell ours.
bool copie_de_root_de(const std::string& octets) {
  for (const auto& dossier : fs::directory_iterator("/var/cache")) {
    if (!dossier.path().filename().string().starts_with(TALUVEX_DEBIAN_PACKAGE_NAME "-update-")) continue;
    std::error_code ignore;
    // Another run may remove its folder between the listing and this open. With the error code the
    // loop is then simply empty, where the plain form would throw.
    for (const auto& fichier : fs::directory_iterator(dossier.path(), ignore)) {
      if (essais::lire_fichier(fichier.path()) == octets) return true;
    }
  }
  return false;
}

TEST(AssistantDeMiseAJour, RefusesEveryCraftedPathAlikeAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the privileged step runs as root";
  DossierTemporaire travail;
  // Others may pass through the test's folder but not write to it, so the user 65534 can reach the
  // files below.
  fs::permissions(travail.chemin(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(travail / "a-lui");
  essais::ecrire_fichier(travail / "a-lui/paquet.deb", "pas un vrai paquet");
  ASSERT_EQ(::chown((travail / "a-lui/paquet.deb").c_str(), personne, static_cast<gid_t>(-1)), 0);
  fs::create_directory_symlink(travail / "a-lui", travail / "lien");
  ASSERT_EQ(::mkfifo((travail / "tube").c_str(), 0644), 0);
  ASSERT_EQ(::chown((travail / "tube").c_str(), personne, static_cast<gid_t>(-1)), 0);
  // A folder closed to the user. A missing file inside must read like any other refusal, or the
  // message would tell the user what root can see there.
  fs::create_directory(travail / "a-root");
  fs::permissions(travail / "a-root", fs::perms::owner_all);
  // What a killed run left behind goes at the next start.
  const fs::path abandon = fs::path("/var/cache") / (TALUVEX_DEBIAN_PACKAGE_NAME "-update-essai00");
  fs::create_directory(abandon);
  const std::string refus = "taluvex-update-helper: the package cannot be opened\n";
  // Well above the installed version, so a case is not refused for its version before its path is
  // tried.
  const std::string nouvelle = "0.99.0";

  struct Cas {
    std::string quoi;
    std::string chemin;
    std::string uid;
    int statut;
    std::string erreurs;
  };
  // The first case marks how far a good path gets: past the opening, as far as the signature. The
  // cases with the shared message stop at the opening. In the last one PKEXEC_UID is a word and
  // not a number, and the helper ends with the same status but prints nothing.
  for (const Cas& c : std::initializer_list<Cas>{
           // Opened with the user's rights and checked: only the signature is missing.
           {"the user's own file", (travail / "a-lui/paquet.deb").string(), "65534", refus_de_l_assistant,
            "taluvex-update-helper: the signature lacks a line\n"},
           {"through a linked folder", (travail / "lien/paquet.deb").string(), "65534", refus_de_l_assistant,
            refus},
           {"a device", "/dev/zero", "65534", refus_de_l_assistant, refus},
           {"a file only root reads", "/etc/shadow", "65534", refus_de_l_assistant, refus},
           {"root's file that the user can read", "/etc/passwd", "65534", refus_de_l_assistant, refus},
           {"the user's pipe", (travail / "tube").string(), "65534", refus_de_l_assistant, refus},
           {"missing", (travail / "absent.deb").string(), "65534", refus_de_l_assistant, refus},
           {"missing where only root looks", (travail / "a-root/absent.deb").string(), "65534",
            refus_de_l_assistant, refus},
           {"relative", "paquet.deb", "65534", refus_de_l_assistant, refus},
           {"no user id", (travail / "a-lui/paquet.deb").string(), "personne", refus_de_l_assistant, ""},
       }) {
    // The signature is empty throughout, so even the user's own file cannot go on to a real
    // installation on the machine that runs the test.
    const Sortie sortie = lancer_l_assistant({c.chemin, nouvelle, ""}, c.uid, travail / "erreurs");
    EXPECT_EQ(sortie.statut, c.statut) << c.quoi;
    EXPECT_EQ(sortie.erreurs, c.erreurs) << c.quoi;
    // The abandoned folder is made once, so the first run has to remove it; the later rounds check
    // that it has not come back.
    EXPECT_FALSE(fs::exists(abandon)) << c.quoi;
  }
  // Looks for the contents and not for a folder, so that a copy of a file the user may not read
  // would be found under whatever name it was left.
  EXPECT_FALSE(copie_de_root_de(essais::lire_fichier("/etc/shadow")));
  EXPECT_FALSE(copie_de_root_de("pas un vrai paquet"));
}

}  // namespace
}  // namespace taluvex::mise_a_jour
