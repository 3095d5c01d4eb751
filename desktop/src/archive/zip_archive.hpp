// Extraction of a ZIP archive read through an open descriptor, streaming, into a fresh directory, refusing
// every entry that could land outside it or that is not a plain file or directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace taluvex::archive {

struct Limits {
  std::uint64_t max_entry_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_entries = 10000;
};

// A relative name whose parts stay inside the extraction directory: no leading "/", no
// drive letter or other ":", no backslash, no "." or ".." part, no empty part; and which
// Windows writes as it is: no control character or <>"|?*, no part ending in a dot or a space,
// no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension).
bool is_safe_entry_name(std::string_view name);

// Extracts every entry of the archive open at `archive` (read at offsets, never reopened by
// name) into `directory`, which must exist and be empty; files are created exclusively (0600),
// directories 0700. On failure `directory` and everything written into it are removed first.
Result<void> extract_zip(int archive, const std::filesystem::path& directory, const Limits& limits = {});

}  // namespace taluvex::archive
