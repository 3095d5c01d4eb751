/*
 * Fetches a JSON release feed over HTTP and turns it into an update record when it offers a newer
 * version. verifier walks the endpoints in order: url_de_requete fills in each address, demander
 * fetches it, lire_json and lire_flux parse and validate the body, and decider compares versions
 * and picks the platform entry. The settings come in by reference and are copied into the record,
 * so nothing is remembered between two checks. Refusals travel as Error values, while a successful
 * but empty result means there is nothing to install.
 */
#include "flux_de_mise_a_jour.hpp"

#include <set>
#include <vector>

#include "configuration.hpp"
#include "paquet_signe.hpp"
#include "process/detached.hpp"
#include "telechargement_du_paquet.hpp"

#ifndef TALUVEX_TYPE_DE_PAQUET
#define TALUVEX_TYPE_DE_PAQUET ""
#endif

namespace taluvex::mise_a_jour {
namespace {

constexpr std::string_view produit_de_l_agent = "taluvex-mise-a-jour";
// Deeper documents are no feed; the limit keeps a hostile one from exhausting the stack.
constexpr int profondeur_maximale = 64;

Error erreur(std::string raison) {
  return Error{std::move(raison)};
}

// The search resumes after the inserted value, so a value that contains the pattern is not
// expanded again. The pattern must not be empty, or it would match at every position and the loop
// would not end.
void remplacer_partout(std::string& texte, std::string_view motif, std::string_view valeur) {
  std::size_t position = 0;
  while ((position = texte.find(motif, position)) != std::string::npos) {
    texte.replace(position, motif.size(), valeur);
    position += valeur.size();
  }
}

// Reads `nombre` digits at `position`.
std::optional<int> chiffres(std::string_view texte, std::size_t position, std::size_t nombre) {
  // A range past the end counts as no number, which lets lire_date_rfc3339 read at fixed offsets
  // without checking the length first.
  if (position + nombre > texte.size()) return std::nullopt;
  int valeur = 0;
  for (std::size_t i = position; i < position + nombre; ++i) {
    if (texte[i] < '0' || texte[i] > '9') return std::nullopt;
    valeur = valeur * 10 + (texte[i] - '0');
  }
  return valeur;
}

// The month must already be known to be 1 to 12, since it indexes the table. February has 29 days
// in 2024 and in 2000 (divisible by 400), but 28 in 1900.
int jours_du_mois(int annee, int mois) {
  static constexpr int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
  return mois == 2 && bissextile ? 29 : jours[mois - 1];
}

bool url_absolue(const std::string& texte) {
  return url::Url::parse(texte).has_value();
}

// A member that may be absent, null or a string; anything else is an error.
Result<std::optional<std::string>> texte_facultatif(const nlohmann::json& objet, const char* cle) {
  const auto membre = objet.find(cle);
  if (membre == objet.end() || membre->is_null()) return std::optional<std::string>{};
  if (!membre->is_string()) return erreur(std::string("the feed's ") + cle + " is not a string");
  return std::optional<std::string>(membre->get<std::string>());
}

}  // namespace

std::string agent_utilisateur() {
  return std::string(produit_de_l_agent) + "/" + std::string(taluvex::version);
}

Result<http::Response> demander(const std::string& adresse, std::string_view accept,
                                const http::Options& options) {
  const http::Request requete{adresse,
                              {{"Accept", std::string(accept)}, {"User-Agent", agent_utilisateur()}}};
  return http::get(requete, options);
}

std::string encoder_version(std::string_view version) {
  static constexpr char hexadecimal[] = "0123456789ABCDEF";
  std::string encodee;
  for (const char caractere : version) {
    // Without the cast, a byte above 0x7F could be negative where char is signed and would index
    // outside the digit table.
    const auto octet = static_cast<unsigned char>(caractere);
    // A plus sign in a query is commonly decoded as a space, so "1.2.0+5" goes out as "1.2.0%2B5".
    if (octet <= 0x1F || octet >= 0x7F || caractere == '+') {
      encodee += '%';
      encodee += hexadecimal[octet >> 4];
      encodee += hexadecimal[octet & 0x0F];
    } else {
      encodee += caractere;
    }
  }
  return encodee;
}

std::optional<url::Url> url_de_requete(std::string_view point_de_terminaison, const Reglages& reglages) {
  const auto adresse = url::Url::parse(point_de_terminaison);
  if (!adresse) return std::nullopt;
  std::string texte = adresse->href();
  const std::string version = encoder_version(reglages.version_courante.to_string());
  const std::string type = reglages.livraison.value_or("unknown");
  // The text comes from an already parsed URL, where braces may have been percent-encoded. The
  // first pass replaces the encoded form of each placeholder, the second the plain form.
  for (const bool encode : {true, false}) {
    const auto motif = [encode](std::string_view nom) {
      return encode ? "%7B%7B" + std::string(nom) + "%7D%7D" : "{{" + std::string(nom) + "}}";
    };
    remplacer_partout(texte, motif("current_version"), version);
    remplacer_partout(texte, motif("target"), reglages.cible);
    remplacer_partout(texte, motif("arch"), reglages.architecture);
    remplacer_partout(texte, motif("bundle_type"), type);
  }
  // The values went in as plain text, so the result is parsed once more and is absent if they
  // broke the address.
  return url::Url::parse(texte);
}

std::optional<DocumentJson> lire_json(std::string_view texte) {
  struct TropProfond {};
  DocumentJson document;
  // One set of names per object still open, the innermost last. The same name in a parent and its
  // child is therefore no duplicate: {"a":{"b":1},"b":2} passes.
  std::vector<std::set<std::string>> cles_par_objet;
  const nlohmann::json::parser_callback_t rappel =
      [&](int profondeur, nlohmann::json::parse_event_t evenement, nlohmann::json& valeur) {
        // Throwing is how the callback stops the parser midway. The exception type is local, so
        // the catch below takes nothing but this case.
        if (profondeur > profondeur_maximale) throw TropProfond{};
        using Evenement = nlohmann::json::parse_event_t;
        if (evenement == Evenement::object_start) {
          cles_par_objet.emplace_back();
        } else if (evenement == Evenement::object_end) {
          if (!cles_par_objet.empty()) cles_par_objet.pop_back();
        } else if (evenement == Evenement::key && !cles_par_objet.empty()) {
          // A duplicate is only noted here and parsing goes on; lire_flux is what refuses the
          // document.
          if (!cles_par_objet.back().insert(valeur.get<std::string>()).second) document.cles_en_double = true;
        }
        // Returning false would drop the value from the resulting document.
        return true;
      };
  try {
    // The final false makes a syntax error produce a discarded value, tested below, instead of an
    // exception. Exceptions thrown by the callback still come through.
    document.valeur = nlohmann::json::parse(texte.begin(), texte.end(), rappel, false);
  } catch (const TropProfond&) {
    return std::nullopt;
  }
  if (document.valeur.is_discarded()) return std::nullopt;
  return document;
}

std::optional<DateHeure> lire_date_rfc3339(std::string_view texte) {
  DateHeure date;
  date.texte = std::string(texte);
  const auto annee = chiffres(texte, 0, 4);
  const auto mois = chiffres(texte, 5, 2);
  const auto jour = chiffres(texte, 8, 2);
  const auto heure = chiffres(texte, 11, 2);
  const auto minute = chiffres(texte, 14, 2);
  const auto seconde = chiffres(texte, 17, 2);
  if (!annee || !mois || !jour || !heure || !minute || !seconde) return std::nullopt;
  // These positions can be indexed because the seconds were read at 17 and 18, so the text has at
  // least 19 characters.
  if (texte[4] != '-' || texte[7] != '-' || (texte[10] != 'T' && texte[10] != 't') || texte[13] != ':' ||
      texte[16] != ':') {
    return std::nullopt;
  }
  // The month is checked before the day because jours_du_mois needs a valid one. Second 60 is
  // allowed for leap seconds.
  if (*mois < 1 || *mois > 12 || *jour < 1 || *jour > jours_du_mois(*annee, *mois) || *heure > 23 ||
      *minute > 59 || *seconde > 60) {
    return std::nullopt;
  }
  date.annee = *annee;
  date.mois = *mois;
  date.jour = *jour;
  date.heure = *heure;
  date.minute = *minute;
  date.seconde = *seconde;

  std::size_t position = 19;
  if (position < texte.size() && texte[position] == '.') {
    ++position;
    const std::size_t debut = position;
    // The first decimal is worth 100000000 nanoseconds: ".25" gives 200000000 + 50000000 =
    // 250000000. After nine digits the scale is 0, so further digits are accepted but add nothing.
    std::uint32_t echelle = 100000000;
    while (position < texte.size() && texte[position] >= '0' && texte[position] <= '9') {
      date.nanosecondes += static_cast<std::uint32_t>(texte[position] - '0') * echelle;
      echelle /= 10;
      ++position;
    }
    // A point must be followed by at least one digit.
    if (position == debut) return std::nullopt;
  }
  if (position >= texte.size()) return std::nullopt;
  const char decalage = texte[position];
  if ((decalage == 'Z' || decalage == 'z') && position + 1 == texte.size()) return date;
  if (decalage != '+' && decalage != '-') return std::nullopt;
  // Counted from the sign, the hours are at +1, the colon at +3, the minutes at +4 and the end of
  // the text at +6. Reading the minutes first proves that the colon's position exists.
  const auto heures = chiffres(texte, position + 1, 2);
  const auto minutes = chiffres(texte, position + 4, 2);
  if (!heures || !minutes || texte[position + 3] != ':' || position + 6 != texte.size() || *heures > 23 ||
      *minutes > 59) {
    return std::nullopt;
  }
  // "-05:30" gives -(5 * 60 + 30) = -330. The date and time fields stay as written and are not
  // converted to UTC.
  date.decalage_en_minutes = (decalage == '-' ? -1 : 1) * (*heures * 60 + *minutes);
  return date;
}

Result<FluxDeMiseAJour> lire_flux(const DocumentJson& document) {
  const nlohmann::json& racine = document.valeur;
  if (!racine.is_object()) return erreur("the feed is not a JSON object");
  // Which of two members of the same name wins depends on the parser, so the whole feed is refused
  // rather than read one way or the other.
  if (document.cles_en_double) return erreur("the feed names a member twice");

  FluxDeMiseAJour flux;
  const bool a_version = racine.contains("version");
  const bool a_nom = racine.contains("name");
  // Giving both is refused even when the two values agree.
  if (a_version && a_nom) return erreur("the feed gives its version twice");
  if (!a_version && !a_nom) return erreur("the feed has no version");
  const nlohmann::json& version = racine.at(a_version ? "version" : "name");
  if (!version.is_string()) return erreur("the feed's version is not a string");
  const auto lue = semver::parse(sans_v_initiaux(version.get_ref<const std::string&>()));
  if (!lue) return erreur("the feed's version is not a semantic version");
  flux.version = *lue;

  auto notes = texte_facultatif(racine, "notes");
  if (!notes) return std::move(notes).error();
  flux.notes = *std::move(notes);

  auto date = texte_facultatif(racine, "pub_date");
  if (!date) return std::move(date).error();
  if (const auto& texte = *date) {
    flux.date_de_publication = lire_date_rfc3339(*texte);
    // A missing date is accepted, but one that is present and malformed refuses the whole feed.
    if (!flux.date_de_publication) return erreur("the feed's pub_date is not an RFC 3339 date-time");
  }

  // Two shapes are accepted: a platforms object, or one url and signature at the top level. When
  // platforms is present and not null, the top-level pair is not read at all.
  const auto plateformes = racine.find("platforms");
  if (plateformes != racine.end() && !plateformes->is_null()) {
    if (!plateformes->is_object()) return erreur("the feed's platforms is not an object");
    // Set even for an empty object, so that decider reports a missing entry instead of treating
    // the feed as the single-url shape.
    flux.plateformes.emplace();
    for (const auto& [cle, entree] : plateformes->items()) {
      if (!entree.is_object()) return erreur("the platform " + cle + " is not an object");
      const auto url = entree.find("url");
      const auto signature = entree.find("signature");
      // Each entry is validated, not just the one for this platform: a single bad entry refuses
      // the feed for everyone.
      if (url == entree.end() || !url->is_string() || signature == entree.end() || !signature->is_string()) {
        return erreur("the platform " + cle + " lacks its url or signature");
      }
      if (!url_absolue(url->get<std::string>()))
        return erreur("the platform " + cle + " has no absolute url");
      flux.plateformes->emplace(cle,
                                EntreeDePlateforme{url->get<std::string>(), signature->get<std::string>()});
    }
    return flux;
  }

  auto url = texte_facultatif(racine, "url");
  if (!url) return std::move(url).error();
  auto signature = texte_facultatif(racine, "signature");
  if (!signature) return std::move(signature).error();
  flux.url = *std::move(url);
  flux.signature = *std::move(signature);
  if (!flux.url || !flux.signature) return erreur("the feed has neither platforms nor a url and signature");
  if (!url_absolue(*flux.url)) return erreur("the feed's url is not an absolute URL");
  return flux;
}

// With target "linux", architecture "x86_64" and kind "deb", this gives "linux-x86_64-deb", then
// "linux-x86_64". The list holds at least the general key.
std::vector<std::string> cles_de_plateforme(const Reglages& reglages) {
  const std::string base = reglages.cible + "-" + reglages.architecture;
  std::vector<std::string> cles;
  if (reglages.livraison) cles.push_back(base + "-" + *reglages.livraison);
  cles.push_back(base);
  return cles;
}

ResultatDeVerification decider(const FluxDeMiseAJour& flux, const Reglages& reglages) {
  // An equal or older version ends here as "no update", before the platform is looked up. A feed
  // without an entry for this platform is thus an error only when its version is newer.
  if (semver::compare(flux.version, reglages.version_courante) <= 0) return std::nullopt;

  const std::vector<std::string> cles = cles_de_plateforme(reglages);
  std::optional<EntreeDePlateforme> choisie;
  for (const std::string& cle : cles) {
    if (flux.plateformes) {
      const auto trouvee = flux.plateformes->find(cle);
      if (trouvee != flux.plateformes->end()) choisie = trouvee->second;
    } else if (flux.url && flux.signature) {
      choisie = EntreeDePlateforme{*flux.url, *flux.signature};
    }
    if (choisie) break;
  }
  if (!choisie) {
    std::string liste;
    for (const std::string& cle : cles) liste += (liste.empty() ? "" : ", ") + cle;
    return erreur("the feed has no entry for the platform keys " + liste);
  }

  EnregistrementDeMiseAJour enregistrement;
  enregistrement.version = flux.version.to_string();
  enregistrement.version_courante = reglages.version_courante.to_string();
  enregistrement.notes = flux.notes;
  enregistrement.date_de_publication = flux.date_de_publication;
  enregistrement.cible = reglages.cible;
  enregistrement.url_de_telechargement = choisie->url;
  enregistrement.signature = choisie->signature;
  // The record carries the settings along, so that the download and the installation work from the
  // ones the check used.
  enregistrement.reglages = reglages;
  return enregistrement;
}

ResultatDeVerification verifier(const Reglages& reglages) {
  std::optional<Error> derniere_erreur;
  std::optional<FluxDeMiseAJour> flux;

  for (const std::string& point : reglages.points_de_terminaison) {
    const auto adresse = url_de_requete(point, reglages);
    // An address that does not parse ends the whole check, unlike a failed request, which moves on
    // to the next endpoint.
    if (!adresse) return erreur("the update URL does not parse: " + point);

    auto reponse = demander(adresse->href(), "application/json", reglages.reseau_flux);
    if (!reponse) {
      derniere_erreur = std::move(reponse).error();
      continue;
    }
    // A refused status records no error of its own. An error from an earlier endpoint stays the
    // one reported; without any, the general message after the loop is used.
    if (!reponse_reussie(reponse->status)) continue;
    // 204 means "no content": the server has no update to offer. It has to be handled before the
    // parsing, which would reject an empty body, and it ends the check even if earlier endpoints
    // failed.
    if (reponse->status == 204) return std::nullopt;

    const auto document = lire_json(reponse->body);
    // A body that is not JSON stops the check, whereas JSON that is not a valid feed lets the next
    // endpoint try.
    if (!document) return erreur("the update feed is not JSON");
    auto lu = lire_flux(*document);
    if (!lu) {
      derniere_erreur = std::move(lu).error();
      continue;
    }
    // Forgets the failures of earlier endpoints; otherwise the test after the loop would report
    // one of them despite the feed just read.
    derniere_erreur.reset();
    flux = *std::move(lu);
    break;
  }

  if (derniere_erreur) return *std::move(derniere_erreur);
  if (!flux) return erreur("no endpoint gave a valid release");
  return decider(*flux, reglages);
}

Reglages reglages_de_l_application() {
  Reglages reglages;
  reglages.points_de_terminaison = {url_du_flux_de_mise_a_jour()};
  // If the built-in version does not parse, the default Version takes its place and the comparison
  // in decider runs against that.
  reglages.version_courante = semver::parse(taluvex::version).value_or(semver::Version{});
#ifdef _WIN32
  reglages.cible = "windows";
#else
  reglages.cible = "linux";
#endif
  reglages.architecture = std::string(architecture_de_la_construction());
  // An empty kind leaves livraison absent instead of holding an empty string, which would make
  // cles_de_plateforme build a key ending in a dash.
  if (const std::string_view type = TALUVEX_TYPE_DE_PAQUET; !type.empty())
    reglages.livraison = std::string(type);
  reglages.cle_publique = std::string(cle_publique_mise_a_jour);
  reglages.nom_du_produit = std::string(nom_du_produit);
  reglages.paquet_debian = std::string(nom_du_paquet_debian);
  reglages.mode = ModeInstallateur::passif;
  reglages.arguments_application = process::own_arguments();

  const std::string certificat(certificat_de_test);
  // The feed body is limited to 1,048,576 bytes, and the whole exchange to two minutes.
  reglages.reseau_flux.max_body_bytes = std::size_t{1} << 20;
  reglages.reseau_flux.total_timeout = std::chrono::seconds(120);
  reglages.reseau_flux.extra_trusted_certificate = certificat;
  limiter_le_telechargement(reglages.reseau_paquet);
  reglages.reseau_paquet.extra_trusted_certificate = certificat;
  return reglages;
}

}  // namespace taluvex::mise_a_jour
