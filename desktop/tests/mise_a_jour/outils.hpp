// Shared fixtures of the update tests: temporary folders, programs run without a shell,
// real minisign keys and signatures, and a local HTTPS server.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "minisign/minisign.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace taluvex::essais {

namespace fs = std::filesystem;

inline std::string lire_fichier(const fs::path& chemin) {
  std::ifstream fichier(chemin, std::ios::binary);
  return {std::istreambuf_iterator<char>(fichier), std::istreambuf_iterator<char>()};
}

inline void ecrire_fichier(const fs::path& chemin, std::string_view contenu) {
  std::ofstream fichier(chemin, std::ios::binary | std::ios::trunc);
  fichier.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
}

inline std::string base64(std::string_view octets) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string texte;
  std::size_t i = 0;
  for (; i + 2 < octets.size(); i += 3) {
    const unsigned n = static_cast<unsigned>(static_cast<unsigned char>(octets[i])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(octets[i + 1])) << 8 |
                       static_cast<unsigned char>(octets[i + 2]);
    for (int decalage : {18, 12, 6, 0}) texte += alphabet[(n >> decalage) & 63];
  }
  if (i < octets.size()) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(octets[i])) << 16;
    if (i + 1 < octets.size()) n |= static_cast<unsigned>(static_cast<unsigned char>(octets[i + 1])) << 8;
    texte += alphabet[(n >> 18) & 63];
    texte += alphabet[(n >> 12) & 63];
    texte += i + 1 < octets.size() ? alphabet[(n >> 6) & 63] : '=';
    texte += '=';
  }
  return texte;
}

// A fresh folder, removed with everything in it at the end of the test.
class DossierTemporaire {
 public:
  DossierTemporaire() {
#ifdef _WIN32
    std::random_device hasard;
    for (int essai = 0; essai < 100 && chemin_.empty(); ++essai) {
      const fs::path candidat = fs::temp_directory_path() / ("taluvex-essai-" + std::to_string(hasard()));
      if (fs::create_directory(candidat)) chemin_ = candidat;
    }
    if (chemin_.empty()) throw std::runtime_error("no temporary folder");
#else
    std::string modele = (fs::temp_directory_path() / "taluvex-essai-XXXXXX").string();
    if (::mkdtemp(modele.data()) == nullptr) throw std::runtime_error("mkdtemp");
    chemin_ = modele;
#endif
  }
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;
  ~DossierTemporaire() {
    std::error_code ignore;
    fs::remove_all(chemin_, ignore);
  }
  const fs::path& chemin() const {
    return chemin_;
  }
  fs::path operator/(const std::string& nom) const {
    return chemin_ / nom;
  }

 private:
  fs::path chemin_;
};

// The build machine's tools, run by the tests on Linux; the Windows tests read what they made
// at build time instead (desktop/tests/windows/make_fixtures.sh).
#ifndef _WIN32
// The argument vector of a program started with posix_spawn: the texts, then a null pointer.
inline std::vector<char*> pointeurs_d_arguments(const std::vector<std::string>& arguments) {
  std::vector<char*> pointeurs;
  pointeurs.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) pointeurs.push_back(const_cast<char*>(argument.c_str()));
  pointeurs.push_back(nullptr);
  return pointeurs;
}

