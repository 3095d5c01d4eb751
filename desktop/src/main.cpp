// Entry point: assembles the application in a fixed order, then runs the shell's event loop.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "base/start_failure.hpp"
#include "commandes.hpp"
#include "configuration.hpp"
#include "etat.hpp"
#include "fenetre.hpp"
#include "fraicheur.hpp"
#include "liens_profonds.hpp"
#include "menu.hpp"
#include "mise_a_jour.hpp"
#include "origine_locale.hpp"
#if defined(_WIN32)
#include "platform/windows/shell.hpp"
#else
#include "platform/gtk/shell.hpp"
#include "platform/session_bus/registration.hpp"
#endif

namespace {

[[noreturn]] void echec_du_demarrage(const std::string& erreur) {
  taluvex::report_start_failure(erreur.c_str());
}

// The deep-link component and this launch's own command line, for the callbacks below.
taluvex::LiensProfonds liens({std::string(taluvex::schema_lien_profond)});
std::vector<std::string> ligne_de_commande;

}  // namespace

#if defined(_WIN32)
int main(int argc, char** argv) {
#else
// On Linux the program's own entry is the launcher: it has registered the application, and this
// is the first instance.
extern "C" [[gnu::visibility("default")]] int taluvex_application_main(GApplication* instance, int argc,
                                                                       char** argv) {
  static_assert(std::is_same_v<decltype(taluvex_application_main), taluvex::platform::gio::ApplicationEntry>);
#endif
  using namespace taluvex;
  int statut = EXIT_FAILURE;
  try {
    platform::ShellConfiguration shell;
    shell.start_failure = echec_du_demarrage;

    // 1. The single-instance guard: the identifier is registered before anything else (on
    //    Linux by the launcher), and a later launch hands its command line to this callback,
    //    then ends with status 0.
    shell.identifier = identifiant;
    shell.second_instance = [](platform::Application& application, const std::vector<std::string>& arguments,
                               const std::filesystem::path& /*repertoire_de_travail*/) {
      instance_secondaire(application, liens, arguments);
    };

    // 2. The dialog component: the shell's own message and question dialogs.
    // 3. The deep-link component, for schema_lien_profond. It sees this launch's own command
    //    line in the setup step, before its listener exists: a link that starts the program
    //    is not acted on.
    ligne_de_commande.assign(argv, argv + argc);
    // 4. The update component: the update task of the setup step builds its checker from
    //    url_du_flux_de_mise_a_jour() and cle_publique_mise_a_jour.

    // The engine: the local origin, and the languages of the native texts for the pages.
    shell.local_scheme = schema_local;
    shell.local_host = hote_local;
    shell.local_origin = [](const std::string& adresse) { return repondre_requete_locale(adresse); };
    shell.engine_languages = langues_du_moteur(platform::preferred_ui_languages());
    const std::string hote_du_site = *adresse_du_site().serialized_host();
    shell.early_host = hote_du_site;  // the start page's probe
    if (!certificat_de_test.empty()) {
      shell.trusted_certificate = std::filesystem::path(certificat_de_test);
      shell.trusted_certificate_host = hote_du_site;
      shell.developer_tools = true;  // only test builds trust a certificate of their own
    }
    shell.engine_background = reglages_de_la_fenetre_principale().background;

    shell.setup = [](platform::Application& application) {
      liens.recevoir_ligne_de_commande(ligne_de_commande);

      // 5. The shared state.
      application.manage(std::make_shared<Etat>());

      // 6. The setup step: the main window on the start page, with the bridge and the hooks;
      creer_fenetre_principale(application);
      //    then the menu bar, labelled now in the user's language, and its handler;
      application.set_menu(construire_barre_de_menu());
      application.on_menu_event(
          [](platform::Application& app, const std::string& id) { traiter_menu(app, id); });
      //    then the deep-link listener;
      ecouter_liens_profonds(application, liens);
      //    then the update task, started on the task runner without waiting for it.
      mise_a_jour::demarrer_proposition_de_mise_a_jour(application);

      // 7. The window-event handler.
      application.on_window_event(
          [](platform::Application& app, platform::WebviewWindow&, platform::WindowEvent evenement) {
            verifier_fraicheur(app, evenement);
          });
    };

    // 8. Build the shell and run its event loop. Every callback of the loop keeps its own
    //    failures: what reaches here failed before the loop ran.
#if defined(_WIN32)
    // The shell reads the command line from Windows itself, in UTF-16.
    statut = platform::windows::run(std::move(shell));
#else
    statut = platform::gtk::run(std::move(shell), instance, argc, argv);
#endif
  } catch (const std::exception& erreur) {
    echec_du_demarrage(erreur.what());
  } catch (...) {
    echec_du_demarrage("unknown error");
  }
  // A check or download still running is aborted before the process's own clean-up; the
  // application has started and ended, so a failure here is not reported as a start failure.
  try {
    mise_a_jour::arreter_mise_a_jour();
  } catch (...) {
  }
  return statut;
}
