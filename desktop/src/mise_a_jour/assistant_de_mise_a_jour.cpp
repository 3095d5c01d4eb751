// The privileged step of an update, run as root through pkexec (or directly when the
// application itself runs as root): taluvex-update-helper PACKAGE VERSION SIGNATURE.
// Everything it trusts is compiled in; its arguments come from the user's side.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "configuration_generee.hpp"
#include "installation_debian.hpp"

int main(int argc, char** argv) {
  using namespace taluvex;
  using namespace taluvex::mise_a_jour;
  if (argc != 4 || ::geteuid() != 0) {
    std::fputs("usage (as root): taluvex-update-helper PACKAGE VERSION SIGNATURE\n", stderr);
    return refus_de_l_assistant;
  }
  ::close_range(3, ~0U, 0);
  ::umask(022);
  try {
    Privileges privileges;
    privileges.cle_publique = std::string(generee::cle_publique_mise_a_jour);
    privileges.paquet_debian = std::string(generee::nom_du_paquet_debian);
    privileges.architecture = std::string(architecture_debian());
    const auto installee = semver::parse(generee::version);
    if (!installee) return refus_de_l_assistant;
    privileges.version_installee = *installee;
    privileges.dossier_parent = "/var/cache";
    privileges.apt_get = "/usr/bin/apt-get";
    privileges.dpkg_deb = "/usr/bin/dpkg-deb";
    // pkexec names the user who asked; run directly, the helper is that user's own (root). One
    // thread: nothing changes the environment meanwhile.
    const auto appelant =
        appelant_de_l_assistant(std::getenv("PKEXEC_UID"));  // NOLINT(concurrency-mt-unsafe)
    if (!appelant) return refus_de_l_assistant;
    const auto installe = installer_le_paquet(privileges, *appelant, argv[1], argv[2], argv[3]);
    if (!installe) {
      std::fprintf(stderr, "taluvex-update-helper: %s\n", installe.error().reason.c_str());
      return refus_de_l_assistant;
    }
    return *installe;
  } catch (const std::exception&) {
    return refus_de_l_assistant;
  }
}