// Runs a program with its arguments, standard input from /dev/null; its exit status.
inline int executer(const std::vector<std::string>& arguments, const fs::path& sortie = "/dev/null") {
  std::vector<char*> pointeurs = pointeurs_d_arguments(arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int erreur = posix_spawnp(&pid, pointeurs[0], &actions, nullptr, pointeurs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (erreur != 0) return -1;
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0) {
  }
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

// A key pair made by the minisign tool, and signatures made with it.
class CleMinisign {
 public:
  explicit CleMinisign(const fs::path& dossier)
      : publique_(dossier / "cle.pub"), secrete_(dossier / "cle.key") {
    if (executer({"minisign", "-G", "-W", "-p", publique_.string(), "-s", secrete_.string()}) != 0) {
      throw std::runtime_error("minisign -G failed");
    }
  }

  // The public-key file's text, and its Base64 as the configuration holds it.
  std::string fichier_public() const { return lire_fichier(publique_); }
  std::string cle_publique() const { return base64(fichier_public()); }

  // The signature file's text for `fichier`; prehashed ("ED") unless `ancienne`.
  std::string signer(const fs::path& fichier, const std::string& commentaire_de_confiance,
                     bool ancienne = false) const {
    const fs::path signature = fichier.string() + ".minisig";
    std::vector<std::string> commande{"minisign", "-S",
                                      "-s",       secrete_.string(),
                                      "-m",       fichier.string(),
                                      "-x",       signature.string(),
                                      "-t",       commentaire_de_confiance};
    if (ancienne) commande.push_back("-l");
    if (executer(commande) != 0) throw std::runtime_error("minisign -S failed");
    return lire_fichier(signature);
  }

 private:
  fs::path publique_;
  fs::path secrete_;
};

// A self-signed certificate for the name localhost only.
inline void creer_certificat(const fs::path& certificat, const fs::path& cle) {
  if (executer({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                "-keyout", cle.string(), "-out", certificat.string()}) != 0) {
    throw std::runtime_error("openssl req failed");
  }
}

// A Python helper of the tests that prints the port it listens on, then serves until it is
// ended with the object.
class ServiceDeTest {
 public:
  explicit ServiceDeTest(const std::vector<std::string>& arguments) {
    int tube[2];
    if (::pipe(tube) != 0) throw std::runtime_error("pipe");
    std::vector<char*> pointeurs = pointeurs_d_arguments(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    const int erreur =
        posix_spawn(&pid_, arguments.front().c_str(), &actions, nullptr, pointeurs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[1]);
    if (erreur != 0) throw std::runtime_error(arguments.front() + " cannot start");
    std::string ligne;
    char caractere = 0;
    while (::read(tube[0], &caractere, 1) == 1 && caractere != '\n') ligne += caractere;
    ::close(tube[0]);
    std::from_chars(ligne.data(), ligne.data() + ligne.size(), port_);
    if (port_ <= 0) throw std::runtime_error(arguments.at(1) + " did not start");
  }
  ServiceDeTest(const ServiceDeTest&) = delete;
  ServiceDeTest& operator=(const ServiceDeTest&) = delete;
  ~ServiceDeTest() {
    ::kill(pid_, SIGTERM);
    int statut = 0;
    ::waitpid(pid_, &statut, 0);
  }

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The HTTPS test server (serveur_https.py) serving the routes of a JSON file.
class ServeurHttps : public ServiceDeTest {
 public:
  ServeurHttps(const fs::path& certificat, const fs::path& cle, const fs::path& routes,
               const fs::path& journal)
      : ServiceDeTest({"/usr/bin/python3", std::string(TALUVEX_UPDATES_TEST_DIR) + "/serveur_https.py",
                       certificat.string(), cle.string(), routes.string(), journal.string()}) {}

  std::string adresse(const std::string& chemin, const std::string& hote = "localhost") const {
    return "https://" + hote + ":" + std::to_string(port()) + chemin;
  }
};

// The end-to-end tests' logging CONNECT proxy (../e2e/connect_proxy.py), which opens tunnels to
// `cible` ("host:port") only, to 127.0.0.1, and logs each one asked for as a JSON line.
class MandataireConnect : public ServiceDeTest {
 public:
  MandataireConnect(const std::string& cible, int port_reel, const fs::path& journal)
      : ServiceDeTest({"/usr/bin/python3", std::string(TALUVEX_UPDATES_TEST_DIR) + "/../e2e/connect_proxy.py",
                       "--route", cible + "=127.0.0.1:" + std::to_string(port_reel), "--log",
                       journal.string()}) {}
};
#endif

}  // namespace taluvex::essais
