// The check and the download against a real local HTTPS server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>

#include "../core/application_factice.hpp"
#include "flux_de_mise_a_jour.hpp"
#include "http/http_client.hpp"
#include "installation_debian.hpp"
#include "mise_a_jour.hpp"
#include "outils.hpp"
#include "paquet_de_mise_a_jour.hpp"
#include "telechargement_du_paquet.hpp"

namespace taluvex::mise_a_jour {
namespace {

namespace fs = std::filesystem;
using essais::DossierTemporaire;
using essais::MandataireConnect;
using json = nlohmann::json;

// Shared fixture: one HTTPS server runs for a whole test suite, and tests steer it through files
// in `dossier`. They write `routes.json` to choose its answers and read `journal` to see what was
// asked. The pointers are static in this base, so derived suites reuse the same two variables one
// after another. Tests that run at the same time in one process would overwrite each other's
// routes.
class ServeurLocal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the certificate, key and route table are written into it, and
    // they must exist before the server is started on their paths.
    dossier = new DossierTemporaire();
    essais::creer_certificat(*dossier / "certificat.pem", *dossier / "cle.pem");
    essais::ecrire_fichier(*dossier / "routes.json", "{}");
    serveur = new essais::ServeurHttps(*dossier / "certificat.pem", *dossier / "cle.pem",
                                       *dossier / "routes.json", *dossier / "journal");
  }
  static void TearDownTestSuite() {
    // The server goes before the folder, since it works on files inside it. The pointers are not
    // reset here; the next suite's set-up assigns them again.
    delete serveur;
    delete dossier;
  }

  // Only the request log is emptied between tests. The route table keeps what the previous test of
  // the suite wrote until a test calls `routes`, so a test must not assume that an unlisted path
  // is absent.
  void SetUp() override { essais::ecrire_fichier(*dossier / "journal", ""); }

  // Replaces the whole table while the server keeps running. To add a route and keep the others,
  // read the file back, change it and pass the result here, as `publier` does.
  static void routes(const json& valeur) { essais::ecrire_fichier(*dossier / "routes.json", valeur.dump()); }

  // The paths requested since the test began, and the headers of the last request.
  static std::vector<std::string> chemins_demandes() {
    std::vector<std::string> chemins;
    const std::string journal = essais::lire_fichier(*dossier / "journal");  // the lines point into it
    // The log holds one JSON object per line, in the order of the requests, so comparing the list
    // also checks the order and the number of requests.
    for (const auto ligne : minisign::lines(journal)) chemins.push_back(json::parse(ligne).at("path"));
    return chemins;
  }
  // Needs at least one logged request, because `back()` has no meaning on an empty list. Call it
  // only after a check or download that reached the server.
  static json dernieres_entetes() {
    const std::string journal = essais::lire_fichier(*dossier / "journal");
    return json::parse(minisign::lines(journal).back()).at("headers");
  }

  // Builds settings for an installed 0.3.3 on linux-x86_64. An entry starting with "/" becomes an
  // address on the local server, while another is kept as written, which lets tests name a closed
  // port or a malformed URL. With an empty list the result still serves as a source of network
  // options that trust the test certificate.
  static Reglages reglages(const std::vector<std::string>& chemins) {
    Reglages r;
    for (const auto& chemin : chemins) {
      r.points_de_terminaison.push_back(chemin.starts_with("/") ? serveur->adresse(chemin) : chemin);
    }
    r.version_courante = *semver::parse("0.3.3");
    r.cible = "linux";
    r.architecture = "x86_64";
    r.livraison = "deb";
    r.nom_du_produit = "Taluvex";
    // The feed and the package have separate options, so both need the test certificate. The short
    // limits keep a test that waits for a failure down to seconds.
    for (http::Options* options : {&r.reseau_flux, &r.reseau_paquet}) {
      options->extra_trusted_certificate = (*dossier / "certificat.pem").string();
      options->connect_timeout = std::chrono::seconds(5);
      options->low_speed_time = std::chrono::seconds(2);
    }
    // The feed is capped at 1 MiB (1,048,576 bytes). The package options keep their own limit, so
    // a test that needs another one sets it itself.
    r.reseau_flux.max_body_bytes = 1 << 20;
    return r;
  }

  // Flattens the two-level result into one string for comparison. The outer level must be tested
  // first: a failed check has no inner value to look at, and an empty inner value means that the
  // check succeeded without finding an update.
  static std::string issue(const ResultatDeVerification& resultat) {
    if (!resultat) return "error";
    if (!*resultat) return "nothing";
    return "update " + (*resultat)->url_de_telechargement;
  }

