/*
 * Turns version text into a Version and back, and puts two versions in order. Parsing cuts the
 * text from the right, build metadata first, then the pre-release, and what remains must be
 * exactly three numbers; a failure at one step refuses the whole text. Ordering compares the
 * numbers, then walks the identifier lists pair by pair. The precedence and the total order share
 * that walk and differ in whether the build list and leading zeros count.
 */
#include "semver/semver.hpp"

#include <algorithm>
#include <limits>

namespace taluvex::semver {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly the 64-bit maximum and passes, while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool is_prerelease) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty text or a stray dot yields an empty identifier, so "1.2.3-" and "1.2.3-a..b" are
    // both refused here.
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_character)) {
      return std::nullopt;
    }
    // Build identifiers may keep leading zeros: "+01" parses, "-01" does not.
    if (is_prerelease && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
      return std::nullopt;
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

int sign(int value) {
  return (value > 0) - (value < 0);
}

template <typename T>
int three_way(const T& left, const T& right) {
  return left < right ? -1 : (right < left ? 1 : 0);
}

// Digit strings by value, without any width limit.
int compare_numeric(std::string_view left, std::string_view right) {
  // Zeros in front are dropped, after which the longer string is the larger number and equal
  // lengths compare as text. "007" against "10" becomes "7" against "10", so it is lower; "0" and
  // "00" both become empty and tie.
  const auto significant = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
  };
  const std::string_view a = significant(left);
  const std::string_view b = significant(right);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

// One identifier against another: numeric below alphanumeric; numeric by value and, for the
// build rule, more leading zeros above; others in ASCII order.
int compare_identifier(const std::string& left, const std::string& right, bool leading_zeros_rank) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    const int by_value = compare_numeric(left, right);
    if (by_value != 0 || !leading_zeros_rank) return by_value;
    return three_way(left.size(), right.size());
  }
  if (left_numeric != right_numeric) return left_numeric ? -1 : 1;
  return sign(left.compare(right));
}

int compare_lists(const std::vector<std::string>& left, const std::vector<std::string>& right,
                  bool leading_zeros_rank) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int order = compare_identifier(left[i], right[i], leading_zeros_rank);
    if (order != 0) return order;
  }
  // Reached when the shared part ties: "rc" ranks below "rc.1", and an empty list below one that
  // has identifiers.
  return three_way(left.size(), right.size());
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const std::string& identifier : identifiers) {
    // Separators depend on the text so far being non-empty, which holds because parse never stores
    // an empty identifier.
    if (!text.empty()) text += '.';
    text += identifier;
  }
  return text;
}

}  // namespace

std::string Version::to_string() const {
  std::string text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!prerelease.empty()) text += '-' + join(prerelease);
  if (!build.empty()) text += '+' + join(build);
  return text;
}

std::optional<Version> parse(std::string_view text) {
  Version version;
  // The plus is looked for before the hyphen because build identifiers may contain hyphens: in
  // "1.2.3+a-b" the hyphen must not start a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const std::size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    auto prerelease = parse_identifiers(text.substr(hyphen + 1), true);
    if (!prerelease) return std::nullopt;
    version.prerelease = std::move(*prerelease);
    text = text.substr(0, hyphen);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

int compare_precedence(const Version& left, const Version& right) {
  if (left.major != right.major) return three_way(left.major, right.major);
  if (left.minor != right.minor) return three_way(left.minor, right.minor);
  if (left.patch != right.patch) return three_way(left.patch, right.patch);
  // A release ranks above its pre-releases.
  if (left.prerelease.empty() != right.prerelease.empty()) return left.prerelease.empty() ? 1 : -1;
  // Both lists are empty or both are filled by now, so the rule that a shorter list ranks lower
  // cannot put a release below its pre-release.
  return compare_lists(left.prerelease, right.prerelease, false);
}

int compare(const Version& left, const Version& right) {
  const int precedence = compare_precedence(left, right);
  if (precedence != 0) return precedence;
  // Counting leading zeros makes "+1" and "+01" differ, so zero comes back only for versions that
  // operator== also finds equal.
  return compare_lists(left.build, right.build, true);
}

}  // namespace taluvex::semver
