// Semantic versions (SemVer 2.0.0): strict parsing, precedence, and a total order that
// also ranks build metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taluvex::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers, empty when absent
  std::vector<std::string> build;       // dot-separated identifiers, empty when absent

  // The canonical text: major.minor.patch[-pre][+build].
  std::string to_string() const;

  // Same numbers and the same identifiers, written the same way.
  friend bool operator==(const Version&, const Version&) = default;
};

// Parses "1.2.3-rc.1+build.5". Refuses leading zeros where SemVer forbids them, empty
// identifiers, characters outside [0-9A-Za-z-], and numbers that do not fit 64 bits.
std::optional<Version> parse(std::string_view text);

// SemVer precedence: numbers, then pre-release; build metadata is not looked at.
// Negative, zero or positive like a three-way comparison.
int compare_precedence(const Version& left, const Version& right);

// Precedence, then build metadata: none ranks lowest; identifiers compared left to right,
// numeric ones by value (more leading zeros ranks higher when equal) and below the others,
// which compare in ASCII order; a longer list ranks higher when the other is its prefix.
int compare(const Version& left, const Version& right);

}  // namespace taluvex::semver