  // The version is above the 0.3.3 of `reglages`, and the platform key is its `cible` and
  // `architecture` joined by a hyphen. The signature is a mere placeholder because the check
  // reports an update without verifying it; that happens after the download.
  static json flux_valide() {
    return {{"version", "0.4.0"},
            {"platforms", {{"linux-x86_64", {{"url", "https://a.example/p.deb"}, {"signature", "s"}}}}}};
  }

  static inline DossierTemporaire* dossier = nullptr;
  static inline essais::ServeurHttps* serveur = nullptr;
};

// The update check over the network, and what the HTTP client guarantees to it.
class Verifier : public ServeurLocal {};
class HttpClient : public ServeurLocal {};

// The table fixes when the next endpoint is tried. A 404, a 500, a refused connection, an unusable
// redirect or JSON without the needed fields moves on, and the check fails only if no later
// endpoint settles it. A 204 or a valid feed settles it at once. A successful answer that is not
// JSON, an empty body included, ends the check with an error even though `/bon` follows.
TEST_F(Verifier, EachEndpointsAnswerEndsTheCheckOrMovesToTheNext) {
  routes({{"/vide", {{"status", 204}}},
          {"/absent", {{"status", 404}, {"body", "absent"}}},
          {"/erreur", {{"status", 500}, {"body", "erreur"}}},
          {"/html", {{"body", "<html>pas du json</html>"}}},
          {"/corps-vide", {{"body", ""}}},
          {"/invalide", {{"body", R"({"version":"0.4.0"})"}}},
          {"/bon", {{"body", flux_valide().dump()}}},
          {"/meme-version",
           {{"body", json{{"version", "0.3.3"}, {"url", "https://a.example/"}, {"signature", "s"}}.dump()}}},
          {"/vers-https", {{"status", 302}, {"location", serveur->adresse("/bon")}}},
          {"/vers-http",
           {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(serveur->port()) + "/bon"}}},
          {"/boucle", {{"status", 302}, {"location", serveur->adresse("/boucle")}}}});
  const std::string mise_a_jour = "update https://a.example/p.deb";
  // `/meme-version` also covers the flat form of the feed, with `url` and `signature` at the top
  // level instead of under `platforms`. `/vers-http` redirects from HTTPS to plain HTTP and counts
  // as a failed endpoint, whereas `/vers-https` is followed. `/boucle` redirects to itself, so the
  // check must give up by itself.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cas = {
      {{"/vide"}, "nothing"},
      {{"/vide", "/bon"}, "nothing"},
      {{"/absent"}, "error"},
      {{"/absent", "/erreur"}, "error"},
      {{"/absent", "/bon"}, mise_a_jour},
      {{"/erreur", "/vide"}, "nothing"},
      {{"/html", "/bon"}, "error"},
      {{"/corps-vide", "/bon"}, "error"},
      {{"/invalide", "/bon"}, mise_a_jour},
      {{"/invalide", "/absent"}, "error"},
      {{"/bon", "/invalide"}, mise_a_jour},
      {{"/meme-version"}, "nothing"},
      {{"/vers-https"}, mise_a_jour},
      {{"/vers-http"}, "error"},
      {{"/vers-http", "/bon"}, mise_a_jour},
      {{"/boucle"}, "error"},
      {{"https://127.0.0.1:1/ferme"}, "error"},
      {{"https://127.0.0.1:1/ferme", "/bon"}, mise_a_jour},
  };
  for (const auto& [chemins, attendu] : cas) {
    // Several cases start with the same path, so the message adds the number of endpoints to tell
    // them apart.
    EXPECT_EQ(issue(verifier(reglages(chemins))), attendu)
        << chemins.front() << " (" << chemins.size() << ")";
  }
}

TEST_F(Verifier, NotJsonStopsAtOnceAndBadUrlStopsBeforeAnyRequest) {
  routes({{"/html", {{"body", "<html>"}}}, {"/bon", {{"body", flux_valide().dump()}}}});
  // The result alone could not show whether `/bon` was tried after the bad answer; the request log
  // does.
  EXPECT_EQ(issue(verifier(reglages({"/html", "/bon"}))), "error");
  EXPECT_EQ(chemins_demandes(), std::vector<std::string>{"/html"});

  // Emptied again halfway so that the second part sees only its own requests. Unlike a closed
  // port, a malformed URL is not skipped: the check ends with an error and `/bon` is never asked.
  essais::ecrire_fichier(*dossier / "journal", "");
  EXPECT_EQ(issue(verifier(reglages({"https://[mauvaise/", "/bon"}))), "error");
  EXPECT_TRUE(chemins_demandes().empty());
}

