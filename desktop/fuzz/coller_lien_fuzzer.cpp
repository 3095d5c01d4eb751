// Runs the paste command on arbitrary clipboard text. It must end in exactly one of its three
// ways: the start page towards a site page, the sign-in service's page, or the explanation,
// which is the only one without "https://" in the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "application_factice.hpp"
#include "coller_lien.hpp"
#include "configuration.hpp"

namespace {

bool sur_le_service(std::string_view adresse) {
  const auto url = taluvex::url::Url::parse(adresse);
  return url && url->protocol() == "https:" && url->hostname() == taluvex::hote_projet_supabase;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  taluvex::factice::Application application;
  application.presse_papiers = std::string(reinterpret_cast<const char*>(data), size);
  taluvex::coller_lien(application);

  const std::vector<std::string>& journal = application.journal;
  const std::string navigation = "navigate ";
  const std::string depart = navigation + taluvex::adresse_de_depart().href() + "?vers=";
  const bool vers_le_site = journal.size() == 4 && journal[0].starts_with(depart);
  const bool vers_le_service = journal.size() == 1 && journal[0].starts_with(navigation) &&
                               sur_le_service(std::string_view(journal[0]).substr(navigation.size()));
  const bool explication = journal.size() == 1 && journal[0] == "message";
  const bool sans_lien = application.presse_papiers->find("https://") == std::string::npos;
  if ((!vers_le_site && !vers_le_service && !explication) || (sans_lien && !explication)) {
    for (const std::string& entree : journal) std::fprintf(stderr, "%s\n", entree.c_str());
    std::abort();
  }
  return 0;
}
