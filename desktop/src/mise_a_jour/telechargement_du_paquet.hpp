// The package streamed into a private file as it arrives, on every system: a large package is
// never held whole, and the descriptor that received it is the one checked and handed off.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/result.hpp"
#include "files/files.hpp"
#include "flux_de_mise_a_jour.hpp"
#include "paquet_signe.hpp"

namespace taluvex::mise_a_jour {

// The download's limits: the size cap, the low-speed limit, and a deadline that grows with the
// size: 60 s plus the announced length (the size cap when none is announced) at 64 KiB/s.
// A 200 MB package thus has 52 minutes, an unannounced one at most the cap's 4.6 hours.
inline constexpr std::size_t debit_moyen_minimal = std::size_t{64} * 1024;
void limiter_le_telechargement(http::Options& options);

// Streams the package into a new file at `chemin` (files::create_exclusively) as it arrives;
// the file open for reading and writing, or the failure ("Download request failed with status:
// 404 Not Found" for a failing status), the file then removed.
Result<files::Descriptor> telecharger_dans(const EnregistrementDeMiseAJour& enregistrement,
                                           const std::filesystem::path& chemin);

}  // namespace taluvex::mise_a_jour
