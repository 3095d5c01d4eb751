/*
 * Checks the rules built on the configured site address and on the desktop's language. `meme_site`
 * decides whether a URL belongs to the site, and the start page addresses carry a destination only
 * when it does. The expected texts are assembled from the host and port helpers below. The
 * language tests show how locale names are reduced to a language and when French is chosen.
 */
#include "configuration.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "application_factice.hpp"

namespace taluvex {
namespace {

// The cases are written against the configured site, so they hold for the release
// address (no port) and for the test site (explicit port) alike.
std::string hote() {
  return adresse_du_site().hostname();
}
std::string port() {
  const std::string valeur = adresse_du_site().port();
  return valeur.empty() ? "" : ":" + valeur;
}
// Assembled from its parts rather than read from `origine_du_site`, which is itself compared with
// this value further down.
std::string site() {
  return "https://" + hote() + port();
}
bool site_sans_port() {
  return port().empty();
}

// Changes ASCII letters only, whatever the locale; digits, dots and hyphens stay as they are.
std::string majuscules(std::string texte) {
  for (char& c : texte) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return texte;
}

// An address that does not parse is reported as a failure, because the `false` returned for it
// would otherwise satisfy a case that expects `false`.
bool meme_site_texte(const std::string& texte) {
  const auto adresse = url::Url::parse(texte);
  if (!adresse) ADD_FAILURE() << "does not parse: " << texte;
  return adresse && meme_site(*adresse);
}

TEST(MemeSite, FollowsTheSiteRules) {
  // URL parsing removes tabs and line breaks, so a tab inside the host still gives the same host.
  const std::string tab_dans_l_hote =
      "https://" + hote().substr(0, 2) + "\t" + hote().substr(2) + port() + "/";
  // Room for "%", two hexadecimal digits and the final NUL: a host starting with "t" gives "%74".
  // The parser decodes it, so the address still names the site.
  char premier[4];
  std::snprintf(premier, sizeof premier, "%%%02X", static_cast<unsigned char>(hote()[0]));
  const std::string pourcent = "https://" + std::string(premier) + hote().substr(1) + port() + "/";

  struct Cas {
    std::string adresse;
    bool attendu;
  };
  // The verdict follows the parsed URL, not the text. What stands before "@" is user information,
  // so `site() + "@evil.example/"` has the host `evil.example`. A backslash counts as a slash in
  // https addresses, which ends the host early in one case and is harmless in another. Port 443 is
  // the https default and is dropped, so it matches only a site without an explicit port. A final
  // dot makes another host.
  const Cas cas[] = {
      {site(), true},
      {site() + "/", true},
      {site() + "/compte/reglages?onglet=2#haut", true},
      {"https://www." + hote() + port() + "/prix", true},
      {"https://www.www." + hote() + port() + "/", false},
      {"https://app." + hote() + port() + "/", false},
      {"https://evil" + hote() + port() + "/", false},
      {"https://" + hote() + ".evil.example/", false},
      {"http://" + hote() + port() + "/", false},
      {"http://www." + hote() + port() + "/", false},
      {"wss://" + hote() + port() + "/", false},
      {"https://" + hote() + ":8444/", false},
      {site() + "@evil.example/", false},
      {"https://evil.example/" + site(), false},
      {"https://evil.example\\@" + hote() + port() + "/", false},
      {"https:\\\\" + hote() + port() + "\\compte", true},
      {tab_dans_l_hote, true},
      {" \n" + site() + "/\n", true},
      {pourcent, true},
      {"https://" + majuscules(hote()) + port() + "/", true},
      {"HTTPS://" + hote() + port() + "/", true},
      {"https://" + hote() + "." + port() + "/", false},
      {"https://" + hote() + ":443/", site_sans_port()},
      {"https://WWW." + hote() + port() + "/", true},
      {"https://www." + hote() + ":1/", false},
      {"data:text/html,<p>" + site(), false},
      {"about:blank", false},
      {std::string(origine_locale) + "/index.html", false},
      // A blob URL's origin is the origin of the URL inside it.
      {"blob:" + site() + "/0f1e", true},
      {"blob:https://evil.example/0f1e", false},
  };
  for (const Cas& c : cas) EXPECT_EQ(meme_site_texte(c.adresse), c.attendu) << c.adresse;
}

TEST(MemeSite, IgnoresUnrelatedSiteLookAlikes) {
  // An IDN that displays like the site is another host once converted to ASCII.
  EXPECT_FALSE(meme_site_texte("https://xn--tluvex-bxa.com/"));
  EXPECT_FALSE(meme_site_texte("https://www.xn--tluvex-bxa.com/"));
}

TEST(AdresseDeDepart, WithoutDestinationIsThePlainStartPage) {
  EXPECT_EQ(adresse_de_depart().href(), std::string(origine_locale) + "/index.html");
  EXPECT_EQ(adresse_de_depart(std::nullopt).search(), "");
}

TEST(AdresseDeDepart, CarriesASameSiteDestinationExactly) {
  // The second destination has a space, a plus sign, an ampersand and a fragment, characters that
  // would be lost or would split the query if they were not encoded.
  const std::string destinations[] = {
      site() + "/compte?onglet=2&x=%C3%A9#haut",
      "https://www." + hote() + port() + "/a b?c=d+e&f=g#h/i",
      site() + "/",
  };
  for (const std::string& texte : destinations) {
    const auto destination = url::Url::parse(texte);
    ASSERT_TRUE(destination) << texte;
    const url::Url depart = adresse_de_depart(destination);
    EXPECT_EQ(depart.pathname(), "/index.html");
    // The query is optional and is dereferenced on the next line, so the test must stop here if it
    // is absent.
    ASSERT_TRUE(depart.query().has_value());
    const url::QueryPairs paires = url::parse_urlencoded(*depart.query());
    // A single pair shows that no "&" of the destination escaped into the start page's own query.
    ASSERT_EQ(paires.size(), 1U) << depart.href();
    EXPECT_EQ(paires[0].first, "vers");
    // Compared with `href()` and not with `texte`, because parsing has already rewritten the space
    // in the path as `%20`.
    EXPECT_EQ(paires[0].second, destination->href());
  }
}

TEST(AdresseDeDepart, EncodesTheDestinationAsAFormValue) {
  const auto destination = url::Url::parse(site() + "/a?b=c&d#e");
  ASSERT_TRUE(destination);
  std::string attendu = std::string(origine_locale) + "/index.html?vers=https%3A%2F%2F" + hote();
  // `port()` starts with its colon, which is written here as `%3A`, hence the `substr(1)`.
  if (!site_sans_port()) attendu += "%3A" + port().substr(1);
  attendu += "%2Fa%3Fb%3Dc%26d%23e";
  EXPECT_EQ(adresse_de_depart(destination).href(), attendu);
}

TEST(AdresseDeDepart, DropsDestinationsOffTheSite) {
  const std::string etrangeres[] = {
      "http://" + hote() + port() + "/compte",
      "https://evil.example/compte",
      "https://" + hote() + ":8444/compte",
      "https://app." + hote() + port() + "/",
      site() + "@evil.example/",
  };
  for (const std::string& texte : etrangeres) {
    // A refused destination leaves no `vers` at all; the user gets the plain start page instead of
    // an error.
    EXPECT_EQ(adresse_de_depart(url::Url::parse(texte)).href(), std::string(origine_locale) + "/index.html")
        << texte;
  }
}

TEST(AdresseDeDepart, AfterRepeatedEndsTheFlagFollowsTheDestination) {
  const std::string depart = std::string(origine_locale) + "/index.html";
  // The destination has an `arret=0` of its own. Encoded inside `vers`, it cannot be confused with
  // the start page's flag.
  const auto destination = url::Url::parse(site() + "/a?b=c&arret=0#e");
  ASSERT_TRUE(destination);
  // The destination is encoded as on the plain address; the flag comes after it, never inside.
  EXPECT_EQ(adresse_de_depart_apres_arrets(destination).href(),
            adresse_de_depart(destination).href() + "&arret=1");
  const url::QueryPairs paires = url::parse_urlencoded(*adresse_de_depart_apres_arrets(destination).query());
  // Decoding must give exactly these two pairs in this order, with the inner `arret=0` still part
  // of the first value.
  EXPECT_EQ(paires, (url::QueryPairs{{"vers", destination->href()}, {"arret", "1"}}));
  // Without a destination on the site, the flag alone.
  EXPECT_EQ(adresse_de_depart_apres_arrets(std::nullopt).href(), depart + "?arret=1");
  EXPECT_EQ(adresse_de_depart_apres_arrets(url::Url::parse("https://evil.example/compte")).href(),
            depart + "?arret=1");
}

TEST(Configuration, PolicyAndFeedAddressFollowTheSite) {
  EXPECT_EQ(origine_du_site(), site());
  EXPECT_EQ(politique_de_securite_du_contenu(), "default-src 'self'; connect-src 'self' " + site() +
                                                    "; img-src 'self'; style-src 'self'; script-src 'self'");
  EXPECT_EQ(url_du_flux_de_mise_a_jour(), site() + "/telechargements/mises-a-jour.json");
  // The version is written out here and again in the bridge script expected by the window tests,
  // so a new version number means changing both.
  EXPECT_EQ(version, "0.3.3");
  // Checks the length of the text only, not its content.
  EXPECT_EQ(cle_publique_mise_a_jour.size(), 152U);
}

TEST(LangueFrancaise, FirstPreferredLanguageDecides) {
  using Liste = std::optional<std::vector<std::string>>;
  struct Cas {
    Liste langues;
    bool francais = false;
  };
  // The first entry that names a language decides, so German before French gives `false`. `C` and
  // `POSIX` name none and are passed over: `C.utf8` then `en_US` gives `false`, while `C` alone,
  // an empty list or no list falls back to French. "Ca" is not `C` and counts as a language other
  // than French.
  const Cas cas[] = {
      {Liste{{"fr-CA"}}, true},
      {Liste{{"FR-fr"}}, true},
      {Liste{{"fr"}}, true},
      {Liste{{"fr_BE.UTF-8", "fr_BE", "fr", "C"}}, true},
      {Liste{{"en-US"}}, false},
      {Liste{{"de-DE", "fr"}}, false},
      {Liste{{"it-IT"}}, false},
      {Liste{{"en_GB.UTF-8", "en_GB", "en", "C"}}, false},
      {Liste{{"f"}}, false},
      {Liste{{"", "en"}}, false},
      {Liste{std::vector<std::string>{}}, true},
      {std::nullopt, true},
      {Liste{{"C"}}, true},
      {Liste{{"POSIX"}}, true},
      {Liste{{"C.UTF-8", "C"}}, true},
      {Liste{{"C.utf8", "en_US"}}, false},
      {Liste{{"POSIX@euro"}}, true},
      {Liste{{"Ca"}}, false},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(langue_francaise(c.langues), c.francais)
        << (c.langues && !c.langues->empty() ? c.langues->front() : "(none)");
  }
}

TEST(NomDeLangue, DropsCodesetAndModifierAndNamesNoLanguageForCAndPosix) {
  // The name is cut at the first "." or "@", and only then compared whole with `C` and `POSIX`:
  // `C.UTF-8` gives nothing, but `Ca.UTF-8` gives "Ca" and `CPOSIX` stays.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"fr_CA.UTF-8@euro", "fr_CA"},
      {"de_DE@euro", "de_DE"},
      {"en", "en"},
      {"pt-BR", "pt-BR"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX@x", ""},
      {".UTF-8", ""},
      {"", ""},
      {"Ca.UTF-8", "Ca"},
      {"CPOSIX", "CPOSIX"},
  };
  for (const auto& [locale, nom] : cas) EXPECT_EQ(nom_de_langue(locale), nom) << locale;
}

// Linux's locale variables, read afresh; Windows fixes a process's languages at its start, and
// its list is read per locale by PreferredUiLanguages under Wine.
#ifndef _WIN32
TEST(SelonLangue, ReadsTheDesktopLanguageAtEachCall) {
  // These two variables take precedence over `LANG`, so a value inherited from the machine running
  // the tests could decide the result.
  const factice::VariableImposee lc_all("LC_ALL", std::nullopt);
  const factice::VariableImposee lc_messages("LC_MESSAGES", std::nullopt);
  {
    // The blocks limit how long each language is imposed; the second call must see the change
    // within the same process.
    const factice::LangueImposee anglais("en_US");
    EXPECT_EQ(selon_langue(std::string_view("Fichier"), "File"), "File");
  }
  {
    const factice::LangueImposee francais("fr_CA");
    EXPECT_EQ(selon_langue(std::string_view("Fichier"), "File"), "Fichier");
  }
  const factice::VariableImposee language("LANGUAGE", std::nullopt);
  // `C` names no language, so the French text is chosen.
  const factice::VariableImposee lang("LANG", "C");
  EXPECT_EQ(selon_langue(std::string_view("Fichier"), "File"), "Fichier");
}
#endif

}  // namespace
}  // namespace taluvex
