// The hand-off on Debian: a detached helper that, once this process has ended, has the
// privileged step install the package, removes the download and starts the application again,
// installed or not.
#include "configuration.hpp"
#include "installation_debian.hpp"
#include "paquet_de_mise_a_jour.hpp"
#include "process/detached.hpp"

namespace taluvex::mise_a_jour {

Result<void> remettre_a_l_installateur(PaquetVerifie paquet,
                                       const EnregistrementDeMiseAJour& enregistrement) {
  const Reglages& reglages = enregistrement.reglages;

  const auto dpkg_deb = process::find_system_program("dpkg-deb");
  if (!dpkg_deb) return Error{"the system's package tool cannot be found"};
  // Checked here too, so that a package of another program never leads to a password prompt.
  if (auto lie = lier_paquet(*dpkg_deb, paquet.chemin, reglages.paquet_debian, architecture_debian(),
                             enregistrement.version);
      !lie) {
    return lie;
  }
  if (fin_demandee(reglages)) return Error{std::string(refus_fin_de_l_application)};

  const bool administrateur = process::running_as_root();
  const auto pkexec = process::find_system_program("pkexec");
  const auto executable = process::own_executable();
  if (!executable) return Error{"the application's own executable cannot be found"};
  const auto assistant =
      chemin_de_l_assistant(*executable, reglages.paquet_debian, nom_de_l_assistant_de_mise_a_jour);
  if (!assistant || (!administrateur && !pkexec)) return Error{"the privileged step cannot be started"};

  process::Sequence sequence;
  sequence.first = commande_de_l_assistant(*assistant, administrateur, pkexec.value_or(""), paquet.chemin,
                                           enregistrement.version, enregistrement.signature);
  sequence.remove = {paquet.chemin.string(), paquet.chemin.parent_path().string()};
  // The application started again learns what became of the installation.
  sequence.then = {executable->string()};
  for (const std::string& argument : reglages.arguments_application) {
    if (!argument.starts_with(argument_de_l_issue)) sequence.then.push_back(argument);
  }
  sequence.status_argument = std::string(argument_de_l_issue);
  if (!process::start_detached_sequence(sequence)) return Error{"the installer cannot be started"};
  terminer_l_application(reglages);
  return {};
}

}  // namespace taluvex::mise_a_jour
