// What each menu item does, and the page zoom the program keeps itself.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace taluvex {

inline constexpr double zoom_pas_avant = 1.1;
// The double nearest to 1/1.1, so that one step in and one step out come back to 1.0.
inline constexpr double zoom_pas_arriere = std::bit_cast<double>(std::uint64_t{0x3FED1745D1745D17});
inline constexpr double zoom_minimal = 0.6;
inline constexpr double zoom_maximal = 2.0;
inline constexpr double zoom_normal = 1.0;

inline constexpr std::string_view script_page_precedente = "history.back()";
inline constexpr std::string_view script_page_suivante = "history.forward()";

// The menu-event handler: acts on the nine program ids, byte for byte; ignores any other.
void traiter_menu(platform::Application& application, std::string_view id);

enum class ModeDeZoom { multiplier, reinitialiser };

// Multiplies the zoom kept in `Etat` by `facteur` (then clamps it, lower bound first), or
// puts it back to normal, and gives it to the main webview.
void regler_zoom(platform::Application& application, ModeDeZoom mode, double facteur = zoom_normal);

}  // namespace taluvex
