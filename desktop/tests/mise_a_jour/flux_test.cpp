// The feed document, the request URL and the version and platform decision.
#include <gtest/gtest.h>

#include "flux_de_mise_a_jour.hpp"

namespace taluvex::mise_a_jour {
namespace {

// These tests feed small JSON texts through the same steps: lire_json parses the text, lire_flux
// checks it as a feed, and decider compares it with the settings and picks a download. The
// settings built here are the common starting point, a Linux x86_64 machine with a deb package at
// version 0.3.3, and a test changes one field of its copy to reach another case. The helpers below
// build feed texts and reduce a decision to a string, so that most cases fit in a table of input
// and expected outcome. Further tests take the date reader, the request URL and the configured
// settings on their own.
Reglages reglages_linux(const std::string& version = "0.3.3") {
  Reglages reglages;
  reglages.points_de_terminaison = {"https://taluvex.com/telechargements/mises-a-jour.json"};
  reglages.version_courante = *semver::parse(version);
  reglages.cible = "linux";
  reglages.architecture = "x86_64";
  reglages.livraison = "deb";
  return reglages;
}

// Stops after the feed check, with no version or platform decision, so a test can tell a valid
// document from an invalid one. Text that is not JSON fails here too, which is why callers that
// care about the difference call lire_json first.
Result<FluxDeMiseAJour> lire(const std::string& texte) {
  const auto document = lire_json(texte);
  if (!document) return Error{"not JSON"};
  return lire_flux(*document);
}

// The decision on a feed text: "nothing", "error", or the chosen URL and the version.
std::string decision(const std::string& texte, const Reglages& reglages = reglages_linux()) {
  // Each stage has its own word: "not JSON" when parsing fails, "invalid" when the feed check
  // fails, "error" when the decision fails. A table can therefore pin down which stage refused a
  // text.
  const auto document = lire_json(texte);
  if (!document) return "not JSON";
  const auto flux = lire_flux(*document);
  if (!flux) return "invalid";
  const auto resultat = decider(*flux, reglages);
  if (!resultat) return "error";
  // The result wraps an optional: a failed outer value is an error, while a successful but empty
  // one means there is no newer version to offer.
  if (!*resultat) return "nothing";
  const auto& enregistrement = **resultat;
  return enregistrement.version + " " + enregistrement.url_de_telechargement;
}

// Both arguments go into the text unescaped. Several entries are passed as one string joined with
// commas, and an odd version string reaches the parser just as the test wrote it.
std::string avec_plateformes(const std::string& version, const std::string& plateformes) {
  return R"({"version":")" + version + R"(","platforms":{)" + plateformes + "}}";
}

std::string entree(const std::string& cle, const std::string& url = "") {
  return "\"" + cle + R"(":{"url":")" + (url.empty() ? "https://a.example/" + cle : url) +
         R"(","signature":"s"})";
}

TEST(FluxDeMiseAJour, OffersOnlyAValidNewerVersion) {
  const std::string tout = entree("linux-x86_64");
  // The current version is 0.3.3. A pre-release ranks below its release, so 0.3.3-rc.1 offers
  // nothing while 0.4.0-beta.1 is newer. Build metadata counts here, so 0.3.3+1 is newer than
  // 0.3.3. Leading lower-case v letters are dropped and the reported version is without them; a
  // capital V or a space makes the feed invalid. The last number is 2 to the power 64, one more
  // than 64 unsigned bits can hold.
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"0.3.3", "nothing"},
      {"0.3.2", "nothing"},
      {"0.3.3-rc.1", "nothing"},
      {"0.3.4", "0.3.4 https://a.example/linux-x86_64"},
      {"0.4.0", "0.4.0 https://a.example/linux-x86_64"},
      {"1.0.0", "1.0.0 https://a.example/linux-x86_64"},
      {"0.4.0-beta.1", "0.4.0-beta.1 https://a.example/linux-x86_64"},
      {"0.3.3+1", "0.3.3+1 https://a.example/linux-x86_64"},
      {"v0.4.0", "0.4.0 https://a.example/linux-x86_64"},
      {"vv0.4.0", "0.4.0 https://a.example/linux-x86_64"},
      {"V0.4.0", "invalid"},
      {" 0.4.0", "invalid"},
      {"0.4", "invalid"},
      {"18446744073709551616.0.0", "invalid"},
  };
  for (const auto& [version, attendu] : cas)
    EXPECT_EQ(decision(avec_plateformes(version, tout)), attendu) << version;
  // With equal numbers the build metadata decides, in both directions: +2 is offered over +1, and
  // +1 is not offered over +2.
  EXPECT_EQ(decision(avec_plateformes("0.3.3+2", tout), reglages_linux("0.3.3+1")),
            "0.3.3+2 https://a.example/linux-x86_64");
  EXPECT_EQ(decision(avec_plateformes("0.3.3+1", tout), reglages_linux("0.3.3+2")), "nothing");
}

