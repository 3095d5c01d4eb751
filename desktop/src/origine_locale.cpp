/*
 * Answers requests for the local origin from a table of Brotli-compressed assets built into the
 * program. An address is reduced to its path, decoded, and tried as several candidate keys, the
 * start page being the last. The entry found is decompressed, and its type is worked out from the
 * requested path and the body's first bytes. HTML entries also get a content security policy to
 * which the script hashes are added. The helpers report failure by throwing; the public entry
 * points that build a whole answer from the embedded defaults or from a given table turn it into
 * an error response.
 */
#include "origine_locale.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "base/ascii.hpp"
#include "configuration.hpp"
#include "url/url.hpp"

namespace taluvex {
namespace {

// The answer when the asset cannot be served; its text says why.
platform::LocalResponse reponse_d_erreur(const char* raison) noexcept {
  // Called from catch handlers. As it is noexcept, an exception raised while the error answer is
  // built would end the program.
  return platform::local_error_response(origine_locale, raison);
}

// The path part of a full URL or of an origin-form target, without query and fragment.
std::string_view partie_chemin(std::string_view adresse) {
  adresse = adresse.substr(0, adresse.find_first_of("?#"));
  if (adresse.empty() || adresse.front() == '/') return adresse;
  const std::size_t separateur = adresse.find("://");
  if (separateur == std::string_view::npos) return adresse;
  const std::size_t debut_du_chemin = adresse.find('/', separateur + 3);
  return debut_du_chemin == std::string_view::npos ? std::string_view{} : adresse.substr(debut_du_chemin);
}

// A candidate as a key: "/"-separated components behind one "/"; "\" separates too, empty and
// "." components go, ".." stays as a component of its own (no key holds one).
std::string cle_du_candidat(std::string_view candidat) {
  std::string cle;
  std::size_t debut = 0;
  // The bound is inclusive so that an empty candidate and one ending in a separator still end
  // cleanly: the last component is then empty and dropped. "a//./b\c" gives "/a/b/c", and "../x"
  // gives "/../x", which matches no key.
  while (debut <= candidat.size()) {
    std::size_t fin = candidat.find_first_of("/\\", debut);
    if (fin == std::string_view::npos) fin = candidat.size();
    const std::string_view composant = candidat.substr(debut, fin - debut);
    if (!composant.empty() && composant != ".") {
      cle += '/';
      cle += composant;
    }
    debut = fin + 1;
  }
  return cle.empty() ? "/" : cle;
}

// The match is exact, case included. The pointer leads into the table's own storage and is valid
// only as long as that is; null means no such key.
const ressources::Entree* chercher(std::span<const ressources::Entree> table, std::string_view cle) {
  const auto trouvee = std::find_if(table.begin(), table.end(),
                                    [&](const ressources::Entree& entree) { return entree.cle == cle; });
  return trouvee == table.end() ? nullptr : &*trouvee;
}

// The size is tested first because substr throws when the position lies beyond the end; content
// too short for a signature just does not match.
bool commence_par(std::string_view contenu, std::size_t position, std::string_view signature) {
  return contenu.size() >= position + signature.size() &&
         contenu.substr(position, signature.size()) == signature;
}

using namespace std::string_view_literals;

// One entry of the table below: the bytes expected at an offset and the type they stand for. The
// "sv" literals keep their full length, so signatures that contain zero bytes are compared whole.
struct Signature {
  std::size_t position;
  std::string_view octets;
  std::string_view type;
};

// Formats recognised by their first bytes. RIFF and ISO media containers are told apart by
// the brand further in, so those come first.
constexpr std::array signatures = {
    Signature{8, "WEBP"sv, "image/webp"sv},
    Signature{8, "WAVE"sv, "audio/x-wav"sv},
    Signature{8, "AVI "sv, "video/x-msvideo"sv},
    Signature{4, "ftypavif"sv, "image/avif"sv},
    Signature{4, "ftypheic"sv, "image/heic"sv},
    Signature{4, "ftypM4A "sv, "audio/m4a"sv},
    Signature{4, "ftypqt  "sv, "video/quicktime"sv},
    Signature{4, "ftyp"sv, "video/mp4"sv},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"sv},
    Signature{0, "GIF87a"sv, "image/gif"sv},
    Signature{0, "GIF89a"sv, "image/gif"sv},
    Signature{0, "BM"sv, "image/bmp"sv},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
    Signature{0, "II*\x00"sv, "image/tiff"sv},
    Signature{0, "MM\x00*"sv, "image/tiff"sv},
    Signature{0, "\xFF\x0A"sv, "image/jxl"sv},
    Signature{0, "wOFF"sv, "application/font-woff"sv},
    Signature{0, "wOF2"sv, "application/font-woff"sv},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"sv},
    Signature{0, "OTTO"sv, "application/font-sfnt"sv},
    Signature{0, "ID3"sv, "audio/mpeg"sv},
    Signature{0, "\xFF\xFB"sv, "audio/mpeg"sv},
    Signature{0, "OggS"sv, "audio/ogg"sv},
    Signature{0, "fLaC"sv, "audio/x-flac"sv},
    Signature{0, "MThd"sv, "audio/midi"sv},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    Signature{0, "%PDF"sv, "application/pdf"sv},
    Signature{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "application/x-ole-storage"sv},
    Signature{0, "PK\x03\x04"sv, "application/zip"sv},
    Signature{0, "\x1F\x8B"sv, "application/gzip"sv},
    Signature{0, "BZh"sv, "application/x-bzip2"sv},
    Signature{0,
              "\xFD"
              "7zXZ\x00"sv,
              "application/x-xz"sv},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"sv},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"sv},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"sv},
    Signature{257, "ustar"sv, "application/x-tar"sv},
    Signature{0,
              "\x7F"
              "ELF"sv,
              "application/x-executable"sv},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"sv},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"sv},
    Signature{0, "<?xml"sv, "text/xml"sv},
    Signature{0, "#!"sv, "text/x-shellscript"sv},
};

