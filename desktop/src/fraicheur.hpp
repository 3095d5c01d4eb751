// Reloads the site page on return to the window when the site published a new build meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace taluvex {

// Shorter absences than this do not look at the page.
inline constexpr std::chrono::seconds seuil_de_fraicheur{60};

inline constexpr std::string_view marque_origine = "__ORIGINE__";

// Evaluated in the page: compares the page's /_next/static/ scripts with those the site serves
// now for the same address, and reloads when the site names one the page lacks. Stops at once
// outside the site's origin and while the user is typing.
inline constexpr std::string_view script_de_fraicheur =
    R"js((async () => {
  if (location.origin !== "__ORIGINE__") return;
  const champ = document.activeElement;
  if (champ && (champ.isContentEditable || (/^(INPUT|TEXTAREA)$/.test(champ.tagName) && champ.value))) return;
  const reponse = await fetch(location.href, { cache: "no-store", credentials: "same-origin" });
  if (!reponse.ok || !(reponse.headers.get("content-type") || "").includes("text/html")) return;
  const texte = await reponse.text();
  const chemin = (adresse) => new URL(adresse, location.href).pathname;
  const annonces = [...texte.matchAll(/<script[^>]+src="([^"]*\/_next\/static\/[^"]+\.js)"/g)].map((m) => chemin(m[1]));
  if (!annonces.length) return;
  const charges = new Set([...document.querySelectorAll("script[src]")].map((s) => chemin(s.src)));
  if (annonces.some((p) => !charges.has(p))) location.reload();
})().catch(() => {});)js";

// The script with the site's origin in place of every "__ORIGINE__".
std::string script_de_fraicheur_du_site();

using HorlogeMonotone = std::function<std::chrono::steady_clock::time_point()>;

// The window-event handler: remembers when the focus was lost and, when it comes back after
// `seuil_de_fraicheur` or more, has the main webview look for a new build. Whichever window
// the event comes from, the main one is asked.
void verifier_fraicheur(platform::Application& application, platform::WindowEvent evenement,
                        const HorlogeMonotone& maintenant = std::chrono::steady_clock::now);

}  // namespace taluvex
