/*
 * Follows a taluvex: link from a command line to the page shown in the window. LiensProfonds takes
 * the link out of the arguments, records it and passes it to its listener as a JSON array;
 * ouvrir_lien_profond parses that text, maps the link to a page of the site and sends the main
 * window there through the start page. instance_secondaire joins the two for a later launch and
 * then brings the window forward. A link that arrives this way before ecouter_liens_profonds has
 * run is kept until it does.
 */
#include "liens_profonds.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "application_factice.hpp"
#include "configuration.hpp"

namespace taluvex {
namespace {

using ApplicationFactice = factice::Application;

// What afficher_depart does with a site page: the start page carrying it, then the window
// forward.
std::vector<std::string> depart_vers(const std::string& page_du_site) {
  const auto page = url::Url::parse(page_du_site);
  EXPECT_TRUE(page) << page_du_site;
  // The order matters, since the tests compare the whole journal: navigation comes first, then the
  // window is restored, shown and focused.
  return {"navigate " + adresse_de_depart(page).href(), "restore", "show", "focus"};
}

std::string site() {
  return origine_du_site();
}

TEST(LiensProfonds, RaisesOnlyForTwoItemsWhoseSecondIsALinkOfItsScheme) {
  struct Cas {
    std::vector<std::string> elements;
    std::optional<std::string> charge;  // the event's payload, when one is raised
  };
  // A link is taken from exactly two elements, the program and the link; a third argument or a
  // missing program name voids it. The payload holds the parsed address, not the raw argument, so
  // TALUVEX:compte comes out as taluvex:compte and the quote in a"b is escaped for JSON. A link
  // the URL parser rejects raises nothing: 99999 is above the highest port, 65535, and a backslash
  // is forbidden in such a host.
  const std::vector<Cas> cas = {
      {{"/usr/bin/taluvex-mac", "taluvex://auth/callback?code=abc"},
       R"(["taluvex://auth/callback?code=abc"])"},
      {{"taluvex-mac", "TALUVEX:compte"}, R"(["taluvex:compte"])"},
      {{"taluvex-mac", "taluvex://page#partie"}, R"(["taluvex://page#partie"])"},
      {{"taluvex-mac", "taluvex://a\"b"}, R"(["taluvex://a\"b"])"},
      {{}, std::nullopt},
      {{"taluvex-mac"}, std::nullopt},
      {{"taluvex-mac", "taluvex://auth/callback", "--autre"}, std::nullopt},
      {{"taluvex://auth/callback"}, std::nullopt},
      {{"taluvex-mac", "https://taluvex.com/"}, std::nullopt},
      {{"taluvex-mac", "taluvexx://a"}, std::nullopt},
      {{"taluvex-mac", "compte"}, std::nullopt},
      {{"taluvex-mac", ""}, std::nullopt},
      {{"taluvex-mac", "taluvex://x:99999/"}, std::nullopt},
      {{"taluvex-mac", "taluvex://a\\b/"}, std::nullopt},
      // A command line need not be UTF-8: the URL parser replaces what is not.
      {{"taluvex-mac", std::string("taluvex://a\xff")}, R"(["taluvex://a%EF%BF%BD"])"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(testing::PrintToString(c.elements));
    LiensProfonds liens({"taluvex"});
    std::vector<std::string> charges;
    liens.ecouter([&](const std::string& charge) { charges.push_back(charge); });
    liens.recevoir_ligne_de_commande(c.elements);
    if (c.charge) {
      EXPECT_EQ(charges, std::vector<std::string>{*c.charge});
      ASSERT_TRUE(liens.lien_courant());
      // Rebuilding the payload from the recorded link shows that the listener and lien_courant
      // were given the same address.
      EXPECT_EQ(nlohmann::json::array({liens.lien_courant()->href()}).dump(), *c.charge);
    } else {
      EXPECT_TRUE(charges.empty());
      EXPECT_FALSE(liens.lien_courant());
    }
  }
}

TEST(LiensProfonds, ALinkBeforeAnyListenerIsRecordedAndHeardByNoOne) {
  LiensProfonds liens({"taluvex"});
  liens.recevoir_ligne_de_commande({"taluvex-mac", "taluvex://premier"});
  ASSERT_TRUE(liens.lien_courant());
  EXPECT_EQ(liens.lien_courant()->href(), "taluvex://premier");

  std::vector<std::string> charges;
  liens.ecouter([&](const std::string& charge) { charges.push_back(charge); });
  // ecouter does not replay a link received earlier through recevoir_ligne_de_commande; such a
  // link can only be read from lien_courant.
  EXPECT_TRUE(charges.empty());
  liens.recevoir_ligne_de_commande({"taluvex-mac"});
  EXPECT_EQ(liens.lien_courant()->href(), "taluvex://premier");  // only a new link replaces it
  liens.recevoir_ligne_de_commande({"taluvex-mac", "taluvex://second"});
  EXPECT_EQ(charges, std::vector<std::string>{R"(["taluvex://second"])"});
}

TEST(OuvrirLienProfond, ShowsTheSitePageOfTheLinkThroughTheStartPage) {
  struct Cas {
    std::string lien;
    std::string page;  // after the site's origin
  };
  const std::vector<Cas> cas = {
      {"taluvex://auth/callback?code=abc", "/auth/callback?code=abc"},
      {"taluvex:///compte", "/compte"},
      {"taluvex://compte/", "/compte/"},
      {"taluvex:compte", "/compte"},
      {"taluvex://", "/"},
      {"taluvex:", "/"},
      {"taluvex:///", "/"},
      {"taluvex://page#partie", "/page"},
      {"taluvex://page?#partie", "/page?"},
      {"taluvex://a/b?x=1&y=%C3%A9", "/a/b?x=1&y=%C3%A9"},
      {"taluvex://Compte/Profil", "/Compte/Profil"},
      // Hostile links stay on the site: nothing in them reaches the host, port or user.
      {"taluvex:////evil.example/x", "/evil.example/x"},
      {"taluvex://evil.example@x/y", "/x/y"},
      {"taluvex://user:motdepasse@x:8080/y", "/x/y"},
      {"taluvex:javascript:alert(1)", "/javascript:alert(1)"},
      {"taluvex://a/b\\c", "/a/b/c"},
      {"taluvex://../x", "/x"},
      {"taluvex://%2e%2e/%2e%2e/x", "/x"},
      {"taluvex://%2F%2Fevil.example/x", "/%2F%2Fevil.example/x"},
      {"taluvex:%2F%2Fevil.example", "/%2F%2Fevil.example"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.lien);
    ApplicationFactice application;
    ouvrir_lien_profond(application, nlohmann::json::array({c.lien}).dump());
    EXPECT_EQ(application.journal, depart_vers(site() + c.page));
    const auto lien = url::Url::parse(c.lien);
    ASSERT_TRUE(lien);
    // The mapping is also checked on its own, apart from the window, so that a wrong page can be
    // told from a wrong navigation.
    const url::Url page = page_du_site_du_lien(*lien);
    EXPECT_EQ(page.href(), site() + c.page);
    EXPECT_TRUE(meme_site(page));
  }
}

TEST(OuvrirLienProfond, TakesTheFirstLinkOfTheSchemeAndSkipsTheOthers) {
  ApplicationFactice application;
  ouvrir_lien_profond(
      application,
      R"(["https://evil.example/x", "mailto:a@b.example", "taluvex://premier", "taluvex://second"])");
  EXPECT_EQ(application.journal, depart_vers(site() + "/premier"));
}

TEST(OuvrirLienProfond, IgnoresTheWholeEventUnlessItIsAnArrayOfUrls) {
  const std::vector<std::string> charges = {
      "",
      "taluvex://auth/callback",
      R"("taluvex://auth/callback")",
      R"({"url": "taluvex://auth/callback"})",
      R"(["taluvex://auth/callback")",
      R"(["taluvex://auth/callback"] [])",
      R"([["taluvex://auth/callback"]])",
      R"([null])",
      R"([1])",
      R"([])",
      R"(["taluvex://a", 1])",
      R"(["taluvex://a", "taluvex://x:99999/"])",  // port out of range
      R"(["taluvex://a", "taluvex://a\\b/"])",     // backslash in an opaque host
      R"(["taluvex://a", "chemin/relatif"])",
      R"(["https://evil.example/", "mailto:a@b.example"])",
      R"(["taluvexx://a", "TALUVEX-APP://local/"])",
      std::string("[\"taluvex://a\xff\"]"),
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& charge : charges) {
    // Cut to 60 characters, since the nested entry alone is 200000 long.
    SCOPED_TRACE(charge.substr(0, 60));
    ApplicationFactice application;
    ouvrir_lien_profond(application, charge);
    EXPECT_TRUE(application.journal.empty()) << testing::PrintToString(application.journal);
  }
}

TEST(OuvrirLienProfond, DoesNothingWithoutTheMainWindow) {
  ApplicationFactice application;
  application.principale.reset();
  ouvrir_lien_profond(application, R"(["taluvex://auth/callback"])");
  EXPECT_TRUE(application.journal.empty());
}

// The callback as the running instance runs it, with the listener the setup step registers.
struct Instance {
  // Members are built in order and destroyed in reverse, so application exists before the listener
  // is registered and is still there when liens goes.
  ApplicationFactice application;
  LiensProfonds liens{{"taluvex"}};
  Instance() { ecouter_liens_profonds(application, liens); }
};

TEST(InstanceSecondaire, ALinkOpensItsPageThenTheWindowComesForward) {
  Instance instance;
  instance_secondaire(instance.application, instance.liens,
                      {"/usr/bin/taluvex-mac", "taluvex://auth/callback?code=abc#x"});
  std::vector<std::string> attendu = depart_vers(site() + "/auth/callback?code=abc");
  // depart_vers already ends with restore, show and focus; instance_secondaire then adds its own
  // restore and focus, which makes six entries in the journal.
  attendu.insert(attendu.end(), {"restore", "focus"});
  EXPECT_EQ(instance.application.journal, attendu);
}

TEST(InstanceSecondaire, AnythingElseOnlyRestoresAndFocusesWithoutShowingOrNavigating) {
  const std::vector<std::vector<std::string>> lignes = {
      {"/usr/bin/taluvex-mac"},
      {"/usr/bin/taluvex-mac", "taluvex://auth/callback", "encore"},
      {"/usr/bin/taluvex-mac", "https://taluvex.com/compte"},
      {"/usr/bin/taluvex-mac", "taluvex://x:99999/"},
      {},
  };
  for (const auto& ligne : lignes) {
    SCOPED_TRACE(testing::PrintToString(ligne));
    Instance instance;
    instance_secondaire(instance.application, instance.liens, ligne);
    EXPECT_EQ(instance.application.journal, (std::vector<std::string>{"restore", "focus"}));
  }
}

TEST(InstanceSecondaire, WithoutTheMainWindowTheLinkIsStillRecorded) {
  Instance instance;
  // The listener is already registered here, so the link does reach it, but there is no window to
  // navigate.
  instance.application.principale.reset();
  instance_secondaire(instance.application, instance.liens, {"taluvex-mac", "taluvex://compte"});
  EXPECT_TRUE(instance.application.journal.empty());
  ASSERT_TRUE(instance.liens.lien_courant());
  EXPECT_EQ(instance.liens.lien_courant()->href(), "taluvex://compte");
}

// A later launch during a slow start, before the setup step has registered the listener: its
// link is kept, the last one winning, and acted on once the listener exists; the program's own
// command line never is.
TEST(InstanceSecondaire, ALinkBeforeTheListenerIsActedOnOnceItExists) {
  // Instance is not used here, because its constructor would register the listener at once.
  ApplicationFactice application;
  LiensProfonds liens({"taluvex"});
  application.principale.reset();
  instance_secondaire(application, liens, {"taluvex-mac", "taluvex://premier"});
  instance_secondaire(application, liens, {"taluvex-mac", "taluvex://dernier?x=1"});
  instance_secondaire(application, liens, {"taluvex-mac"});
  liens.recevoir_ligne_de_commande({"taluvex-mac", "taluvex://propre"});
  EXPECT_TRUE(application.journal.empty());

  // The new window writes to the application's own journal, so its entries land beside the others.
  application.principale = std::make_unique<factice::Fenetre>(application.journal);
  ecouter_liens_profonds(application, liens);
  EXPECT_EQ(application.journal, depart_vers(site() + "/dernier?x=1"));
  // Told once: a second listener, and later launches without a link, hear nothing more.
  application.journal.clear();
  liens.ecouter([&](const std::string& charge) { application.journal.push_back(charge); });
  instance_secondaire(application, liens, {"taluvex-mac"});
  EXPECT_EQ(application.journal, (std::vector<std::string>{"restore", "focus"}));
}

}  // namespace
}  // namespace taluvex
