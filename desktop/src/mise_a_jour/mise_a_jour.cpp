/*
 * Carries one launch's update from first check to hand-off: it reports an accepted installation
 * that did not happen, looks for a newer version, asks the user, then passes the accepted record
 * to telecharger_verifier_installer. The work runs on a worker, while dialogs and the exit go
 * through the application object. The worker and the quitting side share an atomic stop flag,
 * which the network settings also point to, and a count of running tasks under a mutex. Quitting
 * raises the flag before it waits on the count, so the task can give up while it is being waited
 * for.
 */
#include "mise_a_jour.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "configuration.hpp"
#include "paquet_de_mise_a_jour.hpp"

namespace taluvex::mise_a_jour {
namespace {

// Nothing sets it back to false: once quitting has begun, a task started late also ends at its
// first test.
std::atomic<bool> arret_demande{false};
std::atomic<bool> deja_demarree{false};

// How many tasks are running, so that quitting can wait for them.
std::mutex verrou_des_taches;
std::condition_variable fin_de_tache;
int taches_en_cours = 0;

// Counts a task for as long as the object lives, so each early return of the task is counted down
// too. Copying is deleted because a copy would count down twice for one count up.
class TacheEnCours {
 public:
  TacheEnCours() {
    const std::lock_guard verrou(verrou_des_taches);
    ++taches_en_cours;
  }
  TacheEnCours(const TacheEnCours&) = delete;
  TacheEnCours& operator=(const TacheEnCours&) = delete;
  ~TacheEnCours() {
    {
      const std::lock_guard verrou(verrou_des_taches);
      --taches_en_cours;
    }
    // Notified after the inner block has released the mutex, so the woken waiter does not find it
    // still held.
    fin_de_tache.notify_all();
  }
};

}  // namespace

TextesDeLaQuestion textes_de_la_question(std::string_view version_proposee) {
  using namespace std::string_view_literals;
  const std::string_view avant = selon_langue("La version"sv, "Version"sv);
  const std::string_view apres = selon_langue(
      "de Taluvex est disponible. L\u2019installer maintenant ? L\u2019application red\u00e9marre toute seule."sv,
      "of Taluvex is available. Install it now? The app restarts by itself."sv);
  const std::string_view titre = selon_langue("Mise \u00e0 jour de Taluvex"sv, "Taluvex update"sv);
  const std::string_view accepter = selon_langue("Mettre \u00e0 jour"sv, "Update"sv);
  const std::string_view refuser = selon_langue("Plus tard"sv, "Later"sv);
  return TextesDeLaQuestion{
      std::string(titre), std::string(avant) + " " + std::string(version_proposee) + " " + std::string(apres),
      std::string(accepter), std::string(refuser)};
}

TexteDeLEchec texte_de_l_echec(IssueDeLInstallation issue) {
  using namespace std::string_view_literals;
  std::string_view pourquoi;
  switch (issue) {
    case IssueDeLInstallation::annulee:
      pourquoi = selon_langue("l\u2019installation a \u00e9t\u00e9 annul\u00e9e."sv,
                              "the installation was cancelled."sv);
      break;
    case IssueDeLInstallation::refusee:
      pourquoi = selon_langue("le paquet a \u00e9t\u00e9 refus\u00e9."sv, "the package was refused."sv);
      break;
    // The caller filters out installee before coming here; sharing the echouee case keeps the
    // switch complete and the reason never empty.
    case IssueDeLInstallation::installee:
    case IssueDeLInstallation::echouee:
      pourquoi = selon_langue("l\u2019installation a \u00e9chou\u00e9."sv, "the installation failed."sv);
      break;
  }
  const std::string_view debut =
      selon_langue("La mise \u00e0 jour n\u2019a pas \u00e9t\u00e9 install\u00e9e : "sv,
                   "The update was not installed: "sv);
  // Only the title is taken, and it does not depend on the version, hence the empty one.
  return TexteDeLEchec{std::string(textes_de_la_question("").titre),
                       std::string(debut) + std::string(pourquoi)};
}

Result<void> proposer_mise_a_jour(platform::Application& application, const Reglages& reglages) {
  const TacheEnCours tache;
  if (const auto issue = issue_de_l_installation(reglages.arguments_application);
      issue && *issue != IssueDeLInstallation::installee) {
    const TexteDeLEchec texte = texte_de_l_echec(*issue);
    // The text is captured by value because this block may be left before the main thread runs the
    // lambda.
    application.run_on_main_thread(
        [&application, texte] { application.show_message(texte.titre, texte.message); });
    // A cancelled prompt ends the run here; a refused or failed installation goes on to check and
    // may offer the update again.
    if (*issue == IssueDeLInstallation::annulee) return {};
  }
  if (reglages.points_de_terminaison.empty() || arret_demande) return {};

  const auto verification = verifier(reglages);
  if (!verification) return verification.error();
  const auto& enregistrement = *verification;
  if (!enregistrement || arret_demande) return {};

  const TextesDeLaQuestion textes = textes_de_la_question(enregistrement->version);
  if (!application.ask_labelled_question(textes.titre, textes.message, textes.accepter, textes.refuser))
    return {};
  // The question can stay open for long, so quitting is tested again before anything is
  // downloaded.
  if (arret_demande) return {};

  // On success the application is ending (on Windows, this process has already ended) and the
  // installer or a helper starts it again.
  return telecharger_verifier_installer(*enregistrement);
}

void proposer_mise_a_jour(platform::Application& application) {
  Reglages reglages = reglages_de_l_application();
  reglages.reseau_flux.cancel = &arret_demande;
  reglages.reseau_paquet.cancel = &arret_demande;
  // The task is on a worker, so the exit is posted to the main thread instead of being called
  // here.
  reglages.fin_de_l_application = [&application] {
    application.run_on_main_thread([&application] { application.exit(0); });
  };
  reglages.nettoyage_de_sortie = [&application] { return application.exit_clean_up(); };
  // On failure the running version simply goes on: the product shows and writes nothing.
  static_cast<void>(proposer_mise_a_jour(application, reglages));
}

void demarrer_proposition_de_mise_a_jour(platform::Application& application) {
  // exchange returns the former value in one atomic step: of two simultaneous calls, just one
  // reads false and starts the task.
  if (deja_demarree.exchange(true)) return;
  application.spawn([&application] { proposer_mise_a_jour(application); }, arreter_mise_a_jour);
}

void arreter_mise_a_jour() {
  arret_demande = true;
  std::unique_lock verrou(verrou_des_taches);
  // The predicate is tested before sleeping, so a count already at zero returns at once. A task
  // still running after three seconds is no longer waited for.
  fin_de_tache.wait_for(verrou, std::chrono::seconds(3), [] { return taches_en_cours == 0; });
}

}  // namespace taluvex::mise_a_jour