TEST_F(Verifier, SendsTheFeedRequestHeaders) {
  routes({{"/vide", {{"status", 204}}}});
  EXPECT_EQ(issue(verifier(reglages({"/vide"}))), "nothing");
  const json entetes = dernieres_entetes();
  EXPECT_EQ(entetes.at("Accept"), "application/json");
  // The version at the end is `version_courante` from the settings, that of the installed program
  // and not of the one on offer.
  EXPECT_EQ(entetes.at("User-Agent"), "taluvex-mise-a-jour/0.3.3");
}

TEST_F(HttpClient, VerifiesTheCertificateAndTheHostName) {
  routes({{"/bon", {{"body", flux_valide().dump()}}}});
  // The same server without its certificate being trusted.
  Reglages sans_confiance = reglages({"/bon"});
  // The check uses the feed options, so clearing the certificate there is enough. The server's
  // certificate was made for the test, and nothing else makes it trusted.
  sans_confiance.reseau_flux.extra_trusted_certificate.clear();
  EXPECT_EQ(issue(verifier(sans_confiance)), "error");
  // Trusted certificate, but a host name it was not issued for (it names localhost only).
  Reglages autre_nom = reglages({});
  autre_nom.points_de_terminaison = {serveur->adresse("/bon", "127.0.0.1")};
  EXPECT_EQ(issue(verifier(autre_nom)), "error");
  // The control: same server and same route with the normal settings. It shows that the two errors
  // above come from the certificate checks and not from a broken route.
  EXPECT_EQ(issue(verifier(reglages({"/bon"}))), "update https://a.example/p.deb");
}

// Outside a GNOME session, GLib's proxy resolver follows the proxy variables, as the engine
// does: the request goes through the proxy they name, the TLS session through its tunnel.
TEST_F(HttpClient, GoesThroughTheProxyTheVariablesName) {
  routes({{"/bon", {{"body", flux_valide().dump()}}}});
  // The host and port the client should ask the proxy to connect to, compared with the proxy's own
  // log at the end.
  const std::string cible = "localhost:" + std::to_string(serveur->port());
  const MandataireConnect mandataire(cible, serveur->port(), *dossier / "tunnels");
  const factice::VariableImposee bureau("XDG_CURRENT_DESKTOP", std::nullopt);
  const factice::VariableImposee proxy("https_proxy",
                                       "http://127.0.0.1:" + std::to_string(mandataire.port()));
  // Exception lists often name localhost, where this server runs. With one in force the request
  // would bypass the proxy and the tunnel log would stay empty, so both spellings of the variable
  // are removed.
  const factice::VariableImposee exceptions("no_proxy", std::nullopt);
  const factice::VariableImposee exceptions_majuscules("NO_PROXY", std::nullopt);
  EXPECT_EQ(issue(verifier(reglages({"/bon"}))), "update https://a.example/p.deb");
  EXPECT_EQ(chemins_demandes(), std::vector<std::string>{"/bon"});
  const std::string tunnels = essais::lire_fichier(*dossier / "tunnels");
  const auto lignes = minisign::lines(tunnels);
  // One tunnel and one logged request together show that the feed came through the proxy and that
  // nothing was sent twice. The assertion is fatal because `front()` below needs a line.
  ASSERT_EQ(lignes.size(), 1U) << tunnels;
  EXPECT_EQ(json::parse(lignes.front()).at("target"), cible);
}

TEST_F(HttpClient, OversizedEndlessAndStalledAnswersEndTheCheck) {
  // Complete as a feed except for its size: the notes alone take 2 MiB against the 1 MiB cap of
  // `reglages`, so the error can only come from the limit.
  const std::string gros = json{
      {"version", "0.4.0"},
      {"notes", std::string(2 << 20, 'n')},
      {"url", "https://a/"},
      {"signature", "s"}}.dump();
  essais::ecrire_fichier(*dossier / "gros.json", gros);
  routes({{"/gros", {{"body_file", (*dossier / "gros.json").string()}}},
          {"/sans-fin", {{"endless", true}}},
          {"/lent", {{"body", flux_valide().dump()}, {"trickle", 0.5}}}});
  for (const char* chemin : {"/gros", "/sans-fin", "/lent"}) {
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(issue(verifier(reglages({chemin}))), "error") << chemin;
    // Bounded by the limits rather than by the server (which gives up after 30 s).
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(20)) << chemin;
  }
}

