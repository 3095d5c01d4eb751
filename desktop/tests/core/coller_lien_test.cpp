/*
 * Checks which link is picked out of pasted text and what pasting then does to the application.
 * The finder's tests go through `trouve`, which turns the result into comparable text. The
 * `CollerLien` tests fill the clipboard of a fake application, call `coller_lien` and compare its
 * journal, where calls are recorded in order. A site link must pass through the start page, a
 * Supabase link opens directly, and a clipboard without a link leads to a message in the user's
 * language.
 */
#include "coller_lien.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application_factice.hpp"
#include "configuration.hpp"

namespace taluvex {
namespace {

// Written against the configured site, so that the cases hold for the release address and
// for the test site (which has an explicit port) alike.
std::string site() {
  return origine_du_site();
}
std::string hote() {
  return adresse_du_site().hostname();
}
// Gives the port with its colon, or nothing when the URL has none, so that it can be appended
// straight after a host name.
std::string port() {
  const std::string valeur = adresse_du_site().port();
  return valeur.empty() ? "" : ":" + valeur;
}
// Has to differ from the configured port, or the "wrong port" case would name the site itself:
// 8444 gives 8445, anything else gives 8444.
std::string autre_port() {
  return adresse_du_site().port() == "8444" ? ":8445" : ":8444";
}
std::string supabase() {
  return "https://" + std::string(hote_projet_supabase);
}

// Compares by `href()`, the serialized URL, so an expected value must be in that form: a bare
// origin comes back with a final slash.
std::optional<std::string> trouve(const std::string& texte) {
  const auto lien = trouver_lien_de_connexion(texte);
  return lien ? std::optional(lien->href()) : std::nullopt;
}

TEST(TrouverLienDeConnexion, TakesTheFirstPieceThatIsASignInLink) {
  const std::string lien = site() + "/auth/confirm?token=a1&type=magiclink#fin";
  struct Cas {
    std::string texte;
    std::optional<std::string> attendu;
  };
  const std::vector<Cas> cas = {
      {lien, lien},
      {lien + "\n", lien},
      {lien + "\r\n", lien},
      {"<" + lien + ">", lien},
      {"\"" + lien + "\"", lien},
      {"'" + lien + "'", lien},
      {"Votre lien : " + lien, lien},
      {"https://www." + hote() + port() + "/a", "https://www." + hote() + port() + "/a"},
      {supabase() + "/auth/v1/verify?token=x&type=magiclink",
       supabase() + "/auth/v1/verify?token=x&type=magiclink"},
      {site(), site() + "/"},
      // Punctuation belongs to the piece.
      {site() + "/page.", site() + "/page."},
      {site() + "/page,", site() + "/page,"},
      {"(" + site() + "/page)", std::nullopt},
      // The first usable link wins; unusable ones before it are passed over.
      {"http://" + hote() + port() + "/a https://autre.example/b " + site() + "/c " + site() + "/d",
       site() + "/c"},
      {supabase() + "/x " + site() + "/y", supabase() + "/x"},
      // A link cut by a line break: only its first line counts.
      {site() + "/auth/confirm?token=\nabc", site() + "/auth/confirm?token="},
      {"https://\n" + hote() + port() + "/", std::nullopt},
      // Not sign-in links.
      {"", std::nullopt},
      {"pas de lien ici", std::nullopt},
      {"http://" + hote() + port() + "/", std::nullopt},
      {"HTTPS://" + hote() + port() + "/", std::nullopt},
      {"Https://" + hote() + port() + "/", std::nullopt},
      {"https:/" + hote() + port() + "/", std::nullopt},
      {"https://autre.example/", std::nullopt},
      {"https://" + hote() + autre_port() + "/", std::nullopt},
      {"https://www.www." + hote() + port() + "/", std::nullopt},
      {"https://sous." + hote() + port() + "/", std::nullopt},
      {"https://autreprojet.supabase.co/auth/v1/verify", std::nullopt},
      {"https://" + std::string(hote_projet_supabase) + ".example/", std::nullopt},
      {"https://", std::nullopt},
      {"https://[::1", std::nullopt},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(trouve(c.texte), c.attendu);
  }
}

TEST(TrouverLienDeConnexion, CutsAtEveryWhiteSpaceCharacterAndTheFourMarks) {
  const std::string lien = site() + "/lien";
  const std::vector<std::string> separateurs = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680", "\u2000",
      "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
      "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\"",     "'",      "<",      ">",
  };
  for (const std::string& s : separateurs) {
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(trouve(std::string("avant").append(s).append(lien).append(s).append("apres")), lien);
    // Doubled separators leave empty pieces, which must be skipped without ending the search.
    EXPECT_EQ(trouve(std::string(s).append(s).append(lien).append(s)), lien);
  }
}

TEST(TrouverLienDeConnexion, KeepsOtherCharactersInThePiece) {
  const std::string lien = site() + "/lien";
  struct Cas {
    std::string caractere;
    std::string encode;  // how the URL writes it in the path
  };
  const std::vector<Cas> cas = {
      // The information separators are not white space.
      {"\x1c", "%1C"},
      {"\x1d", "%1D"},
      {"\x1e", "%1E"},
      {"\x1f", "%1F"},
      // Neighbours of the separators.
      {"\u200b", "%E2%80%8B"},
      {"\u2027", "%E2%80%A7"},
      {"\u202a", "%E2%80%AA"},
      {"\u205e", "%E2%81%9E"},
      {"\u3001", "%E3%80%81"},
      {"\u00a1", "%C2%A1"},
      {"\u0084", "%C2%84"},
      {"\u1681", "%E1%9A%81"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.encode);
    // The final "z" keeps the character inside the path. URL parsing strips control characters at
    // the end of its input, so a trailing `\x1c` would vanish instead of becoming `%1C`.
    EXPECT_EQ(trouve(lien + c.caractere + "z"), lien + c.encode + "z");
    EXPECT_EQ(trouve(c.caractere + lien), std::nullopt);
  }
}

TEST(TrouverLienDeConnexion, WalksLargeTextsToTheEnd) {
  const std::string lien = site() + "/fin";
  std::string texte;
  // Each round adds 23 bytes and two unusable pieces, one of them a foreign link. The 4 MiB word
  // and the host of 1,048,576 letters that follow test single huge pieces, and the good link comes
  // last so that stopping early fails.
  for (int i = 0; i < 50000; ++i) texte += "https://a.example/ x\u3000";
  texte += std::string(4 << 20, 'y') + " ";
  texte += "https://" + std::string(1 << 20, 'h') + " ";
  texte += "<" + lien + ">";
  EXPECT_EQ(trouve(texte), lien);

  // Malformed UTF-8 is only bytes of a piece.
  EXPECT_EQ(trouve("\xe2\x80" + lien), std::nullopt);
  // The lone `\xe2` begins a three-byte character but must not swallow the space after it. The
  // final `\xc2` begins a two-byte one and ends the text, so the search must not read beyond it.
  const auto avec_octet_isole = trouve("\xe2 " + lien + "\xc2");
  ASSERT_TRUE(avec_octet_isole);
  // Only the beginning is compared, which leaves open how the URL writes the stray byte.
  EXPECT_TRUE(avec_octet_isole->starts_with(lien)) << *avec_octet_isole;
}

TEST(CollerLien, OpensASiteLinkThroughTheStartPage) {
  const std::string lien = site() + "/auth/confirm?token=a1#fin";
  factice::Application application;
  // Quotes and a line break surround the link, so the clipboard text has to go through the finder
  // and cannot be used as it is.
  application.presse_papiers = "\"" + lien + "\"\n";
  coller_lien(application);
  EXPECT_EQ(application.journal,
            (std::vector<std::string>{"navigate " + adresse_de_depart(url::Url::parse(lien)).href(),
                                      "restore", "show", "focus"}));
}

TEST(CollerLien, OpensASupabaseLinkStraightInTheWindow) {
  // The site's address also appears inside the query. The link must still count as a Supabase link
  // and be opened whole, without the start page.
  const std::string lien = supabase() + "/auth/v1/verify?token=x&type=magiclink&redirect_to=" + site();
  factice::Application application;
  application.presse_papiers = lien;
  coller_lien(application);
  EXPECT_EQ(application.journal, std::vector<std::string>{"navigate " + lien});

  // With the main window gone, even a usable link leaves no trace in the journal: no navigation
  // and no message.
  application.principale.reset();
  application.journal.clear();
  coller_lien(application);
  EXPECT_TRUE(application.journal.empty());
}

TEST(CollerLien, ExplainsInTheUsersLanguageWhenThereIsNoLink) {
  const std::pair<std::string, std::string> francais = {
      "Coller mon lien de connexion",
      "Aucun lien Taluvex n’est copié.\n\n"
      "Dans l’email « Votre lien de connexion », faites un clic droit sur le bouton, choisissez « Copier le "
      "lien », "
      "puis revenez ici et recommencez."};
  const std::pair<std::string, std::string> anglais = {
      "Paste my sign-in link",
      "No Taluvex link is copied.\n\n"
      "In the “Your sign-in link” email, right-click the button, choose “Copy Link”, then come back here and "
      "try "
      "again."};
  // Nothing readable (a picture, an empty clipboard), no link, or a link only after a NUL.
  const std::vector<std::optional<std::string>> presse_papiers = {
      std::nullopt, "", "pas de lien", "https://autre.example/", std::string("texte\0", 6) + site() + "/"};
  for (const auto& [langue, attendu] : {std::pair{"fr_FR", francais}, std::pair{"en_GB", anglais}}) {
    // Declared outside the inner loop so that the language stays imposed for each of the clipboard
    // contents.
    factice::LangueImposee imposee(langue);
    for (const auto& contenu : presse_papiers) {
      SCOPED_TRACE(langue + (" " + testing::PrintToString(contenu)));
      factice::Application application;
      application.presse_papiers = contenu;
      coller_lien(application);
      // The message is the sole entry, so the window neither navigates nor comes forward.
      EXPECT_EQ(application.journal, std::vector<std::string>{"message"});
      EXPECT_EQ(application.messages, (std::vector{attendu}));
    }
  }
}

}  // namespace
}  // namespace taluvex
