// The preferred languages of the Windows build of the core's tests: the list LangueImposee sets,
// in place of the system's, which a process cannot change once started.
#include "../core/application_factice.hpp"

namespace taluvex {

std::optional<std::vector<std::string>>& factice::langues_de_test() {
  static std::optional<std::vector<std::string>> langues;
  return langues;
}

std::optional<std::vector<std::string>> platform::preferred_ui_languages() {
  return factice::langues_de_test();
}

}  // namespace taluvex