TEST_F(HttpClient, ACancelledTransferEnds) {
  routes({{"/lent", {{"body", flux_valide().dump()}, {"trickle", 0.05}}},
          {"/muet", {{"body", flux_valide().dump()}, {"trickle", 20}}}});
  // Quitting mid-transfer, with a server still sending and one that has gone quiet: the
  // transfer ends within a fraction of the low-speed period, not by it.
  for (const char* chemin : {"/lent", "/muet"}) {
    // Shared by the transfer, which watches it through `cancel`, and the thread that sets it. It
    // is atomic for that reason, and it is declared before the thread because it must outlive it.
    std::atomic<bool> arret{false};
    Reglages r = reglages({chemin});
    // Raised from 2 s to 30 s so that the low-speed limit cannot end the transfer first. Ending
    // within the 3 s checked below then has to come from the cancellation.
    r.reseau_flux.low_speed_time = std::chrono::seconds(30);
    r.reseau_flux.cancel = &arret;
    std::thread quitter([&arret] {
      // Half a second gives the connection time to open, so that the flag is raised during the
      // transfer and not before it.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      arret = true;
    });
    const auto debut = std::chrono::steady_clock::now();
    const auto resultat = verifier(r);
    const auto duree = std::chrono::steady_clock::now() - debut;
    // Joined before the checks: destroying a thread that is still joinable terminates the process,
    // and this one holds a reference to `arret`, which ends with the loop body.
    quitter.join();
    EXPECT_EQ(issue(resultat), "error") << chemin;
    EXPECT_LT(duree, std::chrono::seconds(3)) << chemin;
  }
}

TEST_F(HttpClient, TotalDeadlineGrowsWithTheAnnouncedSize) {
  http::Options options;
  options.total_timeout = std::chrono::seconds(60);
  options.max_body_bytes = std::size_t{1} << 30;
  // With no minimum average rate set, the announced size adds nothing and the base of 60 s applies
  // alone.
  EXPECT_EQ(http::total_time_allowed(options, 200'000'000), std::chrono::seconds(60));
  options.min_average_bytes_per_second = std::size_t{64} * 1024;
  // The extra time is the size divided by the rate, in whole seconds: 200,000,000 / 65,536 is
  // about 3051.8 and counts as 3051. A size of 0 adds nothing, and 1 GiB, exactly the body limit,
  // adds 16,384 s.
  EXPECT_EQ(http::total_time_allowed(options, 200'000'000), std::chrono::seconds(60 + 3051));
  EXPECT_EQ(http::total_time_allowed(options, 0), std::chrono::seconds(60));
  EXPECT_EQ(http::total_time_allowed(options, std::size_t{1} << 30), std::chrono::seconds(60 + 16384));

  // A server fast enough for the low-speed limit but too slow for the size it announced.
  routes({{"/lent", {{"body", std::string(3000, 'x')}, {"trickle", 0.005}}}});
  // Taken from `reglages` for the trusted certificate, then set so that only the total deadline
  // can act: 1 s plus 3000 bytes / 1000 per second makes 4 s. The low-speed limit, at 1 byte per
  // second over 30 s, stays out of the way.
  http::Options lent = reglages({}).reseau_paquet;
  lent.max_body_bytes = 1 << 20;
  lent.low_speed_bytes = 1;
  lent.low_speed_time = std::chrono::seconds(30);
  lent.total_timeout = std::chrono::seconds(1);
  lent.min_average_bytes_per_second = 1000;
  const auto debut = std::chrono::steady_clock::now();
  const auto recu = http::get({serveur->adresse("/lent"), {}}, lent);
  const auto duree = std::chrono::steady_clock::now() - debut;
  ASSERT_FALSE(recu);
  EXPECT_EQ(recu.error().reason, "the transfer took longer than allowed");
  // More than the base of 1 s, which proves that the announced size did extend the deadline. The
  // bound sits one second under the computed 4 s to leave some margin.
  EXPECT_GE(duree, std::chrono::seconds(3));
  EXPECT_LT(duree, std::chrono::seconds(10));
}

