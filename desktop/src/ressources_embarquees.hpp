// The local pages packed into the executable at build time (pack_assets writes the
// definitions from src/). Everything here is constant for the life of the process.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace taluvex::ressources {

struct Entree {
  std::string_view cle;                    // "/index.html", "/accueil/logo.svg", ...
  std::span<const unsigned char> contenu;  // Brotli stream
  std::size_t taille_decompressee;
};

std::span<const Entree> table_des_ressources();

// "'sha256-…'" of each script asset over its LF text: depart.js, then accueil/accueil.js.
std::span<const std::string_view> sources_de_hachage_des_scripts();

}  // namespace taluvex::ressources
