/*
 * Checks where an address may go: into the window, out to the system, or nowhere.
 * decider_navigation judges a request by its scheme and the sign-in parameter,
 * surveiller_chargement then watches the pages that do load and sends foreign ones to the browser
 * while the window returns to the last site page, and filtrer_nouvelle_fenetre turns pop-ups into
 * one of those two moves. The download tests follow a request from its chosen file name to the
 * folder shown at the end. The application state carries the last site page, the last address
 * handed out and the pending download between calls; the journal records the visible effects.
 */
#include "navigation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "application_factice.hpp"
#include "base/utf8_path.hpp"
#include "configuration.hpp"
#include "etat.hpp"

namespace taluvex {
namespace {

std::string site(std::string_view chemin = "/") {
  return origine_du_site() + std::string(chemin);
}

// The site's address with one "www." in front of the host (same scheme and port).
std::string site_www(std::string_view chemin = "/") {
  std::string origine = origine_du_site();
  origine.insert(origine.find("://") + 3, "www.");
  return origine + std::string(chemin);
}

std::string projet(std::string_view suite) {
  return "https://" + std::string(hote_projet_supabase) + std::string(suite);
}

// EXPECT does not stop the test, so text that fails to parse is reported and replaced by
// about:blank instead of dereferencing an empty optional.
url::Url analyser(const std::string& texte) {
  auto adresse = url::Url::parse(texte);
  EXPECT_TRUE(adresse.has_value()) << texte;
  return adresse.value_or(*url::Url::parse("about:blank"));
}

using Decision = platform::NavigationDecision;

struct CasDeNavigation {
  std::string adresse;
  Decision decision;
};

TEST(DeciderNavigation, DecidesBySchemeAndHandsProofKeySignInToTheSystem) {
  // An address goes to the system as a proof-key sign-in when it is https, its host is a subdomain
  // of supabase.co, its path is exactly /auth/v1/authorize and its query has a parameter named
  // code_challenge. The value may be empty or absent, and the port is ignored. Names are compared
  // after decoding and with case: code%5Fchallenge matches, whereas code+challenge decodes to a
  // name with a space and does not. A parameter in the fragment is no part of the query. Whatever
  // fails one of these tests is treated as an ordinary address of its scheme.
  const std::vector<CasDeNavigation> cas = {
      {"http://example.com/", Decision::show},
      {"http://" + std::string(*adresse_du_site().serialized_host()) + "/", Decision::show},
      {"blob:https://example.com/550e8400-e29b-41d4-a716-446655440000", Decision::show},
      {"data:text/html,<p>x</p>", Decision::show},
      {"about:blank", Decision::show},
      {std::string(origine_locale) + "/index.html?vers=x", Decision::show},
      {"mailto:contact@example.com?subject=Bonjour", Decision::hand_to_system},
      {"https://example.com/", Decision::show},
      {site("/fr/connexion"), Decision::show},
      // Sign-in with proof key, on any project of the service.
      {projet("/auth/v1/authorize?provider=google&code_challenge=abc&code_challenge_method=s256"),
       Decision::hand_to_system},
      {"https://autreprojet.supabase.co/auth/v1/authorize?code_challenge=abc", Decision::hand_to_system},
      {"HTTPS://AUTREPROJET.SUPABASE.CO/auth/v1/authorize?code_challenge=", Decision::hand_to_system},
      {projet("/auth/v1/authorize?code%5Fchallenge=abc"), Decision::hand_to_system},
      {projet("/auth/v1/authorize?&&code_challenge&x=1"), Decision::hand_to_system},
      {projet("/auth/v1/authorize?a=1+2&code_challenge=%ZZ"), Decision::hand_to_system},
      {"https://p.supabase.co:8443/auth/v1/authorize?code_challenge=abc", Decision::hand_to_system},
      // Not that request: it stays in the window.
      {projet("/auth/v1/authorize?provider=google"), Decision::show},
      {projet("/auth/v1/authorize"), Decision::show},
      {projet("/auth/v1/authorize?"), Decision::show},
      {projet("/auth/v1/authorize/?code_challenge=abc"), Decision::show},
      {projet("/auth/v1/AUTHORIZE?code_challenge=abc"), Decision::show},
      {projet("/auth/v1/authorize?Code_Challenge=abc"), Decision::show},
      {projet("/auth/v1/authorize?code_challenge_method=s256"), Decision::show},
      {projet("/auth/v1/authorize?code+challenge=abc"), Decision::show},
      {projet("/auth/v1/authorize?x=1#code_challenge=abc"), Decision::show},
      {"https://supabase.co/auth/v1/authorize?code_challenge=abc", Decision::show},
      {"https://p.supabase.co.evil.example/auth/v1/authorize?code_challenge=abc", Decision::show},
      {"https://p.supabase.co./auth/v1/authorize?code_challenge=abc", Decision::show},
      {"http://p.supabase.co/auth/v1/authorize?code_challenge=abc", Decision::show},
      // Every other scheme: refused, and nothing opens.
      {"ftp://ftp.example.com/fichier", Decision::refuse},
      {"file:///etc/passwd", Decision::refuse},
      {"ws://example.com/", Decision::refuse},
      {"wss://example.com/", Decision::refuse},
      {"javascript:alert(1)", Decision::refuse},
      {"taluvex://auth/callback?code=1", Decision::refuse},
      {"chrome://settings", Decision::refuse},
      {"intent://x#Intent;end", Decision::refuse},
  };
  const platform::WebviewHooks crochets = crochets_de_navigation();
  for (const CasDeNavigation& un_cas : cas) {
    EXPECT_EQ(decider_navigation(analyser(un_cas.adresse)), un_cas.decision) << un_cas.adresse;
    // The hooks the shell sees say the same, and handing out opens exactly that address.
    EXPECT_EQ(crochets.navigation(un_cas.adresse), un_cas.decision) << un_cas.adresse;
    // A new application for each case keeps its journal down to this one address, written in its
    // parsed form.
    if (un_cas.decision == Decision::hand_to_system) {
      factice::Application application;
      crochets.hand_to_system(application, un_cas.adresse);
      EXPECT_EQ(application.journal, std::vector<std::string>{"open " + analyser(un_cas.adresse).href()})
          << un_cas.adresse;
    }
  }
}

TEST(PeutEtreAffichee, OnlyTheSiteTheLocalPagesAndIdentityProviders) {
  const std::string hote_du_site = *adresse_du_site().serialized_host();
  const std::vector<std::pair<std::string, bool>> cas = {
      {site(), true},
      {site("/fr/connexion?x=1#haut"), true},
      {site_www("/page"), true},
      {"https://www.www." + hote_du_site + "/", false},
      {"https://app." + hote_du_site + "/", false},
      {"http://" + hote_du_site + "/", false},
      {"https://" + hote_du_site + ":4444/", false},
      {"https://" + hote_du_site + "./", false},
      {"https://user@" + hote_du_site.substr(0, 0) + "evil.example/", false},
      {"https://" + hote_du_site + "@evil.example/", false},
      {"https://evil.example\\@" + hote_du_site + "/", false},
      {std::string(origine_locale) + "/index.html?vers=x", true},
      {std::string(origine_locale) + "/accueil.html", true},
      {std::string(origine_locale) + ":8080/index.html", true},
      // On an http local origin, only its own host is local.
      {"http://" + std::string(hote_local) + ".example/index.html", false},
      {"http://evil.example/index.html", false},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"https://google.com/", true},
      {"https://www.google.com/search", true},
      {"https://accounts.google.com/o/oauth2/v2/auth", true},
      {"https://google.com:8443/", true},
      {"https://accounts.google.fr/", true},
      {"https://accounts.google.co.uk/", true},
      {"https://accounts.google.com.br/", true},
      {"https://accounts.google.evil.example/", false},
      {"https://accounts.google.blogspot.com/", false},
      {"https://accounts.google./", false},
      {"https://accounts.google.example/", false},
      {"https://notgoogle.com/", false},
      {"https://google.com.evil.example/", false},
      {"https://google.com./", false},
      {"https://g\xD0\xBE\xD0\xBEgle.com/", false},         // Cyrillic o: xn--ggle-55da.com
      {"https://\xD0\xB0\x63\x63ounts.google.fr/", false},  // Cyrillic a
      {"http://google.com/", false},
      {"https://accounts.youtube.com/accounts/SetSID", true},
      {"https://www.youtube.com/", false},
      {"https://appleid.apple.com/auth/authorize", true},
      {"https://apple.com/", false},
      {"https://www.appleid.apple.com/", false},
      {projet("/auth/v1/authorize?provider=google"), true},
      {"https://autreprojet.supabase.co/auth/v1/authorize", false},
      {"https://example.com/", false},
      {"data:text/html,x", false},
      // Same origin as the site, yet a document made by a script, not a page of the site.
      {"blob:" + site("/550e8400-e29b-41d4-a716-446655440000"), false},
      {"blob:https://example.com/550e8400-e29b-41d4-a716-446655440000", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [adresse, attendu] : cas) {
    const auto analysee = url::Url::parse(adresse);
    // ASSERT leaves the test here, since the next line dereferences the result.
    ASSERT_TRUE(analysee.has_value()) << adresse;
    // The parsed form is printed as well because it can differ from the text, for instance when
    // Cyrillic letters become an xn-- host.
    EXPECT_EQ(peut_etre_affichee(*analysee), attendu) << adresse << " parsed as " << analysee->href();
  }
}

// Feeds load reports to surveiller_chargement and reads its effects back from the journal. The
// application lives as long as the test, so the remembered page and the last address handed out
// carry over from one charger call to the next.
class SurveillerChargement : public ::testing::Test {
 protected:
  void charger(const std::string& adresse, platform::PageLoad evenement, bool par_l_utilisateur = false) {
    surveiller_chargement(application, *application.principale, analyser(adresse), evenement,
                          par_l_utilisateur);
  }
  // Keeps the browser openings in order and cuts the 5 characters of "open ". navigations does the
  // same with the 9 of "navigate ". Taken separately, the two lists no longer show which effect
  // came first.
  std::vector<std::string> ouvertures() const {
    std::vector<std::string> resultat;
    for (const std::string& ligne : application.journal) {
      if (ligne.starts_with("open ")) resultat.push_back(ligne.substr(5));
    }
    return resultat;
  }
  std::vector<std::string> navigations() const {
    std::vector<std::string> resultat;
    for (const std::string& ligne : application.journal) {
      if (ligne.starts_with("navigate ")) resultat.push_back(ligne.substr(9));
    }
    return resultat;
  }