// A server that takes the connection but never answers the TLS handshake is given up after the
// connect time-out, not after the longer low-speed period.
TEST_F(HttpClient, AHandshakeThatNeverEndsIsGivenUpAtTheConnectTimeout) {
  const int ecoute = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ecoute, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one at `bind`. `getsockname` then writes
  // the chosen port back into the same structure for the URL.
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t taille = sizeof(adresse);
  // The kernel completes the connection from its backlog; nothing ever reads it.
  ASSERT_EQ(::bind(ecoute, reinterpret_cast<sockaddr*>(&adresse), taille), 0);
  ASSERT_EQ(::listen(ecoute, 4), 0);
  ASSERT_EQ(::getsockname(ecoute, reinterpret_cast<sockaddr*>(&adresse), &taille), 0);

  http::Options options = reglages({}).reseau_flux;
  // The two limits are far apart on purpose: an end between 1 s and 10 s can only be the connect
  // time-out, even though the TCP connection itself has succeeded.
  options.connect_timeout = std::chrono::seconds(1);
  options.low_speed_time = std::chrono::seconds(30);
  const auto debut = std::chrono::steady_clock::now();
  const auto recu =
      http::get({"https://127.0.0.1:" + std::to_string(ntohs(adresse.sin_port)) + "/flux.json", {}}, options);
  const auto duree = std::chrono::steady_clock::now() - debut;
  ::close(ecoute);
  // Checked only after the socket is closed, because a fatal assertion leaves the test at once.
  ASSERT_FALSE(recu);
  EXPECT_EQ(recu.error().reason, "the server did not answer in time");
  EXPECT_GE(duree, std::chrono::seconds(1));
  EXPECT_LT(duree, std::chrono::seconds(10));
}

// A body that cannot be kept (here: announced at 4 EiB, under a limit that allows it, so that
// reserving it fails) ends the transfer with a reason; nothing unwinds through the HTTP library.
TEST_F(HttpClient, BytesThatCannotBeKeptEndTheTransferWithAReason) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on so large a request instead of failing it";
#endif
  // The announced length is 2^62 + 1 bytes. The largest signed 64-bit value, used as the limit
  // below, is 2^63 - 1, so the size check lets it pass and the failure comes from reserving the
  // memory.
  routes({{"/enorme", {{"endless", true}, {"headers", {{"Content-Length", "4611686018427387905"}}}}}});
  http::Options options = reglages({}).reseau_paquet;
  options.max_body_bytes = std::numeric_limits<std::int64_t>::max();
  // Given a value first because the assignment happens inside the macro. If the call threw, "not
  // sent" would remain and the check of the reason would show it.
  Result<http::Response> reponse = Error{"not sent"};
  EXPECT_NO_THROW(reponse = http::get({serveur->adresse("/enorme"), {}}, options));
  ASSERT_FALSE(reponse);
  EXPECT_EQ(reponse.error().reason, "the answer could not be kept in memory");
}

// Adds what a download needs: a fresh signing key for each test, a folder for the published
// packages, and a TMPDIR of its own, so that a file left behind by a failed download can be found
// by listing that folder.
class Telecharger : public ServeurLocal {
 protected:
  void SetUp() override {
    ServeurLocal::SetUp();
    cles = std::make_unique<DossierTemporaire>();
    cle = std::make_unique<essais::CleMinisign>(cles->chemin());
    temporaire = std::make_unique<DossierTemporaire>();
    // Set after the folder exists. `TearDown` lifts it again while the folder it names is still
    // there.
    tmpdir = std::make_unique<factice::VariableImposee>("TMPDIR", temporaire->chemin().string());
  }
  void TearDown() override { tmpdir.reset(); }

  // A record for a package served at `chemin`, signed for `version_signee` with `signataire`.
  EnregistrementDeMiseAJour publier(const std::string& chemin, const std::string& contenu,
                                    const std::string& version_signee,
                                    const essais::CleMinisign& signataire) {
    // The counter gives each package its own file, so one test can publish several without
    // changing the bytes behind an earlier route.
    const fs::path fichier = *cles / ("paquet" + std::to_string(++compteur));
    essais::ecrire_fichier(fichier, contenu);
    // The signed version travels in the text passed along with the signature, apart from
    // `e.version`, which stays 0.4.0. Passing another value here makes a package that is well
    // signed but for the wrong version.
    const std::string signature = signataire.signer(fichier, "timestamp:1\tversion:" + version_signee);
    // Read back and extended, so the routes already set by the test remain.
    json r = json::parse(essais::lire_fichier(*dossier / "routes.json"));
    r[chemin] = {{"body_file", fichier.string()},
                 {"headers", {{"Content-Type", "application/octet-stream"}}}};
    routes(r);
    EnregistrementDeMiseAJour e;
    e.version = "0.4.0";
    e.url_de_telechargement = serveur->adresse(chemin);
    e.signature = essais::base64(signature);
    e.reglages = reglages({});
    // The expected key is that of `cle`, whoever signed. Passing another `signataire` is how tests
    // obtain a package signed with the wrong key.
    e.reglages.cle_publique = cle->cle_publique();
    // Records the request to quit instead of ending the test program. It captures the fixture, so
    // the record must not be used after the test.
    e.reglages.fin_de_l_application = [this] { fin_demandee = true; };
    return e;
  }