TEST(FluxDeMiseAJour, TakesThePlatformEntryMostSpecificKeyFirst) {
  EXPECT_EQ(cles_de_plateforme(reglages_linux()),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  // Without a delivery type there is no specific key to try, so the list shrinks to the general
  // one.
  Reglages sans_type = reglages_linux();
  sans_type.livraison.reset();
  EXPECT_EQ(cles_de_plateforme(sans_type), (std::vector<std::string>{"linux-x86_64"}));
  Reglages windows = reglages_linux();
  windows.cible = "windows";
  windows.livraison = "nsis";
  EXPECT_EQ(cles_de_plateforme(windows), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));

  // The general entry is written first in the document and the deb entry still wins: the order of
  // the keys list decides, not the order in the feed.
  EXPECT_EQ(decision(avec_plateformes("0.4.0", entree("linux-x86_64") + "," + entree("linux-x86_64-deb"))),
            "0.4.0 https://a.example/linux-x86_64-deb");
  EXPECT_EQ(decision(avec_plateformes("0.4.0", entree("linux-x86_64"))),
            "0.4.0 https://a.example/linux-x86_64");
  // A newer version with no entry for this platform is an error and not "nothing", so a gap in the
  // feed does not look like being up to date.
  EXPECT_EQ(decision(avec_plateformes("0.4.0", entree("linux-x86_64-deb")), sans_type), "error");
  EXPECT_EQ(decision(avec_plateformes("0.4.0", entree("windows-x86_64") + "," + entree("linux-aarch64"))),
            "error");
  EXPECT_EQ(
      decision(avec_plateformes("0.4.0", entree("windows-x86_64-nsis") + "," + entree("windows-x86_64")),
               windows),
      "0.4.0 https://a.example/windows-x86_64-nsis");
  // Without platforms the top-level entry serves every key.
  EXPECT_EQ(decision(R"({"version":"0.4.0","url":"https://a.example/tout","signature":"s"})"),
            "0.4.0 https://a.example/tout");
  // With platforms, the top-level entry is ignored even when it alone would match.
  EXPECT_EQ(decision(R"({"version":"0.4.0","url":"https://a.example/tout","signature":"s","platforms":{)" +
                     entree("windows-x86_64") + "}}"),
            "error");
}

TEST(FluxDeMiseAJour, RefusesInvalidDocuments) {
  // A valid platforms part shared by many cases, so that the field under test is the one thing
  // wrong with the document.
  const std::string p = R"("platforms":{)" + entree("linux-x86_64") + "}";
  const std::vector<std::pair<std::string, std::string>> invalides = {
      {"version and name", R"({"version":"0.4.0","name":"0.4.0",)" + p + "}"},
      {"no version", "{" + p + "}"},
      {"version not a string", R"({"version":4,)" + p + "}"},
      {"version null", R"({"version":null,)" + p + "}"},
      {"duplicate key", R"({"version":"0.4.0","version":"0.5.0",)" + p + "}"},
      {"duplicate nested key",
       R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://a.example/","url":"https://b.example/","signature":"s"}}})"},
      {"duplicate platform",
       R"({"version":"0.4.0","platforms":{)" + entree("linux-x86_64") + "," + entree("linux-x86_64") + "}}"},
      {"notes not a string", R"({"version":"0.4.0","notes":3,)" + p + "}"},
      {"day/month/year date", R"({"version":"0.4.0","pub_date":"01/03/2026",)" + p + "}"},
      {"date not a string", R"({"version":"0.4.0","pub_date":20260301,)" + p + "}"},
      {"platforms an array", R"({"version":"0.4.0","platforms":[]})"},
      {"platform a string", R"({"version":"0.4.0","platforms":{"linux-x86_64":"https://a.example/"}})"},
      {"platform without signature",
       R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://a.example/"}}})"},
      {"platform without url", R"({"version":"0.4.0","platforms":{"linux-x86_64":{"signature":"s"}}})"},
      {"platform url relative",
       R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"/p.deb","signature":"s"}}})"},
      {"platform signature null",
       R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://a.example/","signature":null}}})"},
      {"top level without signature", R"({"version":"0.4.0","url":"https://a.example/"})"},
      {"top level without url", R"({"version":"0.4.0","signature":"s"})"},
      {"top level url relative", R"({"version":"0.4.0","url":"p.deb","signature":"s"})"},
      {"null platforms and no url", R"({"version":"0.4.0","platforms":null,"signature":"s"})"},
      {"an array", R"([{"version":"0.4.0"}])"},
      {"a string", R"("0.4.0")"},
  };
  for (const auto& [nom, texte] : invalides) {
    // The text must parse as JSON first; otherwise lire would fail for that reason and the case
    // would prove nothing about the feed check. This also means that lire_json lets duplicate keys
    // through and lire_flux is what refuses them.
    ASSERT_TRUE(lire_json(texte)) << nom;
    EXPECT_FALSE(lire(texte)) << nom;
  }
}

TEST(FluxDeMiseAJour, AcceptsDocumentsWithOptionalAndUnknownFields) {
  // Here name stands in for version and its leading v is dropped, null notes count as absent, and
  // the unknown fields extra and size are ignored.
  const auto lu =
      lire(R"({"name":"v0.4.0","notes":null,"pub_date":"2026-03-01T10:15:30.25+02:00","extra":[1,{"a":1}],
      "platforms":{"linux-x86_64":{"url":"https://a.example/p.deb","signature":"s","size":12}}})");
  ASSERT_TRUE(lu) << lu.error().reason;
  const auto& flux = *lu;
  EXPECT_EQ(flux.version.to_string(), "0.4.0");
  EXPECT_FALSE(flux.notes);
  ASSERT_TRUE(flux.date_de_publication);
  // +02:00 is 2 * 60 = 120 minutes, and the fraction .25 is a quarter of 1,000,000,000
  // nanoseconds.
  EXPECT_EQ(flux.date_de_publication->decalage_en_minutes, 120);
  EXPECT_EQ(flux.date_de_publication->nanosecondes, 250000000u);
  // The same key may appear in two different objects.
  EXPECT_TRUE(lire(R"({"version":"0.4.0","url":"https://a.example/","signature":"s","x":{"url":1}})"));
  // platforms null counts as absent.
  EXPECT_TRUE(lire(R"({"version":"0.4.0","platforms":null,"url":"https://a.example/","signature":"s"})"));
}

TEST(FluxDeMiseAJour, RecordCarriesTheFeed) {
  const std::string texte =
      R"({"version":"0.4.0","notes":"Corrections","pub_date":"2026-03-01T10:00:00Z",)"
      R"("platforms":{"linux-x86_64-deb":{"url":"https://a.example/p.deb","signature":"c2ln"}}})";
  const auto document = lire_json(texte);
  const auto resultat = decider(*lire_flux(*document), reglages_linux());
  // Both levels are checked before the double dereference below: the decision succeeded, and it
  // holds a record.
  ASSERT_TRUE(resultat && *resultat);
  const auto& e = **resultat;
  EXPECT_EQ(e.version, "0.4.0");
  EXPECT_EQ(e.version_courante, "0.3.3");
  EXPECT_EQ(e.notes, "Corrections");
  // The date keeps the feed's own spelling; it is not formatted again.
  EXPECT_EQ(e.date_de_publication->texte, "2026-03-01T10:00:00Z");
  EXPECT_EQ(e.cible, "linux");
  EXPECT_EQ(e.url_de_telechargement, "https://a.example/p.deb");
  EXPECT_EQ(e.signature, "c2ln");
}

TEST(FluxDeMiseAJour, ReadsOnlyValidRfc3339Dates) {
  // The accepted edges are lower-case t and z, an offset of -00:00, a leap second (60), a fraction
  // longer than nine digits, 29 February of the leap year 2024, and year 1.
  for (const char* bonne :
       {"2026-03-01T10:00:00Z", "2026-03-01t10:00:00z", "2026-03-01T10:00:00+05:30",
        "2026-03-01T10:00:00-00:00", "2024-02-29T23:59:60.123456789123Z", "0001-01-01T00:00:00Z"}) {
    EXPECT_TRUE(lire_date_rfc3339(bonne)) << bonne;
  }
  // Each text breaks one rule, such as a missing offset, a month 13, a day its month lacks (2025
  // is no leap year), hour 24, second 61, a point without digits, an offset without its colon, or
  // text after the end.
  for (const char* mauvaise :
       {"01/03/2026", "2026-03-01", "2026-03-01 10:00:00Z", "2026-03-01T10:00:00", "2026-03-01T10:00Z",
        "2026-13-01T10:00:00Z", "2025-02-29T10:00:00Z", "2026-04-31T10:00:00Z", "2026-03-01T24:00:00Z",
        "2026-03-01T10:60:00Z", "2026-03-01T10:00:61Z", "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00+0530",
        "2026-03-01T10:00:00+24:00", "2026-03-01T10:00:00Zjunk", "2026-3-01T10:00:00Z", ""}) {
    EXPECT_FALSE(lire_date_rfc3339(mauvaise)) << mauvaise;
  }
}

TEST(FluxDeMiseAJour, ReadsOneWellFormedDocumentOfBoundedDepth) {
  EXPECT_FALSE(lire_json(""));
  EXPECT_FALSE(lire_json("{"));
  EXPECT_FALSE(lire_json("<html></html>"));
  EXPECT_FALSE(lire_json(R"({"version":"0.4.0"} trailing)"));
  // The byte 0xFF cannot occur in UTF-8, so the string is refused although its quotes and braces
  // match.
  EXPECT_FALSE(lire_json("{\"a\":\"\xff\"}"));
  // Nesting far beyond any feed is refused without exhausting the stack.
  EXPECT_FALSE(lire_json(std::string(100000, '[') + std::string(100000, ']')));
  // The counterpart of the case above: ordinary nesting must stay below the depth limit.
  EXPECT_TRUE(lire_json(std::string(10, '[') + std::string(10, ']')));
}

TEST(FluxDeMiseAJour, FillsTheRequestUrlsPlaceholders) {
  Reglages reglages = reglages_linux();
  // This version reads 1.0.0-rc+b. Its plus sign must arrive as %2B, since many servers read a
  // bare + in a query as a space. The template has the placeholder both with plain braces and with
  // braces already written as %7B and %7D, and both are filled.
  reglages.version_courante = semver::Version{1, 0, 0, {"rc"}, {"b"}};
  const auto url = url_de_requete(
      "https://u.example/{{target}}/{{arch}}/{{bundle_type}}/"
      "{{current_version}}?v=%7B%7Bcurrent_version%7D%7D&t={{target}}",
      reglages);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://u.example/linux/x86_64/deb/1.0.0-rc%2Bb?v=1.0.0-rc%2Bb&t=linux");
  // An absent delivery type fills its placeholder with the word unknown and does not fail the
  // request.
  reglages.livraison.reset();
  EXPECT_EQ(url_de_requete("https://u.example/{{bundle_type}}", reglages)->href(),
            "https://u.example/unknown");
  EXPECT_EQ(url_de_requete("https://taluvex.com/telechargements/mises-a-jour.json", reglages_linux())->href(),
            "https://taluvex.com/telechargements/mises-a-jour.json");
  EXPECT_FALSE(url_de_requete("pas une url", reglages));

  EXPECT_EQ(encoder_version("0.3.3"), "0.3.3");
  // The explicit length 10 counts the bytes, with é as two of them. The plus sign, the control
  // bytes and the bytes above ASCII are encoded one by one; the space and the tilde stay as they
  // are.
  EXPECT_EQ(encoder_version(std::string("1+a\x01\x7F\xC3\xA9 b~", 10)), "1%2Ba%01%7F%C3%A9 b~");
}

TEST(FluxDeMiseAJour, ThisBuildsSettingsAreItsConfiguredValues) {
  const Reglages reglages = reglages_de_l_application();
  ASSERT_EQ(reglages.points_de_terminaison.size(), 1u);
  // Just the end of the address is compared, so this test leaves the host open.
  EXPECT_TRUE(reglages.points_de_terminaison[0].ends_with("/telechargements/mises-a-jour.json"));
  // The expected version is written out here and again in the user agent below, so a new
  // application version means changing both.
  EXPECT_EQ(reglages.version_courante.to_string(), "0.3.3");
#ifdef _WIN32
  EXPECT_EQ(reglages.cible, "windows");
  EXPECT_EQ(reglages.livraison, "nsis");
  EXPECT_EQ(cles_de_plateforme(reglages),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
#else
  EXPECT_EQ(reglages.cible, "linux");
  EXPECT_EQ(reglages.livraison, "deb");
#endif
  EXPECT_EQ(reglages.nom_du_produit, "Taluvex");
  EXPECT_EQ(reglages.mode, ModeInstallateur::passif);
  EXPECT_EQ(agent_utilisateur(), "taluvex-mise-a-jour/0.3.3");
}

}  // namespace
}  // namespace taluvex::mise_a_jour
