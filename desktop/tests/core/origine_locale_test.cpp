/*
 * Checks how a request string for the local origin becomes a response: the path is decoded and
 * matched to an embedded resource, a content type is chosen, and the headers are set according to
 * the page served. Most cases go through `repondre_requete_locale` from end to end, while path
 * resolution, content type and policy building are also tested alone with small tables. Two
 * helpers make the results comparable: `servie` turns a body back into its resource key, and
 * `en_tete` turns a header into an optional string.
 */
#include "origine_locale.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>

#include "configuration.hpp"

namespace taluvex {
namespace {

// Asks for each key of the table in turn and returns the first whose answer has the same body, so
// a body that matches no resource, such as an error text, gives "(none)".
std::string servie(const platform::LocalResponse& reponse) {
  // The served key is recognised by its bytes: each asset's content is distinct.
  for (const ressources::Entree& entree : ressources::table_des_ressources()) {
    if (repondre_requete_locale(entree.cle).body == reponse.body) return std::string(entree.cle);
  }
  return "(none)";
}

// Copies the value out of the response, so it can be called on a temporary one. A missing header
// becomes `nullopt`, which stays distinct from a header present with an empty value.
std::optional<std::string> en_tete(const platform::LocalResponse& reponse, std::string_view nom) {
  const std::string* valeur = reponse.header(nom);
  return valeur ? std::optional<std::string>(*valeur) : std::nullopt;
}

TEST(LocalResponse, HeaderIsTheFirstOfThatNameWhateverItsAsciiCase) {
  const platform::LocalResponse reponse{
      200, {{"Content-Type", "text/html"}, {"X-\xC9t\xE9", "1"}, {"CONTENT-type", "text/plain"}}, ""};
  EXPECT_EQ(en_tete(reponse, "content-TYPE"), "text/html");
  EXPECT_EQ(en_tete(reponse, "x-\xC9t\xE9"), "1");
  // 0xC9 and 0xE9 differ by 0x20, just as "A" and "a" do, so folding by that bit alone would
  // wrongly match here.
  EXPECT_EQ(reponse.header("x-\xE9t\xE9"), nullptr) << "only ASCII letters fold";
  EXPECT_EQ(reponse.header("Content-Typ"), nullptr);
  EXPECT_EQ(reponse.header(""), nullptr);
}

struct Cas {
  std::string requete;
  std::string cle;
  // The expected type follows the path asked for, not the resource served: "/inconnu.js" falls
  // back to the index page yet is announced as text/javascript.
  std::string type;
  // Whether a Content-Security-Policy is expected: true in the rows that serve one of the two HTML
  // pages, whatever type is announced.
  bool politique;
};

TEST(RepondreRequeteLocale, AnswersEachRequestWithAResourceItsTypeAndItsHeaders) {
  // 40000 segments of 4 characters plus ".svg" make a path of 160004 characters, which matches no
  // resource but still gets its type from its ending.
  const std::string tres_long = [] {
    std::string chemin;
    for (int i = 0; i < 40000; ++i) chemin += "/abc";
    return chemin + ".svg";
  }();
  // The rows cover the query and fragment being dropped, "%2F" and backslash acting as separators,
  // empty and "." segments vanishing, and ".html" being added to "/accueil". A ".." is not
  // resolved: "/accueil/../accueil.css" gets the index page, not a stylesheet.
  const std::array cas = {
      Cas{"/", "/index.html", "text/html", true},
      Cas{"", "/index.html", "text/html", true},
      Cas{"taluvex-app://local", "/index.html", "text/html", true},
      Cas{"taluvex-app://local/", "/index.html", "text/html", true},
      Cas{"/accueil", "/accueil.html", "text/html", true},
      Cas{"/accueil/", "/accueil.html", "text/html", true},
      Cas{"taluvex-app://local/accueil.html#haut", "/accueil.html", "text/html", true},
      Cas{"/index.html?vers=https%3A%2F%2Fexemple.test%2Fa.css", "/index.html", "text/html", true},
      Cas{"/accueil.css?v=1", "/index.html", "text/css", true},
      Cas{"/ACCUEIL.HTML", "/index.html", "text/html", true},
      Cas{"/inconnu.js", "/index.html", "text/javascript", true},
      Cas{"/accueil%2Flogo.svg", "/accueil/logo.svg", "image/svg+xml", false},
      Cas{"/accueil\\logo.svg", "/accueil/logo.svg", "image/svg+xml", false},
      Cas{"//accueil//./accueil.css", "/accueil/accueil.css", "text/css", false},
      Cas{"/accueil/../accueil.css", "/index.html", "text/css", true},
      Cas{"/../../etc/passwd", "/index.html", "text/html", true},
      Cas{"/%2e%2e/", "/index.html", "text/html", true},
      Cas{"/%2E%2E%2Faccueil.html", "/index.html", "text/html", true},
      Cas{"/index.html%00.js", "/index.html", "text/javascript", true},
      Cas{tres_long, "/index.html", "image/svg+xml", true},
      Cas{"/depart.js", "/depart.js", "text/javascript", false},
      Cas{"/depart.css", "/depart.css", "text/css", false},
      Cas{"/symbole.svg", "/symbole.svg", "image/svg+xml", false},
      Cas{"/accueil/accueil.js", "/accueil/accueil.js", "text/javascript", false},
      Cas{"/accueil/accueil.css", "/accueil/accueil.css", "text/css", false},
      Cas{"/accueil/ciel.webp", "/accueil/ciel.webp", "image/webp", false},
      Cas{"/accueil/montagne.webp", "/accueil/montagne.webp", "image/webp", false},
      Cas{"/accueil/inter-tight.woff2", "/accueil/inter-tight.woff2", "application/font-woff", false},
      Cas{"/accueil/figtree.woff2", "/accueil/figtree.woff2", "application/font-woff", false},
      Cas{"/accueil/dm-mono.woff2", "/accueil/dm-mono.woff2", "application/font-woff", false},
  };
  // Whatever the request, the start page's answer asks the engine to open its probe's connection.
  const std::string preconnexion = "<" + origine_du_site() + ">; rel=preconnect";
  for (const Cas& c : cas) {
    // Cut to 80 characters so that a failure on the very long request stays readable.
    SCOPED_TRACE(c.requete.substr(0, 80));
    const platform::LocalResponse reponse = repondre_requete_locale(c.requete);
    const bool depart = c.cle == "/index.html";
    EXPECT_EQ(reponse.status, 200);
    EXPECT_EQ(servie(reponse), c.cle);
    EXPECT_EQ(en_tete(reponse, "Content-Type"), c.type);
    EXPECT_EQ(en_tete(reponse, "Access-Control-Allow-Origin"), std::string(origine_locale));
    EXPECT_EQ(reponse.header("Content-Security-Policy") != nullptr, c.politique);
    EXPECT_EQ(en_tete(reponse, "Link"), depart ? std::optional(preconnexion) : std::nullopt);
    // Content-Type and Access-Control-Allow-Origin are always there; the policy and the Link each
    // add one. So "/" has 4 headers, "/accueil" 3 and "/depart.js" 2.
    EXPECT_EQ(reponse.headers.size(), (c.politique ? 3U : 2U) + (depart ? 1U : 0U)) << "no other header";
  }
  EXPECT_EQ(repondre_requete_locale("/", "default-src 'self'").header("Link"), nullptr) << "no site given";
}

TEST(RepondreRequeteLocale, BothPagesCarryTheConfiguredPolicyWithBothHashSources) {
  const auto sources = ressources::sources_de_hachage_des_scripts();
  // Fatal, because both elements are indexed below.
  ASSERT_EQ(sources.size(), 2U);
  for (const std::string_view source : sources) {
    // A SHA-256 digest is 32 bytes, hence 44 base64 characters ending in one "="; with "'sha256-"
    // (8) and the closing quote (1) that makes 53.
    EXPECT_EQ(source.size(), 53U);
    EXPECT_TRUE(source.starts_with("'sha256-") && source.ends_with("='")) << source;
  }
  EXPECT_NE(sources[0], sources[1]);
  // The whole string is compared, so the order of the directives and of the two hashes counts: a
  // change to the configured policy has to be repeated here.
  const std::string attendue = "default-src 'self'; connect-src 'self' " + origine_du_site() +
                               "; img-src 'self'; style-src 'self'; script-src 'self' " +
                               std::string(sources[0]) + " " + std::string(sources[1]);
  EXPECT_EQ(en_tete(repondre_requete_locale("/index.html"), "Content-Security-Policy"), attendue);
  EXPECT_EQ(en_tete(repondre_requete_locale("/accueil.html"), "Content-Security-Policy"), attendue);
}

TEST(PolitiquePourPage, AddsTheSourcesToScriptSrcAndKeepsTheRest) {
  const std::array<std::string_view, 2> sources = {"'sha256-A'", "'sha256-B'"};
  // An existing `script-src` is extended where it stands, and its 'none' is kept in front of the
  // added sources.
  EXPECT_EQ(politique_pour_page("default-src 'self'; script-src 'none'", sources),
            "default-src 'self'; script-src 'none' 'self' 'sha256-A' 'sha256-B'");
  // Empty directives and repeated spaces disappear, and a missing `script-src` is appended at the
  // end.
  EXPECT_EQ(politique_pour_page(" img-src  'self' ;; default-src 'self';", sources),
            "img-src 'self'; default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'");
  // With no hashes to add, a 'self' already present is not doubled.
  EXPECT_EQ(politique_pour_page("default-src 'self'; script-src 'self'", {}),
            "default-src 'self'; script-src 'self'");
}

TEST(ResoudreRequeteLocale, DecodesThePathReplacingInvalidBytes) {
  const auto table = ressources::table_des_ressources();
  const struct {
    std::string_view requete;
    // The expected path after decoding, without its leading slash. Malformed escapes such as "%zz"
    // and "%4" stay as written. One literal is split before "b" because the compiler would
    // otherwise read that letter as part of the hex escape.
    std::string_view chemin;
  } cas[] = {
      {"/%C3%A9t%C3%A9", "été"},
      {"/a%FFb",
       "a\xEF\xBF\xBD"
       "b"},
      {"/%F0%9F%98.svg", "\xEF\xBF\xBD.svg"},                  // truncated sequence: one U+FFFD
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: one per byte
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong "/" stays no separator
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"/%zz%4", "%zz%4"},
  };
  for (const auto& c : cas) {
    const Resolution resolution = resoudre_requete_locale(c.requete, table);
    // The decoded path is kept even though no resource bears it and the entry falls back to the
    // index page.
    EXPECT_EQ(resolution.chemin_demande, c.chemin) << c.requete;
    ASSERT_NE(resolution.entree, nullptr);
    EXPECT_EQ(resolution.entree->cle, "/index.html") << c.requete;
  }
}

TEST(TypeDeContenu, FollowsThePathThenTheSignatureThenTheFallbackTable) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view chemin;
    // Contents with NUL bytes need the `sv` suffix: built from a plain pointer, the view of the
    // RIFF rows would stop after 5 bytes, before the "WEBP" or "WAVE" that tells them apart.
    std::string_view contenu;
    // "x.bin" shows the last two stages: a WAVE signature gives audio/x-wav, and plain text falls
    // through to application/octet-stream. When no stage knows the input, as with "x.webp" holding
    // no image, the result is text/html.
    std::string_view type;
  } cas[] = {
      {"a/STYLE.CSS", "", "text/css"},
      {"x.less", "", "text/css"},
      {"x.sass", "", "text/css"},
      {"x.styl", "", "text/css"},
      {"x.csv", "", "text/csv"},
      {"x.mjs", "", "text/javascript"},
      {"x.json", "", "application/json"},
      {"x.jsonld", "", "application/ld+json"},
      {"x.txt", "", "text/plain"},
      {"x.svg", "\x89PNG\r\n\x1A\n"sv, "image/svg+xml"},  // the path wins over the content
      {"x.png", "\x89PNG\r\n\x1A\n...."sv, "image/png"},
      {"x", "RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp"},
      {"x.bin", "RIFF\x10\x00\x00\x00WAVEfmt "sv, "audio/x-wav"},
      {"x", "wOFF\x00\x01"sv, "application/font-woff"},
      {"x", "wOF2\x00\x01"sv, "application/font-woff"},
      {"x", "\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
      {"x", "%PDF-1.7"sv, "application/pdf"},
      {"x", "\x1F\x8B\x08"sv, "application/gzip"},
      {"x",
       "\x7F"
       "ELF\x02"sv,
       "application/x-executable"},
      {"x",
       "\x00\x00\x00\x18"
       "ftypmp42"sv,
       "video/mp4"},
      {"x", "<?xml version=\"1.0\"?>"sv, "text/xml"},
      {"x.sh", "#!/bin/sh\n"sv, "text/x-shellscript"},
      {"x.bin", "plain", "application/octet-stream"},
      {"x.ICO", "plain", "image/vnd.microsoft.icon"},
      {"x.mp4", "plain", "video/mp4"},
      {"x.rtf", "plain", "application/rtf"},
      {"x.webp", "not an image", "text/html"},
      {"accueil", "<!doctype html>", "text/html"},
      {"", "", "text/html"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(type_de_contenu(c.chemin, c.contenu), c.type) << c.chemin;
  }
}

TEST(RepondreRequeteLocale, DecompressesEachAnswerAfreshAndAFailureGives500) {
  // Two answers never share their bytes: changing one leaves the next intact.
  platform::LocalResponse premiere = repondre_requete_locale("/depart.js");
  const std::string original = premiere.body;
  // Overwrites at the same length, so a buffer shared between answers would show up in the next
  // one.
  premiere.body.assign(premiere.body.size(), 'x');
  EXPECT_EQ(repondre_requete_locale("/depart.js").body, original);

  static constexpr unsigned char pas_du_brotli[] = {0xFF, 0xFF, 0xFF, 0xFF};
  // A one-entry table whose index page cannot be decompressed; passing it as `Ressources` replaces
  // the embedded resources for this call.
  const std::array<ressources::Entree, 1> table = {{{"/index.html", pas_du_brotli, 10}}};
  const platform::LocalResponse echec =
      repondre_requete_locale("/", "default-src 'self'", Ressources{table, {}});
  EXPECT_EQ(echec.status, 500);
  EXPECT_EQ(en_tete(echec, "Content-Type"), "text/plain");
  EXPECT_EQ(en_tete(echec, "Access-Control-Allow-Origin"), std::string(origine_locale));
  // The error answer keeps the origin header but carries no policy, although one was passed in.
  EXPECT_EQ(echec.header("Content-Security-Policy"), nullptr);
  EXPECT_NE(echec.body.find("/index.html"), std::string::npos) << echec.body;

  // With an empty table even the fallback page is missing, which must also end in a 500 with a
  // message.
  const platform::LocalResponse sans_depart =
      repondre_requete_locale("/", "default-src 'self'", Ressources{});
  EXPECT_EQ(sans_depart.status, 500);
  EXPECT_FALSE(sans_depart.body.empty());
}

TEST(RepondreRequeteLocale, AlwaysAnswersAnyRequest) {
  // Inputs built from the characters that steer resolution, with a fixed seed.
  static constexpr std::string_view pieces[] = {"/",       "\\",    ".",     "..",  "%",   "%2",  "%2F",
                                                "%2e",     "%C3",   "%A9",   "%FF", "%00", "?",   "#",
                                                "accueil", "index", ".html", "a",   "://", "\xC3"};
  std::mt19937 aleatoire(20261215);
  for (int essai = 0; essai < 3000; ++essai) {
    std::string requete;
    // Both bounds are included, so some requests are empty and the longest join 12 pieces.
    // Neighbouring pieces can combine, as "%C3" and "%A9" do into one valid character.
    const auto longueur = std::uniform_int_distribution<int>(0, 12)(aleatoire);
    for (int i = 0; i < longueur; ++i) {
      requete += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(aleatoire)];
    }
    const platform::LocalResponse reponse = repondre_requete_locale(requete);
    // Fatal, so the run stops at the first bad request and prints it.
    ASSERT_EQ(reponse.status, 200) << requete;
    ASSERT_FALSE(reponse.body.empty()) << requete;
    ASSERT_NE(reponse.header("Content-Type"), nullptr) << requete;
  }
}

}  // namespace
}  // namespace taluvex
