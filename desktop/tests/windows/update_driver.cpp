// Stands for the application at its update check: the real update task (feed, download over
// WinHTTP, signature check, saving, installer hand-off) with the unit tests' fake shell, which
// only answers the question with yes. Its own command line is the application's: the installer
// must start the updated program with it again. The test's values come from the environment:
// TALUVEX_TEST_FEED (the feed's address), TALUVEX_TEST_UPDATE_KEY (Base64 of the public key
// file), TALUVEX_TEST_CERTIFICATE (the test server's certificate).
//
// Ends with status 0 from inside the hand-off once the installer has started; with 3 and the
// reason on standard error when the task ended without handing off.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../core/application_factice.hpp"
#include "flux_de_mise_a_jour.hpp"
#include "mise_a_jour.hpp"

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int main() {
  using namespace taluvex;
  mise_a_jour::Reglages reglages = mise_a_jour::reglages_de_l_application();
  reglages.points_de_terminaison = {variable("TALUVEX_TEST_FEED")};
  reglages.cle_publique = variable("TALUVEX_TEST_UPDATE_KEY");
  reglages.reseau_flux.extra_trusted_certificate = variable("TALUVEX_TEST_CERTIFICATE");
  reglages.reseau_paquet.extra_trusted_certificate = variable("TALUVEX_TEST_CERTIFICATE");

  factice::Application application;
  application.reponse_aux_questions = true;
  const Result<void> fin = proposer_mise_a_jour(application, reglages);
  std::fprintf(stderr, "no hand-off (%zu question): %s\n", application.questions.size(),
               fin ? "no update" : fin.error().reason.c_str());
  return 3;
}