  factice::Application application;
  // The start page without a site page inside, which is where the window returns as long as no
  // site page has finished loading.
  const std::string depart = adresse_de_depart().href();
};

TEST_F(SurveillerChargement, RemembersTheLastSitePageOnceItFinishesLoading) {
  charger(site("/a"), platform::PageLoad::started);
  // A page that has merely started may still fail or redirect, so it is not remembered yet.
  EXPECT_FALSE(application.etat().derniere_page_du_site.lock()->has_value());
  charger(site("/a"), platform::PageLoad::finished);
  charger(site_www("/b?x=1#y"), platform::PageLoad::finished);
  // Local pages and identity providers are shown but never remembered.
  charger(depart, platform::PageLoad::finished);
  charger("https://accounts.google.com/", platform::PageLoad::finished);
  EXPECT_EQ((*application.etat().derniere_page_du_site.lock())->href(), site_www("/b?x=1#y"));
  EXPECT_TRUE(application.journal.empty());
}

TEST_F(SurveillerChargement, AForeignPageGoesToTheBrowserOnceAndTheWindowComesBack) {
  const std::string etrangere = "https://etranger.example/page";
  // Before any site page: back to the plain start page.
  charger(etrangere, platform::PageLoad::started);
  charger(etrangere, platform::PageLoad::finished);
  EXPECT_EQ(ouvertures(), std::vector<std::string>{etrangere});
  // Both reports send the window back, but the second finds the address already handed out and
  // does not open it again: two navigations, one opening.
  EXPECT_EQ(navigations(), (std::vector<std::string>{depart, depart}));

  charger(site("/derniere"), platform::PageLoad::finished);
  charger(etrangere, platform::PageLoad::started);
  EXPECT_EQ(ouvertures(), std::vector<std::string>{etrangere}) << "the same address twice in a row";
  // The repeated address opens nothing, yet the window must still leave the foreign page, and it
  // now has a site page to go back to.
  EXPECT_EQ(navigations().back(), site("/derniere"));

  // Another foreign page in between makes the first one open again.
  charger("https://autre.example/", platform::PageLoad::started);
  charger(etrangere, platform::PageLoad::started);
  EXPECT_EQ(ouvertures(), (std::vector<std::string>{etrangere, "https://autre.example/", etrangere}));
  // One address is remembered, the latest, which is why a different page in between is enough to
  // open the first again.
  EXPECT_EQ((*application.etat().dernier_lien_externe.lock())->href(), etrangere);
}

TEST_F(SurveillerChargement, TheSameLinkClickedAgainOpensTheBrowserAgain) {
  const std::string etrangere = "https://etranger.example/page";
  charger(site("/derniere"), platform::PageLoad::finished);
  // Clicked, then its finish report; clicked again after the browser tab was closed, a page
  // that this time first reports itself when it finishes.
  charger(etrangere, platform::PageLoad::started, true);
  charger(etrangere, platform::PageLoad::finished);
  charger(etrangere, platform::PageLoad::finished, true);
  // A page sending itself there again and again, with no user action.
  for (int fois = 0; fois < 5; ++fois) charger(etrangere, platform::PageLoad::started);
  EXPECT_EQ(ouvertures(), (std::vector<std::string>{etrangere, etrangere}));
  // Three reports come from the clicks and five from the loop, and each of them sends the window
  // back: 3 + 5 = 8. The browser opens for the two user actions alone.
  EXPECT_EQ(navigations(), std::vector<std::string>(8, site("/derniere")));
}

TEST(DoitOuvrirDansNavigateur, AUserActionOpensWhateverWasHandedOutLast) {
  const url::Url etrangere = analyser("https://etranger.example/page");
  const std::optional<url::Url> aucun;
  const std::optional<url::Url> meme = etrangere;
  const std::optional<url::Url> autre = analyser("https://autre.example/");
  struct Cas {
    // A reference to one of the optionals declared above, which must outlive the table.
    const std::optional<url::Url>& dernier;
    bool par_l_utilisateur;
    bool attendu;
  };
  // The six combinations of last address and user action; the one refusal is the same address
  // again without a user action.
  const std::vector<Cas> cas = {
      {aucun, false, true}, {autre, false, true}, {meme, false, false},
      {aucun, true, true},  {autre, true, true},  {meme, true, true},
  };
  for (const Cas& un_cas : cas) {
    EXPECT_EQ(doit_ouvrir_dans_navigateur(un_cas.dernier, etrangere, un_cas.par_l_utilisateur),
              un_cas.attendu)
        << (un_cas.dernier ? un_cas.dernier->href() : "none") << " " << un_cas.par_l_utilisateur;
  }
}

TEST_F(SurveillerChargement, AddressesTheSystemDoesNotTakeComeBackWithoutOpeningAnything) {
  charger(site("/page"), platform::PageLoad::finished);
  for (const std::string& adresse :
       {std::string("data:text/html,x"), "blob:" + site("/1234"), std::string("file:///tmp/x")}) {
    charger(adresse, platform::PageLoad::started);
    EXPECT_EQ(navigations().back(), site("/page")) << adresse;
  }
  EXPECT_TRUE(ouvertures().empty());
  // The site on http, another subdomain, another Supabase project: foreign.
  const std::string hote = *adresse_du_site().serialized_host();
  // These use http or https, so the browser can take them. They differ from one another, so none
  // is held back as a repetition, and three loads give three openings.
  for (const std::string& adresse : {"http://" + hote + "/", "https://app." + hote + "/",
                                     std::string("https://autreprojet.supabase.co/x")}) {
    charger(adresse, platform::PageLoad::started);
  }
  EXPECT_EQ(ouvertures().size(), 3U);
}

TEST(FiltrerNouvelleFenetre, NeverOpensASecondWindow) {
  factice::Application application;
  EXPECT_EQ(filtrer_nouvelle_fenetre(application, analyser(site_www("/nouvelle"))),
            platform::NewWindowResponse::deny);
  EXPECT_EQ(filtrer_nouvelle_fenetre(application, analyser("https://etranger.example/")),
            platform::NewWindowResponse::deny);
  EXPECT_EQ(filtrer_nouvelle_fenetre(application, analyser("about:blank")),
            platform::NewWindowResponse::deny);
  EXPECT_EQ(filtrer_nouvelle_fenetre(application, analyser("mailto:a@example.com")),
            platform::NewWindowResponse::deny);
  // Four denials leave three effects: the site page is loaded in the main window, the https and
  // mailto addresses go to the system, and about:blank does nothing.
  EXPECT_EQ(application.journal,
            (std::vector<std::string>{"navigate " + site_www("/nouvelle"), "open https://etranger.example/",
                                      "open mailto:a@example.com"}));
  application.principale.reset();
  // With no main window a site address is dropped rather than handed to the browser, so the count
  // stays at three.
  filtrer_nouvelle_fenetre(application, analyser(site("/sans-fenetre")));
  EXPECT_EQ(application.journal.size(), 3U);
}

TEST(CrochetsDeNavigation, APopUpNobodyAskedForGoesNowhere) {
  factice::Application application;
  const platform::WebviewHooks crochets = crochets_de_navigation();
  // The last argument says whether the user asked for the window. With false, neither the site
  // page nor the foreign one has any effect; with true, the same two addresses give a navigation
  // and an opening.
  for (const std::string& adresse : {site("/fenetre"), std::string("https://etranger.example/")}) {
    EXPECT_EQ(crochets.new_window(application, adresse, false), platform::NewWindowResponse::deny);
  }
  EXPECT_TRUE(application.journal.empty());
  crochets.new_window(application, site("/fenetre"), true);
  crochets.new_window(application, "https://etranger.example/", true);
  EXPECT_EQ(application.journal,
            (std::vector<std::string>{"navigate " + site("/fenetre"), "open https://etranger.example/"}));
}

TEST(OuvrirDansNavigateur, OpensOnlyMailtoHttpsAndHttp) {
  factice::Application application;
  for (const char* adresse :
       {"mailto:a@example.com", "https://example.com/a?b#c", "http://example.com/", "ftp://x/",
        "file:///etc/passwd", "data:,x", "javascript:alert(1)", "taluvex://x", "about:blank"}) {
    ouvrir_dans_navigateur(application, analyser(adresse));
  }
  // The other six schemes leave no entry, and the accepted addresses keep their query and
  // fragment.
  EXPECT_EQ(application.journal,
            (std::vector<std::string>{"open mailto:a@example.com", "open https://example.com/a?b#c",
                                      "open http://example.com/"}));
}

class SuivreTelechargement : public ::testing::Test {
 protected:
  // The folder bears the name of the running test, so two tests of this fixture do not see each
  // other's files.
  void SetUp() override {
    dossier = std::filesystem::temp_directory_path() /
              ("taluvex-telechargement-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dossier);
  }
  void TearDown() override { std::filesystem::remove_all(dossier); }

  // The file must really exist, because the end of a download shows nothing for a path that is not
  // on disk.
  std::filesystem::path fichier(const std::string& nom) {
    std::ofstream(dossier / nom) << "x";
    return dossier / nom;
  }
  // The engine proposes the file's own name in its folder; nothing there is taken.
  std::filesystem::path demande(const std::filesystem::path& chemin) {
    return destination_du_telechargement(
        application, {"https://x/f", chemin.parent_path(), chemin.filename().string(), nullptr});
  }
  // Without a path the report gives only success or failure, and the file has to come from the
  // remembered request.
  void fin(bool succes, std::optional<std::filesystem::path> chemin = std::nullopt) {
    montrer_telechargement_fini(application, {"https://x/f", std::move(chemin), succes});
  }

  factice::Application application;
  std::filesystem::path dossier;
};

TEST_F(SuivreTelechargement, ShowsTheFileWhenTheDownloadSucceeds) {
  const auto chemin = fichier("rapport.pdf");
  EXPECT_EQ(demande(chemin), chemin);
  fin(true, chemin);
  EXPECT_EQ(application.journal, std::vector<std::string>{"folder " + chemin.string()});
  // The end of the download uses up the request, so a later report cannot show the same file
  // again.
  EXPECT_FALSE(application.etat().telechargement_en_cours.lock()->has_value());
}

TEST_F(SuivreTelechargement, AFailureAVanishedFileOrNoRequestShowsNothing) {
  EXPECT_EQ(demande(fichier("echec.pdf")), dossier / "echec.pdf");
  fin(false);
  // This file is never created, so the successful end below has a request but nothing on disk to
  // show. The second successful end has no request left at all.
  EXPECT_EQ(demande(dossier / "disparu.pdf"), dossier / "disparu.pdf");
  fin(true);
  fin(true);
  EXPECT_TRUE(application.journal.empty());
}

TEST_F(SuivreTelechargement, ATakenPathGivesAFreeNameAndTheEndShowsThatOne) {
  fichier("rapport.pdf");
  // The second condition makes "rapport (1).pdf" count as taken although it is not on disk.
  // Together with the existing rapport.pdf, that moves the choice on to number 2.
  const auto pris = [this](const std::filesystem::path& chemin) {
    return std::filesystem::exists(chemin) || chemin == dossier / "rapport (1).pdf";  // a download running
  };
  const auto chemin =
      destination_du_telechargement(application, {"https://x/rapport.pdf", dossier, "../rapport.pdf", pris});
  EXPECT_EQ(chemin, dossier / "rapport (2).pdf");
  std::ofstream(chemin) << "x";
  fin(true, chemin);
  EXPECT_EQ(application.journal, std::vector<std::string>{"folder " + chemin.string()});
}

TEST_F(SuivreTelechargement, TwoRequestsBeforeTheEndShowTheSecondOnce) {
  const auto premier = fichier("premier.pdf");
  const auto second = fichier("second.pdf");
  demande(premier);
  // The state has room for one pending request, so this one replaces the first. Two successful
  // ends then give a single entry, for second.pdf.
  demande(second);
  fin(true, premier);
  fin(true, second);
  EXPECT_EQ(application.journal, std::vector<std::string>{"folder " + second.string()});
}

TEST_F(SuivreTelechargement, ARelativePathBecomesAbsolute) {
  // The working directory belongs to the whole process, so it has to be put back, and before
  // TearDown removes the folder it points to.
  const auto ancien = std::filesystem::current_path();
  std::filesystem::current_path(dossier);
  fichier("relatif.txt");
  demande("relatif.txt");
  // No path is given here, so the one shown comes from the request, where it was the bare name
  // relatif.txt. It is resolved against the folder that is current until the next line.
  fin(true);
  std::filesystem::current_path(ancien);
  EXPECT_EQ(application.journal, std::vector<std::string>{"folder " + (dossier / "relatif.txt").string()});
}

TEST(CheminLibre, NeverReplacesAnExistingFile) {
  const std::filesystem::path dossier = "/telechargements";
  struct Cas {
    std::string propose;
    std::set<std::string> existants;
    std::string attendu;
  };
  // The number goes before the whole extension, so archive.tar.gz becomes archive (1).tar.gz, and
  // a leading dot counts as part of the name: .profil becomes .profil (1). Counting starts at 1
  // and goes up until the name is free. Folders in the proposal are cut off, leaving passwd from
  // ../../etc/passwd, and a proposal with no usable file name falls back to telechargement.
  const std::vector<Cas> cas = {
      {"rapport.pdf", {}, "rapport.pdf"},
      {"rapport.pdf", {"rapport.pdf"}, "rapport (1).pdf"},
      {"rapport.pdf", {"rapport.pdf", "rapport (1).pdf"}, "rapport (2).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive (1).tar.gz"},
      {"LISEZMOI", {"LISEZMOI"}, "LISEZMOI (1)"},
      {".profil", {".profil"}, ".profil (1)"},
      {"../../etc/passwd", {}, "passwd"},
      {"", {}, "telechargement"},
      {"..", {}, "telechargement"},
      {"sous/", {}, "telechargement"},
      {"été 2026.pdf", {"été 2026.pdf"}, "été 2026 (1).pdf"},
  };
  for (const Cas& un_cas : cas) {
    // The folder need not exist, since this function alone says what is taken. A candidate outside
    // dossier counts as free, so it would be returned and fail the comparison below.
    const auto chemin = chemin_libre(dossier, un_cas.propose, [&](const std::filesystem::path& candidat) {
      return candidat.parent_path() == dossier && un_cas.existants.contains(utf8_of(candidat.filename()));
    });
    // Converted explicitly because a path built from a plain string may use another encoding on
    // Windows, which would spoil the accented names.
    EXPECT_EQ(chemin, dossier / path_from_utf8(un_cas.attendu)) << un_cas.propose;
  }
}

TEST(CrochetsDeNavigation, AnUnreadableAddressIsRefusedOrIgnored) {
  factice::Application application;
  const platform::WebviewHooks crochets = crochets_de_navigation();
  // The hooks receive text, not parsed addresses, so each must cope with a failed parse:
  // navigation refuses, new_window denies, and the other two do nothing, even when a user action
  // is reported.
  EXPECT_EQ(crochets.navigation("not a url"), Decision::refuse);
  crochets.hand_to_system(application, "not a url");
  crochets.page_load(application, *application.principale, "::", platform::PageLoad::started, true);
  EXPECT_EQ(crochets.new_window(application, "", true), platform::NewWindowResponse::deny);
  EXPECT_TRUE(application.journal.empty());
}

}  // namespace
}  // namespace taluvex
