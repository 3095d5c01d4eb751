// The once-per-launch update task: check, ask, download and hand off.
#pragma once

#include <string>
#include <string_view>

#include "flux_de_mise_a_jour.hpp"
#include "paquet_de_mise_a_jour.hpp"
#include "platform/platform.hpp"

namespace taluvex::mise_a_jour {

struct TextesDeLaQuestion {
  std::string titre;
  std::string message;
  std::string accepter;
  std::string refuser;
};

// The dialog's texts for a normalised version, in the user's language.
TextesDeLaQuestion textes_de_la_question(std::string_view version_proposee);

// The message telling the user, in their language, that an update they accepted was not
// installed, and why; titled as the question.
struct TexteDeLEchec {
  std::string titre;
  std::string message;
};
TexteDeLEchec texte_de_l_echec(IssueDeLInstallation issue);

// The task itself, run on a worker: blocks on the check, the user's answer and the download.
// Every failure ends it silently: the reason of the one that ended it is returned, for the
// tests; no newer version, a refusal or quitting is no failure. Started again after an
// installation that did not happen, it first tells the user so; after a dismissed password
// prompt it asks nothing more in this run.
void proposer_mise_a_jour(platform::Application& application);
Result<void> proposer_mise_a_jour(platform::Application& application, const Reglages& reglages);

// Starts the task on the shell's task runner, once per launch, without waiting for it.
void demarrer_proposition_de_mise_a_jour(platform::Application& application);

// At quit, given to the shell as the task's stop: aborts a running check or download, makes
// every later step of the task end it, and waits briefly for it to end.
void arreter_mise_a_jour();

}  // namespace taluvex::mise_a_jour