std::string_view type_par_signature(std::string_view contenu) {
  for (const Signature& signature : signatures) {
    // The entries at offset 8 are the RIFF brands, which mean nothing unless the content also
    // starts with "RIFF".
    if (signature.position == 8 && !commence_par(contenu, 0, "RIFF")) continue;
    if (!commence_par(contenu, signature.position, signature.octets)) continue;
    if (signature.octets == "PK\x03\x04"sv) {
      // Office documents are ZIP archives whose first member names their kind.
      const std::string_view debut = contenu.substr(0, 4096);
      if (debut.find("word/") != std::string_view::npos) {
        return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
      }
      if (debut.find("xl/") != std::string_view::npos) {
        return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
      }
      if (debut.find("ppt/") != std::string_view::npos) {
        return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
      }
    }
    // The first match wins, so a longer signature must stand before its own prefix, as "ftypavif"
    // does before "ftyp". A ZIP archive with none of the Office folder names near its start ends
    // here as application/zip.
    return signature.type;
  }
  return {};
}

std::string decompresser(const ressources::Entree& entree) {
  std::string corps(entree.taille_decompressee, '\0');
  std::size_t taille = corps.size();
  // `taille` goes in as the room available and comes back as the bytes written. Output larger than
  // the recorded size does not fit and fails the call; smaller output shows in the comparison
  // below. Either way the entry is rejected and no truncated body is served.
  const BrotliDecoderResult resultat = BrotliDecoderDecompress(
      entree.contenu.size(), entree.contenu.data(), &taille, reinterpret_cast<std::uint8_t*>(corps.data()));
  if (resultat != BROTLI_DECODER_RESULT_SUCCESS || taille != entree.taille_decompressee) {
    throw std::runtime_error("la ressource " + std::string(entree.cle) + " ne se décompresse pas");
  }
  return corps;
}

// Splits at ASCII white space, with runs counted as one separator; blank text gives no words. The
// words are views into `texte`, which must outlive them.
std::vector<std::string_view> mots(std::string_view texte) {
  std::vector<std::string_view> resultat;
  std::size_t debut = 0;
  while (debut < texte.size()) {
    const std::size_t mot = texte.find_first_not_of(" \t\n\r\f", debut);
    if (mot == std::string_view::npos) break;
    std::size_t fin = texte.find_first_of(" \t\n\r\f", mot);
    if (fin == std::string_view::npos) fin = texte.size();
    resultat.push_back(texte.substr(mot, fin - mot));
    debut = fin;
  }
  return resultat;
}

}  // namespace

Ressources ressources_embarquees() {
  return {ressources::table_des_ressources(), ressources::sources_de_hachage_des_scripts()};
}

Resolution resoudre_requete_locale(std::string_view adresse, std::span<const ressources::Entree> table) {
  std::string_view chemin = partie_chemin(adresse);
  // One trailing slash is dropped, so "/docs/" and "/docs" lead to the same candidates, and "/"
  // becomes the empty path that stands for the start page.
  if (chemin.ends_with('/')) chemin.remove_suffix(1);
  Resolution resolution;
  // Decoded only after the query and fragment were cut, so an escaped "%3F" stays in the path as a
  // question mark. The decoded bytes may be invalid UTF-8, hence the conversion.
  resolution.chemin_demande = url::to_valid_utf8(url::percent_decode(chemin));
  std::string& demande = resolution.chemin_demande;
  if (demande.empty()) {
    demande = "index.html";
  } else if (demande.front() == '/') {
    demande.erase(0, 1);
  }
  // The order sets the priority: "/docs" tries "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html". The last makes an unknown path open the start page, so the entry stays null
  // only when the table has no start page.
  for (const std::string& candidat :
       {demande, demande + ".html", demande + "/index.html", std::string("index.html")}) {
    resolution.entree = chercher(table, cle_du_candidat(candidat));
    if (resolution.entree) break;
  }
  return resolution;
}

