// The package after download: signed version, kind, private folder, archives and installer
// commands.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "archive/zip_archive.hpp"
#include "files/files.hpp"
#include "outils.hpp"
#include "paquet_de_mise_a_jour.hpp"
#include "process/detached.hpp"
#ifndef _WIN32
#include "installation_debian.hpp"
#endif

namespace taluvex::mise_a_jour {
namespace {

namespace fs = std::filesystem;
using essais::DossierTemporaire;

// The view copies nothing, so it is valid only while the text behind it lives. It carries the
// length, so zero bytes inside the text count as data.
std::span<const std::uint8_t> octets(std::string_view texte) {
  return {reinterpret_cast<const std::uint8_t*>(texte.data()), texte.size()};
}

// The archives made at test time by Python's zipfile, the POSIX modes and the detached helper
// are Linux's: on Windows the same archives are made at build time
// (desktop/tests/windows/update_libraries_test.cpp and the update scenario).
#ifndef _WIN32
std::size_t nombre_d_entrees(const fs::path& dossier) {
  // Counts direct children only, without going into subfolders; the iterator's constructor throws
  // if the folder does not exist.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dossier), fs::directory_iterator{}));
}

// Bytes written to `chemin` and open there for reading: the package as the download leaves it.
files::Descriptor ouvert(const fs::path& chemin, std::string_view contenu) {
  essais::ecrire_fichier(chemin, contenu);
  return files::Descriptor(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
}

// A ZIP archive made by Python's zipfile from a JSON list of entries, open for reading.
files::Descriptor zip(const DossierTemporaire& dossier, const std::string& entrees) {
  essais::ecrire_fichier(dossier / "entrees.json", entrees);
  const fs::path archive = dossier / "archive.zip";
  // EXPECT_EQ below records a failure without leaving the function, so open is reached even when
  // the script failed. Removing the previous archive first keeps an earlier call's file from being
  // opened in its place.
  fs::remove(archive);
  EXPECT_EQ(essais::executer({"/usr/bin/python3", std::string(TALUVEX_UPDATES_TEST_DIR) + "/fabriquer_zip.py",
                              archive.string(), (dossier / "entrees.json").string()}),
            0);
  return files::Descriptor(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
}
#endif

TEST(VersionSigneeAcceptee, FirstVersionFieldMustNameTheAnnouncedVersion) {
  struct Cas {
    const char* commentaire;
    const char* annoncee;
    bool acceptee;
  };
  // The rows fix these rules: fields are separated by tabs, so "file:x version:9.9.9" holds no
  // version field; the field name is case-sensitive; a comment without the field is accepted,
  // while an empty one is refused. When the field repeats, the first decides. "vv0.4.0" matches
  // "v0.4.0", as one leading v is dropped from the signed text, and what follows "+" or "-" takes
  // part in the comparison.
  for (const Cas& cas : std::initializer_list<Cas>{
           {"version:0.4.1", "0.4.0", false},
           {"version:v0.4.0", "0.4.0", true},
           {"version:vv0.4.0", "v0.4.0", true},
           {"timestamp:1700000000\tfile:taluvex.deb\thashed", "0.4.0", true},
           {"", "0.4.0", true},
           {"timestamp:1\tversion:0.4.0\tversion:0.9.9", "0.4.0", true},
           {"timestamp:1\tversion:0.9.9\tversion:0.4.0", "0.4.0", false},
           {"version:0.4.0+1", "0.4.0", false},
           {"version:0.4.0-rc.1", "0.4.0", false},
           {"version:0.4.0+01", "0.4.0+1", false},
           {"version:release-4", "release-4", true},
           {"version:release-4", "0.4.0", false},
           {"version:", "0.4.0", false},
           {"Version:9.9.9", "0.4.0", true},
           {"file:x version:9.9.9", "0.4.0", true},
       }) {
    EXPECT_EQ(version_signee_acceptee(cas.commentaire, cas.annoncee), cas.acceptee) << cas.commentaire;
  }
}

TEST(ReconnaitrePaquet, RecognisesTheKindByItsFirstBytes) {
  using namespace std::string_literals;
  struct Cas {
    std::string debut;
    std::optional<TypeDePaquet> type;
  };
  // The s suffix keeps embedded zeros: "MZ\x90\x00"s has four bytes, where a plain C string would
  // end after three. Truncated signatures must give no kind, such as seven of the eight MSI bytes,
  // and an ar archive is a Debian package only if its first member is debian-binary. The ELF
  // literal is in two pieces because \x7F followed by E would be read as one longer hexadecimal
  // escape.
  const std::vector<Cas> cas = {
      {"PK\x03\x04rest"s, TypeDePaquet::archive_zip},
      {"PK\x05\x06"s, TypeDePaquet::archive_zip},
      {"PK\x07\x08"s, TypeDePaquet::archive_zip},
      {"PK00PK\x03\x04"s, TypeDePaquet::archive_zip},
      {"PK\x01\x02"s, std::nullopt},
      {"PK\x03"s, std::nullopt},
      {"PK"s, std::nullopt},
      {"MZ"s, TypeDePaquet::installateur_nsis},
      {"MZ\x90\x00"s, TypeDePaquet::installateur_nsis},
      {"M"s, std::nullopt},
      {""s, std::nullopt},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, TypeDePaquet::paquet_msi},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"s, std::nullopt},
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"s,
       TypeDePaquet::paquet_debian},
      {"!<arch>\ncontrol.tar.gz"s, std::nullopt},
      {"mz"s, std::nullopt},
      {"\x7F"
       "ELF"s,
       std::nullopt},
  };
  for (const auto& [debut, type] : cas) EXPECT_EQ(reconnaitre_paquet(octets(debut)), type) << debut;
}

TEST(DossierDeMiseAJour, AFreshPrivateFolderNamedForTheProductAndVersion) {
  DossierTemporaire temporaire;
  // The same parent, product and version are given twice on purpose: only the random ending can
  // make the two folders differ.
  const auto premier = creer_dossier_de_mise_a_jour(temporaire.chemin(), "Taluvex", "0.4.0");
  const auto second = creer_dossier_de_mise_a_jour(temporaire.chemin(), "Taluvex", "0.4.0");
  ASSERT_TRUE(premier) << premier.error().reason;
  ASSERT_TRUE(second) << second.error().reason;
  EXPECT_NE(*premier, *second);
  const std::string nom = premier->filename().string();
  EXPECT_TRUE(nom.starts_with("Taluvex-0.4.0-updater-")) << nom;
  // The fixed part has 22 characters and the random ending 6, so the whole name has 28.
  EXPECT_EQ(nom.size(), std::string("Taluvex-0.4.0-updater-").size() + 6);
  EXPECT_EQ(premier->parent_path(), temporaire.chemin());
#ifndef _WIN32
  struct stat etat {};
  ASSERT_EQ(::stat(premier->c_str(), &etat), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions alone to
  // compare.
  EXPECT_EQ(etat.st_mode & 0777, 0700u);
#endif
  // A missing parent is an error; it is not created on the way.
  EXPECT_FALSE(creer_dossier_de_mise_a_jour(temporaire / "absent", "Taluvex", "0.4.0"));
}

#ifndef _WIN32
TEST(ExtraireLArchive, ExtractsFromTheOpenFileIntoAPrivateFolderAndGivesItsInstaller) {
  // Two folders are kept apart: this one holds the JSON lists and archives, the other receives
  // only what the extraction creates, so that its entries can be counted at the end.
  DossierTemporaire travail;
  DossierTemporaire temporaire;
  const auto extraire = [&](const std::string& entrees) {
    // The descriptor is a named local so that it outlives the extraction, which is given only its
    // number.
    const files::Descriptor archive = zip(travail, entrees);
    return extraire_l_archive(archive.get(), "Taluvex", "0.4.0", temporaire.chemin());
  };
  // The installer is the second entry here, so the search has to pass over a file that is not one.
  const auto exe = extraire(R"([{"name":"notes.txt","data":"n"},{"name":"setup.exe","data":"MZ"}])");
  ASSERT_TRUE(exe) << exe.error().reason;
  EXPECT_EQ(exe->installateur.filename(), "setup.exe");
  EXPECT_EQ(exe->type, TypeDePaquet::installateur_nsis);
  EXPECT_EQ(essais::lire_fichier(exe->installateur), "MZ");
  EXPECT_EQ(exe->dossier.parent_path(), temporaire.chemin());
  EXPECT_TRUE(exe->dossier.filename().string().starts_with("Taluvex-0.4.0-updater-"));
  struct stat etat {};
  ASSERT_EQ(::stat(exe->installateur.c_str(), &etat), 0);
  EXPECT_EQ(etat.st_mode & 0777, 0600u);

  // The data "m" is not an MSI signature, so the kind found here comes from the entry's extension
  // and not from its first bytes.
  const auto msi = extraire(R"([{"name":"dossier/","data":""},{"name":"taluvex.msi","data":"m"}])");
  ASSERT_TRUE(msi) << msi.error().reason;
  EXPECT_EQ(msi->type, TypeDePaquet::paquet_msi);
  EXPECT_NE(msi->dossier, exe->dossier);

  // The bytes extracted are those of the descriptor, whatever the path names by then.
  {
    const files::Descriptor archive = zip(travail, R"([{"name":"setup.exe","data":"MZ ouvert"}])");
    // The old file must be unlinked before the name is written again. ecrire_fichier truncates an
    // existing file in place, which would change the very bytes the open descriptor reads; after
    // the removal it creates another file and the descriptor keeps the first.
    fs::remove(travail / "archive.zip");
    essais::ecrire_fichier(travail / "archive.zip", "remplace");
    const auto ouverte = extraire_l_archive(archive.get(), "Taluvex", "0.4.0", temporaire.chemin());
    ASSERT_TRUE(ouverte) << ouverte.error().reason;
    EXPECT_EQ(essais::lire_fichier(ouverte->installateur), "MZ ouvert");
  }

  // The successful extractions above left their folders here. Emptying the parent makes the final
  // count of zero speak for the failed attempts alone.
  fs::remove_all(temporaire.chemin());
  fs::create_directory(temporaire.chemin());
  // The extension is compared with its case, and an installer inside a subfolder does not count;
  // an archive with no entries fails the same way.
  for (const char* sans_installateur :
       {R"([{"name":"setup.EXE","data":"MZ"}])", R"([{"name":"setup.Msi","data":"m"}])",
        R"([{"name":"sous/setup.exe","data":"MZ"}])", R"([])"}) {
    EXPECT_FALSE(extraire(sans_installateur)) << sans_installateur;
  }
  // These bytes begin like a ZIP archive, so recognising the first four is not enough: the failure
  // has to come from reading the archive itself.
  const files::Descriptor pas_une_archive = ouvert(travail / "pas-une-archive", "PK\x03\x04 tronquee");
  EXPECT_FALSE(extraire_l_archive(pas_une_archive.get(), "Taluvex", "0.4.0", temporaire.chemin()));
  EXPECT_EQ(nombre_d_entrees(temporaire.chemin()), 0u);
}

TEST(ZipArchive, HostileEntriesAreRefusedAndNothingStays) {
  DossierTemporaire travail;
  const std::vector<std::string> hostiles = {
      R"([{"name":"../evasion.exe","data":"MZ"}])",
      R"([{"name":"a/../../evasion.exe","data":"MZ"}])",
      R"([{"name":"a/..","data":"MZ"}])",
      R"([{"name":"/tmp/absolu.exe","data":"MZ"}])",
      R"([{"name":"C:/Windows/evasion.exe","data":"MZ"}])",
      R"([{"name":"C:evasion.exe","data":"MZ"}])",
      R"([{"name":"..\\evasion.exe","data":"MZ"}])",
      R"([{"name":"a\\..\\..\\evasion.exe","data":"MZ"}])",
      R"([{"name":"setup.exe:flux","data":"MZ"}])",
      R"([{"name":"./setup.exe","data":"MZ"}])",
      R"([{"name":"a//setup.exe","data":"MZ"}])",
      R"([{"name":"lien","data":"/etc/passwd","symlink":true},{"name":"setup.exe","data":"MZ"}])",
      R"([{"name":"setup.exe","data":"MZ"},{"name":"setup.exe","data":"MZ"}])",
      R"([{"name":"gros.bin","size":5000},{"name":"setup.exe","data":"MZ"}])",
      R"([{"name":"a.bin","size":900},{"name":"b.bin","size":900}])",
  };
  // Each oversize case goes past a different bound: 5000 bytes is above both byte limits, two
  // files of 900 bytes are each below 1500 but make 1800 together, and the list of 11 entries
  // built further down is one above 10.
  const archive::Limits limites{4096, 1500, 10};
  for (const std::string& entrees : hostiles) {
    const files::Descriptor archive = zip(travail, entrees);
    DossierTemporaire parent;
    const fs::path destination = parent / "extrait";
    fs::create_directory(destination);
    EXPECT_FALSE(archive::extract_zip(archive.get(), destination, limites)) << entrees;
    // A failed extraction removes the destination folder itself, even though the caller created
    // it, along with any entry written before the refused one.
    EXPECT_FALSE(fs::exists(destination)) << entrees;
    // From parent/extrait, "../evasion.exe" would land in parent, and so would
    // "a/../../evasion.exe". This count catches both, and the next check looks one level higher.
    EXPECT_EQ(nombre_d_entrees(parent.chemin()), 0u) << entrees;
    EXPECT_FALSE(fs::exists(parent.chemin().parent_path() / "evasion.exe")) << entrees;
  }

  // Builds entries f0 to f10 with a name and no data, so their number is the only thing that can
  // be refused.
  const std::string beaucoup = [] {
    std::string entrees = "[";
    for (int i = 0; i < 11; ++i)
      entrees += (i ? "," : "") + std::string(R"({"name":"f)") + std::to_string(i) + R"("})";
    return entrees + "]";
  }();
  DossierTemporaire parent;
  fs::create_directory(parent / "extrait");
  // The temporary descriptor lives until the end of the full expression, so the number given by
  // get() stays valid during the whole call.
  EXPECT_FALSE(archive::extract_zip(zip(travail, beaucoup).get(), parent / "extrait", limites));

  for (const std::string& pas_une_archive : {std::string("PK\x03\x04 tronquee"), std::string("PK\x05\x06")}) {
    // Made again on each round, because the failed extraction before it removed the folder.
    fs::create_directory(parent / "extrait");
    EXPECT_FALSE(archive::extract_zip(ouvert(travail / "pas-une-archive", pas_une_archive).get(),
                                      parent / "extrait", limites));
    EXPECT_FALSE(fs::exists(parent / "extrait"));
  }
}

TEST(ZipArchive, ExtractsNestedFolders) {
  DossierTemporaire travail;
  DossierTemporaire parent;
  // No entry declares the folder a/b, so it has to be created for c.txt. The call leaves the
  // limits to their default and extracts into a folder that already exists.
  const auto extraite = archive::extract_zip(
      zip(travail,
          R"([{"name":"a/","data":""},{"name":"a/b/c.txt","data":"c"},{"name":"d.exe","data":"MZ"}])")
          .get(),
      parent.chemin());
  ASSERT_TRUE(extraite) << extraite.error().reason;
  EXPECT_EQ(essais::lire_fichier(parent / "a/b/c.txt"), "c");
  EXPECT_EQ(essais::lire_fichier(parent / "d.exe"), "MZ");
}

#endif

TEST(ZipArchive, TellsSafeEntryNamesFromDangerousOnes) {
  // Neighbours of refused names: ".." is dangerous only as a whole component, so "c..d" passes; a
  // device name needs exactly one digit after com or lpt, so "com10" and "lpt" pass; "nul-part"
  // and "auxiliaire" merely begin like one.
  for (const char* sur : {"a", "a/b", "setup.exe", "a.b/c..d", "a b/c", "console.txt", "com10", "lpt",
                          "nul-part", "auxiliaire/setup.exe", ".profil", "\xC3\xA9t\xC3\xA9.exe"}) {
    EXPECT_TRUE(archive::is_safe_entry_name(sur)) << sur;
  }
  // "a/" is refused here although the extraction tests accept an entry of that name as a folder:
  // the final slash of a folder entry is not something this function allows.
  for (const char* dangereux : {"", "/a", "..", "../a", "a/../b", "a/..", ".", "./a", "a\\b", "C:a", "c:/a",
                                "a//b", "a/", "\\\\serveur\\partage"}) {
    EXPECT_FALSE(archive::is_safe_entry_name(dangereux)) << dangereux;
  }
  // What Windows would write under another name or not as a file: a final dot or space is
  // dropped ("..." would be the folder itself), device names whatever their extension, and the
  // characters a Windows name cannot hold.
  for (const char* windows :
       {"...",      "setup.exe.", "setup.exe ", "a./b",     "con",    "CON.txt", "a/nul",
        "Aux .log", "prn.exe",    "com1",       "LPT9.msi", "conin$", "a?b",     "a*b",
        "a<b",      "a>b",        "a|b",        "a\"b",     "a\x01b", "a\tb"}) {
    // The rules hold for each component and not only the last, as "a./b" and "a/nul" show. A space
    // before the extension does not hide a device name either: "Aux .log" is refused.
    EXPECT_FALSE(archive::is_safe_entry_name(windows)) << windows;
  }
}

TEST(LigneDeCommande, BuildsTheNsisParameters) {
  struct Cas {
    std::vector<std::string> arguments;
    const char* attendu;
  };
  for (const Cas& cas : std::initializer_list<Cas>{
           {{}, "/P /UPDATE /R /ARGS"},
           {{"taluvex://x"}, "/P /UPDATE /R /ARGS \"taluvex://x\""},
           {{"simple"}, "/P /UPDATE /R /ARGS simple"},
           {{""}, "/P /UPDATE /R /ARGS \"\""},
           {{"a b", "c\td"}, "/P /UPDATE /R /ARGS \"a b\" \"c\td\""},
           {{"a\"b"}, "/P /UPDATE /R /ARGS a\\\"b"},
           {{"a b\"c"}, "/P /UPDATE /R /ARGS \"a b\\\"c\""},
           {{"a\\\"b"}, "/P /UPDATE /R /ARGS a\\\\\\\"b"},
           {{"C:\\dossier\\"}, "/P /UPDATE /R /ARGS C:\\dossier\\"},
           {{"C:\\mon dossier\\"}, "/P /UPDATE /R /ARGS \"C:\\mon dossier\\\\\""},
           {{"a\\\\b"}, "/P /UPDATE /R /ARGS a\\\\b"},
           {{"\\\\\""}, "/P /UPDATE /R /ARGS \\\\\\\\\\\""},
       }) {
    EXPECT_EQ(parametres_nsis(ModeInstallateur::passif, true, cas.arguments, {}), cas.attendu);
  }
  EXPECT_EQ(parametres_nsis(ModeInstallateur::silencieux, true, {}, {}), "/S /UPDATE /R /ARGS");
  // The basic interface has no mode switch and loses /R even though a restart is asked for, but
  // the application's arguments are still passed.
  EXPECT_EQ(parametres_nsis(ModeInstallateur::interface_de_base, true, {"x"}, {}), "/UPDATE /ARGS x");
  // Without a restart, /R and /ARGS both go, and the application's arguments with them. Extra
  // options are put last, where NSIS requires /D= to be.
  EXPECT_EQ(parametres_nsis(ModeInstallateur::passif, false, {"x"}, {"/D=C:\\T"}), "/P /UPDATE /D=C:\\T");
  EXPECT_EQ(parametres_nsis(ModeInstallateur::passif, true, {"x"}, {"/NCRC"}), "/P /UPDATE /R /ARGS x /NCRC");
}

TEST(LigneDeCommande, BuildsTheWindowsInstallerParameters) {
  EXPECT_EQ(programme_msiexec("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  // Without a known Windows folder the bare program name is given, which leaves finding it to the
  // system's search.
  EXPECT_EQ(programme_msiexec(std::nullopt), "msiexec.exe");

  const char* chemin = "C:\\Temp\\Taluvex-0.4.0-updater-a1B2c3\\Taluvex-0.4.0-installer.msi";
  // The part that stays the same in every row below; only the text of LAUNCHAPPARGS changes with
  // the arguments.
  const std::string debut = std::string("/i \"") + chemin + "\" /passive /promptrestart AUTOLAUNCHAPP=True ";
  struct Cas {
    std::vector<std::string> arguments;
    const char* launchappargs;
  };
  // Quoting happens twice. Each argument is first quoted if needed, with its inner quotes doubled;
  // then every quote is doubled again because the whole list sits inside the quoted property
  // value. For an empty argument, two quotes become four, and the property's own two make six. An
  // argument starting with a dash keeps its name bare and has only the value after "=" quoted,
  // whereas "nom=a b" is quoted whole.
  for (const Cas& cas : std::initializer_list<Cas>{
           {{}, "LAUNCHAPPARGS=\"\""},
           {{"taluvex://x"}, "LAUNCHAPPARGS=\"taluvex://x\""},
           {{"-x"}, "LAUNCHAPPARGS=\"-x\""},
           {{""}, "LAUNCHAPPARGS=\"\"\"\"\"\""},
           {{"a b"}, "LAUNCHAPPARGS=\"\"\"a b\"\"\""},
           {{"--nom=a b"}, "LAUNCHAPPARGS=\"--nom=\"\"a b\"\"\""},
           {{"nom=a b"}, "LAUNCHAPPARGS=\"\"\"nom=a b\"\"\""},
           {{"dire \"oui\""}, "LAUNCHAPPARGS=\"\"\"dire \"\"\"\"oui\"\"\"\"\"\"\""},
           {{"-k=\"v\""}, "LAUNCHAPPARGS=\"-k=\"\"\"\"\"\"v\"\"\"\"\"\"\""},
           {{"a", "b c"}, "LAUNCHAPPARGS=\"a \"\"b c\"\"\""},
       }) {
    EXPECT_EQ(parametres_msi(chemin, ModeInstallateur::passif, true, cas.arguments, {}),
              debut + cas.launchappargs);
  }
  // Without a restart both launch properties are left out, so the argument "x" appears nowhere.
  EXPECT_EQ(parametres_msi("p.msi", ModeInstallateur::silencieux, false, {"x"}, {}),
            "/i \"p.msi\" /quiet /promptrestart");
  // The extra options come before the launch properties here, whereas the NSIS parameters have
  // them at the end.
  EXPECT_EQ(parametres_msi("p.msi", ModeInstallateur::interface_de_base, true, {}, {"REBOOT=R"}),
            "/i \"p.msi\" /qb+ /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

// The Debian hand-off's privileged step and detached helper are Linux's.
#ifndef _WIN32
TEST(LigneDeCommande, StartsThePrivilegedStepThroughPkexecUnlessRoot) {
  const std::string signature = "dW50cnVzdGVk";
  EXPECT_EQ(
      commande_de_l_assistant("/usr/lib/t/helper", false, "/usr/bin/pkexec", "/tmp/d/T.deb", "0.4.0",
                              signature),
      (std::vector<std::string>{"/usr/bin/pkexec", "/usr/lib/t/helper", "/tmp/d/T.deb", "0.4.0", signature}));
  // The pkexec path is given here as well but is not used when already root; the order of the
  // other arguments stays the same, so the helper reads one layout in both cases.
  EXPECT_EQ(commande_de_l_assistant("/usr/lib/t/helper", true, "/usr/bin/pkexec", "/tmp/d/T.deb", "0.4.0",
                                    signature),
            (std::vector<std::string>{"/usr/lib/t/helper", "/tmp/d/T.deb", "0.4.0", signature}));
}

// pkexec runs the privileged step as root: it is taken only from lib/<package>/ beside the
// program's bin/, and only where nobody but root can change it or a folder above it. The tree is
// made under the test's working folder (the build's), as /tmp is writable by all.
TEST(CheminDeLAssistant, OnlyInTheLayoutAndOnlyWhereNobodyButRootCanChangeIt) {
  // mkdtemp replaces the final X characters inside this string, so it holds the real folder name
  // only after the call.
  std::string modele = (fs::current_path() / "chemin-de-l-assistant-XXXXXX").string();
  ASSERT_NE(::mkdtemp(modele.data()), nullptr);
  const fs::path racine = modele;
  fs::create_directories(racine / "usr/bin");
  fs::create_directories(racine / "usr/lib/taluvex-mac");
  const fs::path executable = racine / "usr/bin/taluvex-mac";
  const fs::path assistant = racine / "usr/lib/taluvex-mac/helper";
  // The mode is set explicitly, since a newly written file has no execute permission.
  const auto ecrire_executable = [](const fs::path& chemin) {
    essais::ecrire_fichier(chemin, "");
    fs::permissions(chemin, fs::perms::owner_all);
  };
  EXPECT_EQ(chemin_de_l_assistant(executable, "taluvex-mac", "helper"), std::nullopt);
  // Beside the program is no place of the layout.
  ecrire_executable(racine / "usr/bin/helper");
  EXPECT_EQ(chemin_de_l_assistant(executable, "taluvex-mac", "helper"), std::nullopt);
  ecrire_executable(assistant);
  // Only root can create files owned by root and give them away with chown, so the accepted case
  // and its variations can run only under that account.
  if (::geteuid() == 0) {
    EXPECT_EQ(chemin_de_l_assistant(executable, "taluvex-mac", "helper"), fs::canonical(assistant));
    // Each change is undone before the next one, so that every refusal has a single cause: first
    // the file writable by others, then a folder above it writable by its group.
    fs::permissions(assistant, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(chemin_de_l_assistant(executable, "taluvex-mac", "helper"), std::nullopt);
    fs::permissions(assistant, fs::perms::others_write, fs::perm_options::remove);
    fs::permissions(racine / "usr/lib", fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(chemin_de_l_assistant(executable, "taluvex-mac", "helper"), std::nullopt);
    fs::permissions(racine / "usr/lib", fs::perms::group_write, fs::perm_options::remove);
    // Permissions are right again and only the owner differs; a group of -1 tells chown to leave
    // the group alone. It comes last, so it needs no undoing.
    ASSERT_EQ(::chown(assistant.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(chemin_de_l_assistant(executable, "taluvex-mac", "helper"), std::nullopt);
  } else {
    // Not root's: refused.
    EXPECT_EQ(chemin_de_l_assistant(executable, "taluvex-mac", "helper"), std::nullopt);
  }
  // This tree has no DossierTemporaire to remove it, so the removal is done by hand.
  fs::remove_all(racine);
}

// Polls up to 200 times at 50 ms, about ten seconds. The helper is detached, so the test cannot
// wait for it as for a child and can only look for the files it leaves.
bool attendre(const fs::path& fichier) {
  for (int i = 0; i < 200 && !fs::exists(fichier); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(fichier);
}

// A process of its own plays the application: it starts the helper, then lives until told.
pid_t application_qui_demarre(const process::Sequence& sequence, int attente, int& fin_demandee) {
  // The pipe is the signal to end: the child blocks reading it, and its read returns 0 once the
  // last write end is closed.
  int tube[2];
  EXPECT_EQ(::pipe(tube), 0);
  const pid_t pid = ::fork();
  // The child has to close its copy of the write end first, or it would hold the pipe open itself
  // and never see its end. It leaves through _exit so that the test framework's exit handlers do
  // not run a second time.
  if (pid == 0) {
    ::close(tube[1]);
    // Status 1 tells the parent, through waitpid, that the helper could not be started.
    if (!process::start_detached_sequence(sequence, attente)) ::_exit(1);
    char octet;
    // Only an interrupted or failed read is repeated; the end of the pipe gives 0 and leaves the
    // loop.
    while (::read(tube[0], &octet, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(tube[0]);
  // The caller now owns the write end: it must close it to end the child, and then wait for the
  // child.
  fin_demandee = tube[1];
  return pid;
}

// The same, ended at once: the helper goes on by itself.
bool sequence_apres_la_fin(const process::Sequence& sequence) {
  int fin = -1;
  const pid_t application = application_qui_demarre(sequence, 10, fin);
  ::close(fin);
  int statut = 0;
  ::waitpid(application, &statut, 0);
  // True means only that the helper was started and the application ended normally. Whether the
  // commands ran has to be checked separately, through attendre.
  return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

TEST(DetachedProcess, SecondCommandRunsWhateverBecameOfTheFirst) {
  DossierTemporaire dossier;
  // Full paths are looked up because the sequence refuses a bare program name, as the last two
  // checks of this test show.
  const std::string touch = process::find_system_program("touch").value().string();
  const std::string sh = process::find_system_program("sh").value().string();
  // Arguments reach the programs as they are: no shell reads them.
  const std::string etrange = (dossier / "a b;$(echo x)'\"").string();
  ASSERT_TRUE(sequence_apres_la_fin({{touch, etrange}, {}, {touch, (dossier / "relance").string()}, ""}));
  EXPECT_TRUE(attendre(dossier / "relance"));
  // No wait is needed here: the second command's file already exists, and the first command ran
  // before it.
  EXPECT_TRUE(fs::exists(etrange));

  // A failed installation (dismissed prompt, locked database, failing script) or a program
  // that cannot start at all: the application starts again all the same, told the first
  // program's status, and the files named for removal are gone by then.
  const struct {
    std::vector<std::string> premier;
    // 127 stands for a program that could not start and -1 for one ended by a signal, which keeps
    // the latter distinct from a real exit status of 255.
    std::string statut;
  } cas[] = {{{sh, "-c", "touch \"$0\"; exit 3", (dossier / "echec").string()}, "--issue=3"},
             {{(dossier / "absent").string()}, "--issue=127"},
             {{sh, "-c", "kill -9 $$"}, "--issue=-1"},
             {{sh, "-c", "exit 255"}, "--issue=255"},
             {{sh, "-c", "exit 0"}, "--issue=0"}};
  for (const auto& [premier, statut] : cas) {
    // Made anew for each row, since the previous row's sequence removed it.
    fs::create_directory(dossier / "prive");
    essais::ecrire_fichier(dossier / "prive/paquet.deb", "x");
    // Without this, attendre would be satisfied at once by the file of the previous row.
    fs::remove(dossier / "relance");
    // After the script, sh takes the next words as $0 and $1, and the status text added by the
    // helper becomes $2. The script writes that text only if the private folder is already gone;
    // otherwise no file appears and the wait runs out. The package is listed before its folder, so
    // the folder is empty when its turn comes.
    ASSERT_TRUE(
        sequence_apres_la_fin({premier,
                               {(dossier / "prive/paquet.deb").string(), (dossier / "prive").string()},
                               {sh, "-c", "test -e \"$0\" || printf %s \"$2\" > \"$1\"",
                                (dossier / "prive").string(), (dossier / "relance").string()},
                               "--issue="}));
    EXPECT_TRUE(attendre(dossier / "relance")) << premier.front();
    EXPECT_EQ(essais::lire_fichier(dossier / "relance"), statut) << premier.front();
    EXPECT_FALSE(fs::exists(dossier / "prive")) << premier.front();
  }
  // Shows that the first row's program really did its work before returning 3.
  EXPECT_TRUE(fs::exists(dossier / "echec"));

  // The bare name is refused in the first command here and in the second command on the next line,
  // so either place is enough to stop the start.
  EXPECT_FALSE(process::start_detached_sequence({{"touch", "x"}, {}, {}, ""}, 0));
  EXPECT_FALSE(process::start_detached_sequence({{touch, "x"}, {}, {"touch"}, ""}, 0));
}

TEST(DetachedProcess, WaitsForTheApplicationToEnd) {
  DossierTemporaire dossier;
  const std::string touch = process::find_system_program("touch").value().string();
  int fin = -1;
  const pid_t application = application_qui_demarre(
      {{touch, (dossier / "installe").string()}, {}, {touch, (dossier / "relance").string()}, ""}, 30, fin);
  // Time enough for a helper that did not wait to have created the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(fs::exists(dossier / "installe")) << "installed while the application ran";
  ::close(fin);
  int statut = 0;
  ::waitpid(application, &statut, 0);
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
  EXPECT_TRUE(attendre(dossier / "installe"));
  EXPECT_TRUE(attendre(dossier / "relance"));

  // An application that does not end in time is left alone: nothing installed, no second one.
  const pid_t obstinee = application_qui_demarre(
      {{touch, (dossier / "jamais").string()}, {}, {touch, (dossier / "jamais").string()}, ""}, 1, fin);
  // The application outlives the allowed wait of 1, so the helper should have given up before the
  // pipe is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::close(fin);
  ::waitpid(obstinee, &statut, 0);
  // With the application now ended, a helper that was still waiting would go on and create the
  // file during this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(dossier / "jamais"));
}

TEST(DetachedProcess, InheritsNoDescriptorWhileItWaits) {
  // Without O_CLOEXEC, as a library of the application might open one.
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  DossierTemporaire dossier;
  const std::string touch = process::find_system_program("touch").value().string();
  // This process lives on, so the helper is still waiting while the pipe is looked at.
  ASSERT_TRUE(process::start_detached_sequence({{touch, (dossier / "x").string()}, {}, {}, ""}, 5));
  ::close(tube[1]);
  // Once this process has closed its own copy, only the helper could still hold the write end.
  // poll reports the closing even though POLLIN alone is asked for, and its 2000 ms run out before
  // the helper's wait of 5, so a leaked descriptor shows as a timeout.
  pollfd attente{tube[0], POLLIN, 0};
  ASSERT_EQ(::poll(&attente, 1, 2000), 1) << "the helper holds the write end";
  char octet;
  // A result of 0 is the end of the pipe, which tells a closed write end apart from data having
  // arrived.
  EXPECT_EQ(::read(tube[0], &octet, 1), 0);
  ::close(tube[0]);
}

#endif

TEST(DetachedProcess, FindsItsOwnExecutable) {
  const auto executable = process::own_executable();
  // Stops the test here if no path was found, as the checks below dereference it.
  ASSERT_TRUE(executable);
#ifdef _WIN32
  EXPECT_EQ(executable->filename(), "mise_a_jour_tests_windows.exe");
#else
  // The expected name is that of the built test program, so renaming the build target means
  // changing it here too.
  EXPECT_EQ(executable->filename(), "mise_a_jour_tests");
#endif
}

}  // namespace
}  // namespace taluvex::mise_a_jour
