/*
 * Turns a pair of focus events into at most one script run in the main window. The loss stores its
 * time in the shared Etat, and the return takes it out and measures the absence.
 */
#include "fraicheur.hpp"

#include <utility>

#include "configuration.hpp"
#include "etat.hpp"

namespace taluvex {

std::string script_de_fraicheur_du_site() {
  const std::string origine = origine_du_site();
  std::string script(script_de_fraicheur);
  // The search resumes after the inserted origin, so inserted text is never scanned again.
  for (std::size_t position = script.find(marque_origine); position != std::string::npos;
       position = script.find(marque_origine, position + origine.size())) {
    script.replace(position, marque_origine.size(), origine);
  }
  return script;
}

void verifier_fraicheur(platform::Application& application, platform::WindowEvent evenement,
                        const HorlogeMonotone& maintenant) {
  if (evenement != platform::WindowEvent::focus_gained && evenement != platform::WindowEvent::focus_lost)
    return;

  // Held to the end, evaluation included: the measure and its use are one step.
  auto perte_de_focus = application.state<Etat>().derniere_perte_de_focus.lock();
  if (evenement == platform::WindowEvent::focus_lost) {
    *perte_de_focus = maintenant();
    return;
  }

  // Taking the time out makes each loss count once: a second gain without a new loss stops here.
  const auto depuis = std::exchange(*perte_de_focus, std::nullopt);
  if (!depuis) return;
  const auto instant = maintenant();
  // An absence of 59 seconds does nothing, one of 60 goes on.
  if (*depuis > instant || instant - *depuis < seuil_de_fraicheur) return;

  platform::WebviewWindow* principale = application.find_window(etiquette_principale);
  if (principale == nullptr) return;
  principale->evaluate_script(script_de_fraicheur_du_site());
}

}  // namespace taluvex