std::string type_de_contenu(std::string_view chemin_demande, std::string_view contenu) {
  const std::size_t point = chemin_demande.rfind('.');
  // Without a dot the whole path serves as the extension: "docs" is compared as "docs", matches
  // none of the names below, and is left to the signatures and the final default.
  const std::string extension =
      ascii::to_lower(point == std::string_view::npos ? chemin_demande : chemin_demande.substr(point + 1));
  if (extension == "css" || extension == "less" || extension == "sass" || extension == "styl")
    return "text/css";
  if (extension == "csv") return "text/csv";
  if (extension == "html") return "text/html";
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "json") return "application/json";
  if (extension == "jsonld") return "application/ld+json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "txt") return "text/plain";
  // The extensions above come before the signatures because text formats rarely have one, and an
  // SVG file starting with "<?xml" would be taken for text/xml. Those below are consulted only
  // when the bytes are not recognised.
  if (const std::string_view type = type_par_signature(contenu); !type.empty()) return std::string(type);
  if (extension == "bin") return "application/octet-stream";
  if (extension == "ico") return "image/vnd.microsoft.icon";
  if (extension == "mp4") return "video/mp4";
  if (extension == "rtf") return "application/rtf";
  // Also covers a page asked for without its extension, such as "docs" answered by "/docs.html".
  return "text/html";
}

std::string politique_pour_page(std::string_view politique,
                                std::span<const std::string_view> sources_de_hachage) {
  std::vector<std::vector<std::string_view>> directives;
  std::size_t debut = 0;
  while (debut <= politique.size()) {
    std::size_t fin = politique.find(';', debut);
    if (fin == std::string_view::npos) fin = politique.size();
    std::vector<std::string_view> directive = mots(politique.substr(debut, fin - debut));
    // Empty directives, as left by a trailing ";", are dropped here; the calls to front() below
    // rely on each one having a name.
    if (!directive.empty()) directives.push_back(std::move(directive));
    debut = fin + 1;
  }
  if (!sources_de_hachage.empty()) {
    auto script_src = std::find_if(directives.begin(), directives.end(), [](const auto& directive) {
      return ascii::equal_ignoring_case(directive.front(), "script-src");
    });
    if (script_src == directives.end()) {
      directives.push_back({"script-src"});
      // The iterator is taken again after the insertion, which may have moved the vector's
      // elements. A script-src directive takes the place of default-src for scripts, so 'self' is
      // added below to keep the page's own script files loading.
      script_src = std::prev(directives.end());
    }
    if (std::find(script_src->begin() + 1, script_src->end(), "'self'"sv) == script_src->end()) {
      script_src->push_back("'self'");
    }
    // With one hash source H, "default-src 'none'" becomes "default-src 'none'; script-src 'self'
    // H", and "script-src 'self'" becomes "script-src 'self' H". With no hash sources the
    // directives are only respaced.
    script_src->insert(script_src->end(), sources_de_hachage.begin(), sources_de_hachage.end());
  }
  std::string resultat;
  for (const auto& directive : directives) {
    if (!resultat.empty()) resultat += "; ";
    for (std::size_t i = 0; i < directive.size(); ++i) {
      if (i > 0) resultat += ' ';
      resultat += directive[i];
    }
  }
  return resultat;
}

platform::LocalResponse repondre_requete_locale(std::string_view adresse) {
  try {
    // The arguments are built outside the called function's own try block, so this one is needed
    // to turn a failure in them into an error response too.
    return repondre_requete_locale(adresse, politique_de_securite_du_contenu(), ressources_embarquees(),
                                   origine_du_site());
  } catch (const std::exception& erreur) {
    return reponse_d_erreur(erreur.what());
  }
}

platform::LocalResponse repondre_requete_locale(std::string_view adresse, std::string_view politique) {
  return repondre_requete_locale(adresse, politique, ressources_embarquees());
}

platform::LocalResponse repondre_requete_locale(std::string_view adresse, std::string_view politique,
                                                const Ressources& ressources, std::string_view site) {
  platform::LocalResponse reponse;
  try {
    const Resolution resolution = resoudre_requete_locale(adresse, ressources.table);
    if (!resolution.entree) throw std::runtime_error("la table des ressources n’a pas de page de départ");
    const ressources::Entree& entree = *resolution.entree;
    // Decompressed before the headers are written, since the content type may depend on the body's
    // first bytes.
    reponse.body = decompresser(entree);
    reponse.headers.emplace_back("Access-Control-Allow-Origin", std::string(origine_locale));
    reponse.headers.emplace_back("Content-Type", type_de_contenu(resolution.chemin_demande, reponse.body));
    if (entree.cle.ends_with(".html")) {
      reponse.headers.emplace_back("Content-Security-Policy",
                                   politique_pour_page(politique, ressources.sources_de_hachage));
    }
    // The start page's first act is its probe of the site: the engine opens that connection, its
    // TLS handshake included, while the page's style sheet and script still load.
    if (!site.empty() && entree.cle == cle_du_candidat("index.html")) {
      // The test is on the key found, not on the path asked for, so an unknown path that fell back
      // to the start page gets this header too.
      reponse.headers.emplace_back("Link", "<" + std::string(site) + ">; rel=preconnect");
    }
    return reponse;
  } catch (const std::exception& erreur) {
    // The response begun above is dropped, so no header or body of a failed attempt reaches the
    // engine.
    return reponse_d_erreur(erreur.what());
  }
}

}  // namespace taluvex