  std::unique_ptr<DossierTemporaire> cles;
  std::unique_ptr<essais::CleMinisign> cle;
  std::unique_ptr<DossierTemporaire> temporaire;
  std::unique_ptr<factice::VariableImposee> tmpdir;
  int compteur = 0;
  bool fin_demandee = false;
};

class TelechargerVerifierInstaller : public Telecharger {};

TEST_F(Telecharger, StreamsIntoAFileOfItsOwnAndChecksItThere) {
  routes({{"/absent", {{"status", 404}}}});
  std::string contenu(300000, '\0');
  // Since 7 is odd, the low byte of `i * 7` runs through all 256 values, zero included: i = 37
  // gives 259, stored as 3. Code that stopped at a zero byte or translated line ends would change
  // the content.
  for (std::size_t i = 0; i < contenu.size(); ++i) contenu[i] = static_cast<char>(i * 7);
  const auto e = publier("/paquet", contenu, "0.4.0", *cle);
  const fs::path chemin = *temporaire / "paquet.deb";
  {
    // The handle lives only inside this block. The file itself stays after it, and the part below
    // uses it as the path that is already taken.
    const auto fichier = telecharger_dans(e, chemin);
    ASSERT_TRUE(fichier) << fichier.error().reason;
    EXPECT_EQ(essais::lire_fichier(chemin), contenu);
    EXPECT_EQ(dernieres_entetes().at("Accept"), "application/octet-stream");
    EXPECT_EQ(dernieres_entetes().at("User-Agent"), "taluvex-mise-a-jour/0.3.3");
    EXPECT_EQ(fs::status(chemin).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Checked through the handle the download returned, not by opening the path again. The same
    // bytes and signature are then refused for 0.4.1, since the version is part of what is
    // verified.
    EXPECT_TRUE(verifier_signature_du_fichier(e.reglages.cle_publique, e.signature, "0.4.0", fichier->get()));
    EXPECT_FALSE(
        verifier_signature_du_fichier(e.reglages.cle_publique, e.signature, "0.4.1", fichier->get()));
  }

  // Something already at the path, a file or a link, is neither followed nor replaced.
  essais::ecrire_fichier(*temporaire / "cible", "intact");
  fs::create_symlink(*temporaire / "cible", *temporaire / "lien.deb");
  for (const fs::path& occupe : {chemin, *temporaire / "lien.deb"}) {
    const auto refuse = telecharger_dans(e, occupe);
    ASSERT_FALSE(refuse) << occupe;
    EXPECT_EQ(refuse.error().reason, "the package file cannot be created");
  }
  EXPECT_EQ(essais::lire_fichier(*temporaire / "cible"), "intact");
  EXPECT_EQ(essais::lire_fichier(chemin), contenu);

  // A failed download says why and leaves no file behind.
  auto absent = e;
  absent.url_de_telechargement = serveur->adresse("/absent");
  auto trop_grand = e;
  // Well below the 300,000 bytes of the package. The limit is changed on a copy, so `e` still
  // describes a download that works.
  trop_grand.reglages.reseau_paquet.max_body_bytes = 1000;
  for (const auto& [echoue, raison] :
       {std::pair{absent, "Download request failed with status: 404 Not Found"},
        std::pair{trop_grand, "the answer is larger than allowed"}}) {
    const auto refuse = telecharger_dans(echoue, *temporaire / "echec.deb");
    ASSERT_FALSE(refuse) << raison;
    EXPECT_EQ(refuse.error().reason, raison);
    EXPECT_FALSE(fs::exists(*temporaire / "echec.deb"));
  }
}

TEST_F(TelechargerVerifierInstaller, NothingIsWrittenUnlessSignatureAndVersionHold) {
  routes({{"/absent", {{"status", 404}}}});
  DossierTemporaire autre_dossier;
  const essais::CleMinisign autre(autre_dossier.chemin());
  // Starts like a Debian package, which is enough for the kind to be recognised. The contents are
  // not a real package, so no test here may let it reach a successful installation.
  const std::string deb = "!<arch>\ndebian-binary   contenu";

  // Each refusal, by its reason.
  std::vector<std::pair<std::string, EnregistrementDeMiseAJour>> refus = {
      {"the package was signed with another key", publier("/autre-cle", deb, "0.4.0", autre)},
      {"the package was signed for another version", publier("/autre-version", deb, "0.4.1", *cle)},
      {"invalid updater binary format", publier("/inconnu", "ni zip ni exe", "0.4.0", *cle)},
      // Well signed, but no installer of this system takes it.
      {"no installer for this kind of package on this system",
       publier("/exe", "MZ installateur", "0.4.0", *cle)},
  };
  auto change = publier("/change", deb, "0.4.0", *cle);
  {
    // Signed first and changed afterwards: one byte is appended to the file behind the route, so
    // the key and version are right but the signature belongs to the earlier bytes.
    json r = json::parse(essais::lire_fichier(*dossier / "routes.json"));
    const fs::path fichier = r["/change"]["body_file"].get<std::string>();
    essais::ecrire_fichier(fichier, deb + "!");
  }
  refus.emplace_back("the signature does not match the package", change);
  auto absent = publier("/x", deb, "0.4.0", *cle);
  absent.url_de_telechargement = serveur->adresse("/absent");
  refus.emplace_back("Download request failed with status: 404 Not Found", absent);

  for (const auto& [raison, e] : refus) {
    const auto installe = telecharger_verifier_installer(e);
    ASSERT_FALSE(installe) << raison;
    EXPECT_EQ(installe.error().reason, raison);
    // The folder is TMPDIR for this test, and the prefix is `nom_du_produit` with a hyphen. A
    // match would be a package left behind after its refusal.
    for (const auto& entree : fs::directory_iterator(temporaire->chemin())) {
      EXPECT_FALSE(entree.path().filename().string().starts_with("Taluvex-")) << raison;
    }
  }
  EXPECT_FALSE(fin_demandee);
  // The control: the same bytes with the right key and version pass the download and the signature
  // check, so the refusals above are not due to the set-up. It calls these two steps directly and
  // stops before installing.
  const auto bon = publier("/bon", deb, "0.4.0", *cle);
  const auto recu = telecharger_dans(bon, *temporaire / "bon.deb");
  ASSERT_TRUE(recu) << recu.error().reason;
  const auto verifiee =
      verifier_signature_du_fichier(bon.reglages.cle_publique, bon.signature, bon.version, recu->get());
  EXPECT_TRUE(verifiee) << verifiee.error().reason;
}

// The whole task with a stand-in shell that records the question and answers it.
namespace proposition {

using ApplicationFactice = factice::Application;
using factice::LangueImposee;

class ProposerMiseAJour : public Telecharger {
 protected:
  // Publishes a feed for version `version` whose package is served at /paquet.
  Reglages publier_flux(const std::string& version, const essais::CleMinisign& signataire) {
    // The package is signed for 0.4.0 whatever `version` the feed announces. The call comes before
    // the table is read, because it writes the `/paquet` route that must be kept.
    const auto e = publier("/paquet", "!<arch>\ndebian-binary   contenu", "0.4.0", signataire);
    json r = json::parse(essais::lire_fichier(*dossier / "routes.json"));
    r["/flux.json"] = {
        {"body", json{{"version", version},
                      {"platforms",
                       {{"linux-x86_64", {{"url", e.url_de_telechargement}, {"signature", e.signature}}}}}}
                     .dump()}};
    routes(r);
    Reglages reglages = e.reglages;
    reglages.points_de_terminaison = {serveur->adresse("/flux.json")};
    return reglages;
  }

  bool paquet_demande() const {
    const auto chemins = chemins_demandes();
    return std::find(chemins.begin(), chemins.end(), "/paquet") != chemins.end();
  }

  ApplicationFactice application;
};

TEST_F(ProposerMiseAJour, NoQuestionWithoutANewerVersion) {
  routes({{"/vide", {{"status", 204}}}});
  Reglages r = reglages({"/vide"});
  EXPECT_TRUE(proposer_mise_a_jour(application, r));
  // An equal version, an older one and an equal one with a leading "v" all end the task without a
  // question. A true result means that the task did not fail, not that something was offered.
  for (const char* version : {"0.3.3", "0.3.2", "v0.3.3"})
    EXPECT_TRUE(proposer_mise_a_jour(application, publier_flux(version, *cle))) << version;
  // The site down: nothing either, but the task knows why.
  const auto injoignable = proposer_mise_a_jour(application, reglages({"https://127.0.0.1:1/flux.json"}));
  ASSERT_FALSE(injoignable);
  EXPECT_EQ(injoignable.error().reason, "the server cannot be reached");
  EXPECT_TRUE(application.questions.empty());
  EXPECT_TRUE(application.messages.empty());
}

TEST_F(ProposerMiseAJour, QuestionTextsInEitherLanguageAndRefusal) {
  {
    const LangueImposee francais("fr_CA");
    EXPECT_TRUE(proposer_mise_a_jour(application, publier_flux("v0.4.0", *cle)));
  }
  {
    // A list of languages is settled by its first entry: German is not French, so the texts are
    // English although French comes second. Above, `fr_CA` shows that the region does not matter.
    const LangueImposee anglais("de_DE:fr_FR");
    EXPECT_TRUE(proposer_mise_a_jour(application, publier_flux("0.4.0", *cle)));
  }
  ASSERT_EQ(application.questions.size(), 2u);
  EXPECT_EQ(
      application.questions[0],
      (std::vector<std::string>{"Mise à jour de Taluvex",
                                "La version 0.4.0 de Taluvex est disponible. L\u2019installer maintenant ? "
                                "L\u2019application redémarre toute seule.",
                                "Mettre à jour", "Plus tard"}));
  EXPECT_EQ(application.questions[1],
            (std::vector<std::string>{
                "Taluvex update",
                "Version 0.4.0 of Taluvex is available. Install it now? The app restarts by itself.",
                "Update", "Later"}));
  // The package is fetched only after the user accepts, so a refusal leaves no request for it in
  // the log.
  EXPECT_FALSE(paquet_demande());
  EXPECT_FALSE(fin_demandee);
}

// Started again by the detached step after an installation the user accepted: told why it did
// not happen, in their language; a dismissed password prompt is not put to them again.
TEST_F(ProposerMiseAJour, AfterAnInstallationThatDidNotHappenTheUserIsToldWhy) {
  const LangueImposee francais("fr_FR");
  const struct {
    const char* statut;
    const char* message;  // none: installed
    // False for 126 alone. In the other cases the feed still offers 0.4.0 to a 0.3.3, so the
    // question comes after the message.
    bool demande_encore;
  } cas[] = {
      {"0", nullptr, true},
      {"126", "La mise à jour n\u2019a pas été installée : l\u2019installation a été annulée.", false},
      {"64", "La mise à jour n\u2019a pas été installée : le paquet a été refusé.", true},
      {"100", "La mise à jour n\u2019a pas été installée : l\u2019installation a échoué.", true},
      {"127", "La mise à jour n\u2019a pas été installée : l\u2019installation a échoué.", true},
      {"-1", "La mise à jour n\u2019a pas été installée : l\u2019installation a échoué.", true},
  };
  for (const auto& c : cas) {
    application.messages.clear();
    application.questions.clear();
    Reglages r = publier_flux("0.4.0", *cle);
    // The status is passed as an argument among ordinary ones, so it has to be found by its prefix
    // and not by its position.
    r.arguments_application = {"taluvex://page", std::string("--issue-de-la-mise-a-jour=") + c.statut};
    EXPECT_TRUE(proposer_mise_a_jour(application, r)) << c.statut;
    if (c.message == nullptr) {
      EXPECT_TRUE(application.messages.empty()) << c.statut;
    } else {
      EXPECT_EQ(application.messages,
                (std::vector<std::pair<std::string, std::string>>{{"Mise à jour de Taluvex", c.message}}))
          << c.statut;
    }
    EXPECT_EQ(application.questions.size(), c.demande_encore ? 1U : 0U) << c.statut;
  }
  const LangueImposee anglais("en_GB");
  application.messages.clear();
  Reglages r = publier_flux("0.4.0", *cle);
  r.arguments_application = {"--issue-de-la-mise-a-jour=64"};
  EXPECT_TRUE(proposer_mise_a_jour(application, r));
  EXPECT_EQ(application.messages,
            (std::vector<std::pair<std::string, std::string>>{
                {"Taluvex update", "The update was not installed: the package was refused."}}));
}

TEST_F(ProposerMiseAJour, AcceptedPackageWithABadSignatureIsDroppedSilently) {
  DossierTemporaire autre_dossier;
  const essais::CleMinisign autre(autre_dossier.chemin());
  // The user agrees, so the task goes on to the download; the signature can only be checked once
  // the package is there.
  application.reponse_aux_questions = true;
  Reglages r = publier_flux("0.4.0", autre);
  r.cle_publique = cle->cle_publique();
  const auto issue = proposer_mise_a_jour(application, r);
  ASSERT_FALSE(issue);
  EXPECT_EQ(issue.error().reason, "the package was signed with another key");
  ASSERT_EQ(application.questions.size(), 1u);
  EXPECT_TRUE(paquet_demande());
  EXPECT_FALSE(fin_demandee);
  // Neither a message nor an exit, nor anything else asked of the shell.
  EXPECT_TRUE(application.journal.empty());
  for (const auto& entree : fs::directory_iterator(temporaire->chemin())) {
    EXPECT_FALSE(entree.path().filename().string().starts_with("Taluvex-"));
  }
}

}  // namespace proposition

}  // namespace
}  // namespace taluvex::mise_a_jour
