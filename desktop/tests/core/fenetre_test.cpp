/*
 * Checks the main window: its settings, the way to the start page, the recovery after the web
 * process ends, and the languages given to the engine. The hooks are taken from the real settings
 * and called by hand on a fake application, whose journal shows the navigation and then the three
 * steps that bring the window forward. A finished site page is remembered as the place to return
 * to. `ArretsDuMoteur` counts recent ends and decides whether the start page may go back there by
 * itself.
 */
#include "fenetre.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "application_factice.hpp"
#include "configuration.hpp"

namespace taluvex {
namespace {

TEST(ScriptDuPont, IsTheTextAsWritten) {
  // The whole text is compared, so a change of spacing fails too. `defineProperty` without further
  // options makes the property read-only and `freeze` fixes its fields, so page scripts can
  // neither replace nor alter it.
  EXPECT_EQ(script_du_pont(),
            "Object.defineProperty(window, 'taluvexMac', { value: Object.freeze({ version: '0.3.3', site: '" +
                std::string(adresse_du_site_texte) + "', retour: 'taluvex' }) });");
}

TEST(ReglagesDeLaFenetrePrincipale, AreTheConfiguredValuesWithEveryHookSet) {
  const platform::WindowSettings reglages = reglages_de_la_fenetre_principale();
  EXPECT_EQ(reglages.label, etiquette_principale);
  EXPECT_EQ(reglages.title, "Taluvex");
  EXPECT_EQ(reglages.address, std::string(origine_locale) + "/index.html");
  // Compared in the order width, height, minimum width, minimum height.
  EXPECT_EQ((std::vector<int>{reglages.width, reglages.height, reglages.min_width, reglages.min_height}),
            (std::vector<int>{1280, 860, 380, 560}));
  EXPECT_EQ((std::vector<int>{reglages.background.red, reglages.background.green, reglages.background.blue,
                              reglages.background.alpha}),
            (std::vector<int>{10, 13, 20, 255}));
  EXPECT_EQ(reglages.initialization_script, script_du_pont());
  // One expectation covers the seven hooks, so a failure does not tell which one is unset.
  EXPECT_TRUE(reglages.hooks.navigation && reglages.hooks.hand_to_system && reglages.hooks.page_load &&
              reglages.hooks.new_window && reglages.hooks.download_requested &&
              reglages.hooks.download_finished && reglages.hooks.web_process_ended);
}

TEST(AfficherDepart, NavigatesToTheStartPageThenBringsTheWindowForward) {
  factice::Application application;
  const std::string destination = origine_du_site() + "/fr/compte?onglet=1#haut";
  afficher_depart(application, url::Url::parse(destination));
  // A destination off the site still shows the start page, but without `vers`.
  afficher_depart(application, url::Url::parse("https://etranger.example/"));
  afficher_depart(application);
  const std::string depart = std::string(origine_locale) + "/index.html";
  // `serialize_urlencoded` gives "x=" followed by the encoded value; `substr(2)` removes those two
  // characters and keeps the value, which can then follow `?vars=` under the real name.
  EXPECT_EQ(application.journal,
            (std::vector<std::string>{
                "navigate " + depart + "?vers=" + url::serialize_urlencoded({{"x", destination}}).substr(2),
                "restore", "show", "focus", "navigate " + depart, "restore", "show", "focus",
                "navigate " + depart, "restore", "show", "focus"}));
  application.principale.reset();
  afficher_depart(application);
  // Three calls with four entries each make 12; the call without a window adds none.
  EXPECT_EQ(application.journal.size(), 12U);
}

TEST(ReprendreApresArretDuMoteur, BringsTheLastSitePageBackThroughTheStartPage) {
  factice::Application application;
  // The hooks come from the settings, so this also checks that they are connected to the recovery,
  // not just that the recovery works.
  const platform::WebviewHooks crochets = reglages_de_la_fenetre_principale().hooks;
  const std::string depart = std::string(origine_locale) + "/index.html";
  // Nothing of the site shown yet: the plain start page, which decides where to go.
  crochets.web_process_ended(application);
  EXPECT_EQ(application.journal,
            (std::vector<std::string>{"navigate " + depart, "restore", "show", "focus"}));
  // The last site page that finished loading is the way back; a foreign page handed out since,
  // or a site page still loading, is not.
  crochets.page_load(application, *application.principale, origine_du_site() + "/fr/compte?a=1",
                     platform::PageLoad::finished, false);
  crochets.page_load(application, *application.principale, "https://etranger.example/",
                     platform::PageLoad::started, false);
  crochets.page_load(application, *application.principale, origine_du_site() + "/fr/autre",
                     platform::PageLoad::started, false);
  application.journal.clear();
  // This is the second end for this application, so it may still return to the page; a third
  // within a minute would add the `arret` flag.
  crochets.web_process_ended(application);
  EXPECT_EQ(application.journal,
            (std::vector<std::string>{
                "navigate " + depart + "?vers=" +
                    url::serialize_urlencoded({{"x", origine_du_site() + "/fr/compte?a=1"}}).substr(2),
                "restore", "show", "focus"}));
}

TEST(ArretsDuMoteur, StayOnTheStartPageFromTheThirdEndWithinAMinute) {
  using namespace std::chrono_literals;
  // The instants are passed in as offsets from a fixed point, so the test covers minutes without
  // waiting.
  const std::chrono::steady_clock::time_point t0{};
  // Ends at these offsets, and whether each may still go back to the last site page.
  const std::vector<std::pair<std::vector<std::chrono::milliseconds>, std::vector<bool>>> cas = {
      {{0ms, 1ms, 2ms, 3ms}, {true, true, false, false}},
      {{0ms, 30s, 59999ms}, {true, true, false}},
      {{0ms, 30s, 60s}, {true, true, true}},  // the first has left the minute
      {{0ms, 61s, 122s, 183s}, {true, true, true, true}},
      {{0ms, 10s, 20s, 65s, 70s}, {true, true, false, false, false}},  // still three within the minute
  };
  for (const auto& [instants, attendu] : cas) {
    // A new counter for each case, since `noter` both records the end and gives the verdict.
    ArretsDuMoteur arrets;
    std::vector<bool> obtenu;
    for (const auto instant : instants) obtenu.push_back(arrets.noter(t0 + instant));
    EXPECT_EQ(obtenu, attendu) << ::testing::PrintToString(instants.size());
  }
}

TEST(ReprendreApresArretDuMoteur, TheStartPageWaitsForTheUserFromTheThirdEndInAMinute) {
  const std::string depart = "navigate " + std::string(origine_locale) + "/index.html";
  const std::string vers =
      "?vers=" + url::serialize_urlencoded({{"x", origine_du_site() + "/fr/plante"}}).substr(2);
  // With a site page shown, the start page keeps it for the retry; with none, it has only the flag.
  for (const bool page_vue : {true, false}) {
    factice::Application application;
    const platform::WebviewHooks crochets = reglages_de_la_fenetre_principale().hooks;
    if (page_vue) {
      crochets.page_load(application, *application.principale, origine_du_site() + "/fr/plante",
                         platform::PageLoad::finished, false);
    }
    const std::string retour = page_vue ? depart + vers : depart;
    // The flag is joined with "&" after a destination and with "?" when it is the only parameter.
    const std::string attente = page_vue ? depart + vers + "&arret=1" : depart + "?arret=1";
    std::vector<std::string> navigations;
    for (int fois = 0; fois < 4; ++fois) {
      // Emptied before each end, so that the first entry is the navigation caused by this one.
      application.journal.clear();
      crochets.web_process_ended(application);
      // Must stop the test on a wrong size, because `front()` and `begin() + 1` below need entries
      // to be there.
      ASSERT_EQ(application.journal.size(), 4U);
      navigations.push_back(application.journal.front());
    }
    EXPECT_EQ(navigations, (std::vector<std::string>{retour, retour, attente, attente}));
    // Looks at the journal of the fourth end: the window still comes forward when the start page
    // waits for the user.
    EXPECT_EQ((std::vector<std::string>(application.journal.begin() + 1, application.journal.end())),
              (std::vector<std::string>{"restore", "show", "focus"}));
  }
}

TEST(LanguesDuMoteur, FollowTheDesktopsPreferredLanguages) {
  using Liste = std::optional<std::vector<std::string>>;
  // Names are cut like locale names, "_" becomes "-", repeats are dropped and the letter case is
  // kept. `fr_FR.UTF-8` and `fr_FR` both give "fr-FR", `fr.UTF-8` and `fr` both give "fr", and `C`
  // gives nothing, which leaves two tags. When no entry gives a tag, the list is "fr" alone. From
  // `fr_FR;x` only the usable beginning "fr" remains.
  const std::vector<std::pair<Liste, std::vector<std::string>>> cas = {
      {std::nullopt, {"fr"}},
      {std::vector<std::string>{}, {"fr"}},
      {std::vector<std::string>{"C"}, {"fr"}},
      {std::vector<std::string>{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, {"fr-FR", "fr"}},
      {std::vector<std::string>{"fr_CA"}, {"fr-CA"}},
      {std::vector<std::string>{"FR-fr"}, {"FR-fr"}},
      {std::vector<std::string>{"en_US.UTF-8", "en_US", "en", "C"}, {"en-US", "en"}},
      {std::vector<std::string>{"de_DE@euro", "de_DE", "de"}, {"de-DE", "de"}},
      {std::vector<std::string>{"", "POSIX", "it_IT"}, {"it-IT"}},
      {std::vector<std::string>{"en_GB", "fr_FR"}, {"en-GB", "fr-FR"}},
      // Names no tag can carry still decide as the native rule does.
      {std::vector<std::string>{".UTF-8", "fr"}, {"fr"}},
      {std::vector<std::string>{"f"}, {"f"}},
      {std::vector<std::string>{"fr_FR;x", "de"}, {"fr", "de"}},
  };
  for (const auto& [langues, attendu] : cas) {
    const std::vector<std::string> etiquettes = langues_du_moteur(langues);
    EXPECT_EQ(etiquettes, attendu);
    // The list must have a first tag, which is read just below.
    ASSERT_FALSE(etiquettes.empty());
    // `| 0x20` turns an ASCII capital into its small letter, 'F' (0x46) into 'f' (0x66), so
    // "FR-fr" counts as French. The result must match `langue_francaise`, or the pages and the
    // native texts would differ in language.
    const bool premiere_en_francais = etiquettes.front().size() >= 2 &&
                                      (etiquettes.front()[0] | 0x20) == 'f' &&
                                      (etiquettes.front()[1] | 0x20) == 'r';
    EXPECT_EQ(premiere_en_francais, langue_francaise(langues)) << etiquettes.front();
  }
  // Whatever the native rule says of a locale name, the pages agree with it.
  for (const char* nom : {"C.UTF-8", "C.utf8", "en@quot", "fr_FR@euro", "sr_RS@latin", "-", "fr-", "zz"}) {
    // No particular tag is expected for these names, only the same answer from both functions.
    // `front()` relies on the list never being empty, even for a name such as "-".
    const std::vector<std::string> langues = {nom};
    const std::string premiere = langues_du_moteur(langues).front();
    const bool premiere_en_francais =
        premiere.size() >= 2 && (premiere[0] | 0x20) == 'f' && (premiere[1] | 0x20) == 'r';
    EXPECT_EQ(premiere_en_francais, langue_francaise(langues)) << nom;
  }
}

}  // namespace
}  // namespace taluvex
