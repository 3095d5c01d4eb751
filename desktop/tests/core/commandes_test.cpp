/*
 * Sends menu ids to `traiter_menu` on a fake application and checks the effects. Commands are
 * judged by the journal; zoom is judged both by the factor kept in the shared state and by the
 * factors handed to the fake window, which must agree after each step. Without a main window,
 * neither the journal nor the factor may change.
 */
#include "commandes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "application_factice.hpp"
#include "configuration.hpp"
#include "menu.hpp"

namespace taluvex {
namespace {

// Comparing bit patterns is stricter than `==`, which treats 0.0 and -0.0 as equal.
std::uint64_t bits(double valeur) {
  return std::bit_cast<std::uint64_t>(valeur);
}

TEST(Zoom, StepDownIsTheDoubleNearestToOneOverOnePointOne) {
  EXPECT_EQ(bits(zoom_pas_arriere), 0x3FED1745D1745D17u);
  EXPECT_EQ(zoom_pas_arriere, 0.9090909090909091);
}

// Each sequence starts at 1.0; every factor is compared bit for bit, both in `Etat` and as
// given to the webview.
TEST(Zoom, FollowsTheFloatingPointProductsClampedLowerBoundFirst) {
  // `facteurs` holds the factor expected after each id, so it must be as long as `ids`.
  struct Cas {
    const char* nom;
    std::vector<std::string_view> ids;
    std::vector<double> facteurs;
  };
  const auto fois = [](std::string_view id, std::size_t n) { return std::vector<std::string_view>(n, id); };
  const auto suite = [](std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each step starts from the clamped factor, not from the raw product. 1.9487171000000014 × 1.1
  // is about 2.14 and becomes 2.0, and the next step down gives 1.8181818181818181; starting from
  // 2.14 it would give about 1.95. At the other end, 0.6209 × 0.909 is about 0.564 and becomes
  // 0.6, from which a step up gives 0.66.
  const std::vector<Cas> cas = {
      {"in up to the upper bound",
       fois(id_menu::plus_grand, 9),
       {1.1, 1.2100000000000002, 1.3310000000000004, 1.4641000000000006, 1.6105100000000008,
        1.771561000000001, 1.9487171000000014, 2.0, 2.0}},
      {"out down to the lower bound",
       fois(id_menu::plus_petit, 7),
       {0.9090909090909091, 0.8264462809917354, 0.7513148009015777, 0.6830134553650705, 0.620921323059155,
        0.6, 0.6}},
      {"out from the upper bound",
       suite(fois(id_menu::plus_grand, 8), {id_menu::plus_petit}),
       {1.1, 1.2100000000000002, 1.3310000000000004, 1.4641000000000006, 1.6105100000000008,
        1.771561000000001, 1.9487171000000014, 2.0, 1.8181818181818181}},
      {"in from the lower bound",
       suite(fois(id_menu::plus_petit, 6), {id_menu::plus_grand}),
       {0.9090909090909091, 0.8264462809917354, 0.7513148009015777, 0.6830134553650705, 0.620921323059155,
        0.6, 0.66}},
      {"in then out", {id_menu::plus_grand, id_menu::plus_petit}, {1.1, 1.0}},
      {"normal size from above",
       {id_menu::plus_grand, id_menu::plus_grand, id_menu::taille_normale},
       {1.1, 1.2100000000000002, 1.0}},
      {"normal size from below", {id_menu::plus_petit, id_menu::taille_normale}, {0.9090909090909091, 1.0}},
      {"normal size at normal size", {id_menu::taille_normale}, {1.0}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // A fresh application for each case puts the factor back to 1.0.
    factice::Application application;
    std::vector<std::uint64_t> etats;
    for (std::string_view id : c.ids) {
      traiter_menu(application, id);
      // The temporary returned by `lock()` ends with this statement, so it is not held while the
      // next command runs.
      etats.push_back(bits(*application.etat().zoom.lock()));
    }
    std::vector<std::uint64_t> attendus;
    for (double facteur : c.facteurs) attendus.push_back(bits(facteur));
    EXPECT_EQ(etats, attendus);
    std::vector<std::uint64_t> donnes;
    // The window receives one factor per command, even at a bound where nothing changes: the two
    // final 2.0 values must both be there.
    for (double facteur : application.principale->zooms) donnes.push_back(bits(facteur));
    EXPECT_EQ(donnes, attendus);
  }
}

TEST(TraiterMenu, ActsOnEachOfTheNineIdsAndOnNothingElse) {
  struct Cas {
    std::string id;
    std::vector<std::string> journal;
  };
  const std::string depart = "navigate " + adresse_de_depart().href();
  // The ids are written out rather than taken from `id_menu`, so changing the spelling of a
  // constant fails here. An unknown id must leave the journal empty. The length 8 keeps the NUL
  // after the seven letters of "quitter".
  const std::vector<Cas> cas = {
      {"quitter", {"exit 0"}},
      {"accueil", {depart, "restore", "show", "focus"}},
      {"recharger", {"reload"}},
      {"precedent", {"evaluate history.back()"}},
      {"suivant", {"evaluate history.forward()"}},
      {"plus-grand", {"zoom"}},
      {"plus-petit", {"zoom"}},
      {"taille-normale", {"zoom"}},
      {"coller-lien", {"message"}},  // empty clipboard
      // Byte for byte: no other spelling, and none of the shell's predefined items.
      {"Quitter", {}},
      {"quitter ", {}},
      {std::string("quitter\0", 8), {}},
      {"coller_lien", {}},
      {"plus_grand", {}},
      {"copy", {}},
      {"paste", {}},
      {"", {}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.id);
    factice::Application application;
    traiter_menu(application, c.id);
    EXPECT_EQ(application.journal, c.journal);
  }
}

TEST(TraiterMenu, WithoutMainWindowDoesNothingAtAll) {
  for (std::string_view id :
       {id_menu::quitter, id_menu::coller_lien, id_menu::accueil, id_menu::recharger, id_menu::precedent,
        id_menu::suivant, id_menu::plus_grand, id_menu::plus_petit, id_menu::taille_normale}) {
    SCOPED_TRACE(id);
    factice::Application application;
    application.principale.reset();
    // A usable link is on the clipboard, so `coller_lien` stays silent because of the absent
    // window and not for want of a link. Even `quitter` records no exit.
    application.presse_papiers = origine_du_site() + "/compte";
    traiter_menu(application, id);
    EXPECT_TRUE(application.journal.empty());
    EXPECT_EQ(*application.etat().zoom.lock(), 1.0);
  }
}

TEST(ReglerZoom, WithoutMainWindowKeepsTheFactor) {
  factice::Application application;
  application.principale.reset();
  // From 1.0 this step would give 1.1. The stored factor must not move when there is no window to
  // apply it to.
  regler_zoom(application, ModeDeZoom::multiplier, zoom_pas_avant);
  EXPECT_EQ(*application.etat().zoom.lock(), 1.0);
}

}  // namespace
}  // namespace taluvex
