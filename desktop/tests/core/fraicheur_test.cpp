/*
 * Checks the text of the freshness script and the rule that decides when it runs. Focus events go
 * into verifier_fraicheur with a clock the test moves by hand: a loss is recorded in the
 * application state behind a lock, and the next gain uses it up and evaluates the script if at
 * least 60 seconds have passed. What the window was asked to do is read back from the journal of
 * the factice application.
 */
#include "fraicheur.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "application_factice.hpp"
#include "configuration.hpp"

namespace taluvex {
namespace {

using namespace std::chrono_literals;
using platform::WindowEvent;

// 64-bit FNV-1a: the byte is xored in first and the product then wraps modulo 2^64. The cast keeps
// a negative char from sign-extending into the upper bits. Empty text gives the starting value.
std::uint64_t fnv1a(std::string_view texte) {
  std::uint64_t empreinte = 0xcbf29ce484222325u;
  for (char c : texte) {
    empreinte ^= static_cast<unsigned char>(c);
    empreinte *= 0x100000001b3u;
  }
  return empreinte;
}

TEST(ScriptDeFraicheurDuSite, IsTheTextAsWritten) {
  EXPECT_EQ(script_de_fraicheur.size(), 857u);
  EXPECT_EQ(fnv1a(script_de_fraicheur), 0x9706e39e8105cd09u);
  EXPECT_FALSE(script_de_fraicheur.ends_with("\n"));
}

TEST(ScriptDeFraicheurDuSite, NamesTheSiteOriginInPlaceOfThePlaceholder) {
  const std::string script = script_de_fraicheur_du_site();
  const std::string origine = origine_du_site();
  EXPECT_EQ(script.find("__ORIGINE__"), std::string::npos);
  EXPECT_NE(script.find("  if (location.origin !== \"" + origine + "\") return;\n"), std::string::npos);
  // The placeholder __ORIGINE__ is 11 characters long, so one replacement removes 11 and adds the
  // length of the origin.
  EXPECT_EQ(script.size(), script_de_fraicheur.size() - 11 + origine.size());
  EXPECT_FALSE(origine.ends_with("/"));
}

// A monotonic clock the test moves by hand.
struct Horloge {
  std::chrono::steady_clock::time_point instant{1h};
  // The returned function captures this: it reads the instant at call time and must not outlive
  // the Horloge.
  HorlogeMonotone fonction() {
    return [this] { return instant; };
  }
};

struct Evenement {
  std::chrono::steady_clock::duration apres;  // time since the previous event
  WindowEvent evenement;
};

TEST(VerifierFraicheur, LooksAtThePageOnlyAfterSixtySecondsWithoutFocus) {
  struct Cas {
    const char* nom;
    std::vector<Evenement> evenements;
    int evaluations;
  };
  const WindowEvent perdu = WindowEvent::focus_lost;
  const WindowEvent gagne = WindowEvent::focus_gained;
  // The limit is inclusive: 60s - 1ns gives no evaluation, 60s gives one. With two losses the
  // later one counts: 100 s have passed since the first but 50 s since the second, so nothing
  // runs.
  const std::vector<Cas> cas = {
      {"30 s", {{0s, perdu}, {30s, gagne}}, 0},
      {"59.9 s", {{0s, perdu}, {59900ms, gagne}}, 0},
      {"just under 60 s", {{0s, perdu}, {60s - 1ns, gagne}}, 0},
      {"60 s", {{0s, perdu}, {60s, gagne}}, 1},
      {"an hour", {{0s, perdu}, {1h, gagne}}, 1},
      {"first focus after start", {{0s, gagne}}, 0},
      {"a focus gained twice", {{0s, perdu}, {61s, gagne}, {61s, gagne}}, 1},
      {"a short absence is forgotten", {{0s, perdu}, {10s, gagne}, {70s, gagne}}, 0},
      {"a later loss starts a new measure", {{0s, perdu}, {50s, perdu}, {50s, gagne}}, 0},
      {"each long absence looks again", {{0s, perdu}, {60s, gagne}, {0s, perdu}, {90s, gagne}}, 2},
      {"other events change nothing", {{0s, perdu}, {30s, WindowEvent::other}, {30s, gagne}}, 1},
      {"other events do not end the measure", {{0s, perdu}, {70s, WindowEvent::other}, {0s, gagne}}, 1},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    factice::Application application;
    Horloge horloge;
    for (const Evenement& e : c.evenements) {
      horloge.instant += e.apres;
      verifier_fraicheur(application, e.evenement, horloge.fonction());
    }
    std::vector<std::string> attendu(static_cast<std::size_t>(c.evaluations),
                                     "evaluate " + script_de_fraicheur_du_site());
    EXPECT_EQ(application.journal, attendu);
  }
}

TEST(VerifierFraicheur, ForgetsTheLossWhenItCannotMeasureOrHasNoWindow) {
  factice::Application application;
  Horloge horloge;
  const auto tenir = [&](WindowEvent evenement) {
    verifier_fraicheur(application, evenement, horloge.fonction());
  };

  // A clock that went back: the absence cannot be measured.
  tenir(WindowEvent::focus_lost);
  // The gain now comes one second before the recorded loss, and the loss is cleared all the same.
  horloge.instant -= 1s;
  tenir(WindowEvent::focus_gained);
  EXPECT_FALSE(application.etat().derniere_perte_de_focus.lock()->has_value());

  // No main window: nothing to evaluate, and the loss is still used up.
  tenir(WindowEvent::focus_lost);
  EXPECT_EQ(*application.etat().derniere_perte_de_focus.lock(), horloge.instant);
  auto principale = std::move(application.principale);
  horloge.instant += 2min;
  verifier_fraicheur(application, WindowEvent::focus_gained, horloge.fonction());
  EXPECT_FALSE(application.etat().derniere_perte_de_focus.lock()->has_value());
  EXPECT_TRUE(application.journal.empty());
}

TEST(VerifierFraicheur, HoldsTheLockWhileHandingTheScriptOver) {
  factice::Application application;
  Horloge horloge;
  verifier_fraicheur(application, WindowEvent::focus_lost, horloge.fonction());
  horloge.instant += 60s;

  // Declared outside the callback because the destructor of a std::async future waits for its
  // thread. Inside, it would wait for a lock that the calling thread still holds, and neither
  // could go on.
  std::future<void> autre_fil;
  bool bloque = false;
  application.principale->pendant_l_evaluation = [&] {
    autre_fil = std::async(std::launch::async, [&] { application.etat().derniere_perte_de_focus.lock(); });
    bloque = autre_fil.wait_for(100ms) == std::future_status::timeout;
  };
  verifier_fraicheur(application, WindowEvent::focus_gained, horloge.fonction());
  autre_fil.get();
  EXPECT_TRUE(bloque);
  EXPECT_EQ(application.journal.size(), 1u);
}

}  // namespace
}  // namespace taluvex
