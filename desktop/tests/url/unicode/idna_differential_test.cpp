// The URL library's own UTS #46 against ICU's (the library used ICU until it had its own): the
// same result, strict and not, on every host of the conformance files and on many generated
// hosts. ICU runs with the URL Standard's flags; the intended differences, the library's
// departures from ICU 72 that it had when it used ICU among them, are listed in
// `intended_differences`, each with its reason.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "url/idna.hpp"
#include "url/url.hpp"

namespace {

// --- ICU, as the library used it --------------------------------------------------------------

const UIDNA* uts46(bool strict) {
  // Turns the flags into an ICU handle, or nullptr when ICU cannot open one; icu_domain_to_ascii
  // answers that with a failure.
  auto open = [](bool with_std3) -> const UIDNA* {
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (with_std3) options |= UIDNA_USE_STD3_RULES;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  };
  // Function-local statics: both handles are opened on the first call and kept for the rest of the
  // run, so callers borrow them and must not close them.
  static const UIDNA* const lenient = open(false);
  static const UIDNA* const with_std3 = open(true);
  return strict ? with_std3 : lenient;
}

// ICU's ToUnicode output is valid UTF-8.
std::vector<UCharDirection> directions_of(std::string_view label) {
  // Decodes the label's UTF-8 by hand and looks up one Bidi class per code point. It does no
  // validation, so it relies on well-formed input.
  std::vector<UCharDirection> directions;
  for (std::size_t offset = 0; offset < label.size();) {
    const auto lead = static_cast<unsigned char>(label[offset++]);
    const std::size_t continuation = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. For D9 8A the lead gives 0x19, and (0x19 << 6) | 0x0A is U+064A.
    UChar32 code_point = continuation == 0 ? lead : lead & (0x3F >> continuation);
    for (std::size_t index = 0; index < continuation && offset < label.size(); ++index) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(label[offset++]) & 0x3F);
    }
    directions.push_back(u_charDirection(code_point));
  }
  return directions;
}

// Splits the domain at dots and tests just the labels that hold an R, AL or AN code point. It
// works from ICU's character classes, not the library's, so it can back up an answer of the
// library independently.
bool right_to_left_labels_pass_bidi_rule(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    auto end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const auto directions = directions_of(domain.substr(start, end - start));
    // Advanced before the checks because the `continue` below skips the rest of the body. After
    // the last label, start becomes size + 1, which ends the loop.
    start = end + 1;
    bool right_to_left = false;
    for (const auto direction : directions) {
      right_to_left = right_to_left || direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
                      direction == U_ARABIC_NUMBER;
    }
    // An empty label has no directions and leaves here too, so front() below has an element to
    // read.
    if (!right_to_left) continue;
    // A label that is here only because of an Arabic digit fails at this point if the digit comes
    // first.
    if (directions.front() != U_RIGHT_TO_LEFT && directions.front() != U_RIGHT_TO_LEFT_ARABIC) return false;
    bool european_number = false;
    bool arabic_number = false;
    for (const auto direction : directions) {
      switch (direction) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_COMMON_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_TERMINATOR:
        case U_OTHER_NEUTRAL:
        case U_BOUNDARY_NEUTRAL:
        case U_DIR_NON_SPACING_MARK:
          break;
        case U_EUROPEAN_NUMBER:
          european_number = true;
          break;
        case U_ARABIC_NUMBER:
          arabic_number = true;
          break;
        // Whatever is not listed above is barred from a right-to-left label, above all L, as in
        // alef followed by "a".
        default:
          return false;
      }
    }
    if (european_number && arabic_number) return false;
    // Trailing non-spacing marks are passed over, so a Hebrew letter with a point after it counts
    // as ending in the letter.
    auto last = directions.rbegin();
    while (last != directions.rend() && *last == U_DIR_NON_SPACING_MARK) ++last;
    if (last == directions.rend() || (*last != U_RIGHT_TO_LEFT && *last != U_RIGHT_TO_LEFT_ARABIC &&
                                      *last != U_EUROPEAN_NUMBER && *last != U_ARABIC_NUMBER)) {
      return false;
    }
  }
  return true;
}

// Gives the Unicode form that the Bidi check needs. Errors recorded in `info` are not consulted,
// because the caller has already established that Bidi was the sole complaint; a failed status, a
// full buffer included, gives nullopt.
std::optional<std::string> icu_to_unicode(const UIDNA* idna, std::string_view domain) {
  std::string result(domain.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const auto length =
      uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
                              static_cast<std::int32_t>(result.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  result.resize(static_cast<std::size_t>(length));
  return result;
}

// Applied to ICU's output, where these ASCII characters can survive when STD3 rules are off. An
// underscore is not among them, so the lenient form lets it through.
bool is_forbidden_domain_code_point(unsigned char c) {
  return c <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
         c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == '%' || c == 0x7F;
}

using Result = std::optional<std::string>;

// ICU's ToASCII with the URL Standard's flags: its answer, and the errors that made it fail.
struct IcuAnswer {
  // Absent on failure. The failure can come with errors == 0: an empty result, a forbidden
  // character or a failed ICU call leaves no error bits behind.
  Result ascii;
  std::uint32_t errors = 0;
  std::string written;  // what ICU wrote despite the errors
};

// Runs ICU, drops the error bits that the chosen form does not care about, then applies two checks
// of its own: the result must not be empty and must hold no forbidden character.
IcuAnswer icu_domain_to_ascii(std::string_view domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  // Lengths go to ICU as int32_t, so this bound keeps the doubled buffer size below within range.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return {};
  std::string result(domain.size() * 2 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  auto length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
                             static_cast<std::int32_t>(result.size()), &info, &status);
  // On overflow ICU reports the length it needs, so one retry at that size is enough. The status
  // must be reset first, since ICU functions return at once when handed a failed status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.resize(static_cast<std::size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                    result.data(), static_cast<std::int32_t>(result.size()), &info, &status);
  }
  if (U_FAILURE(status)) return {};
  result.resize(static_cast<std::size_t>(length));
  // CheckHyphens is off; VerifyDnsLength only applies when strict.
  std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!strict)
    ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // Only the errors that count in this mode remain. The exact value matters later: the Bidi
  // difference applies when this is UIDNA_ERROR_BIDI and nothing else.
  const std::uint32_t errors = info.errors & ~ignored;
  if (errors != 0) return {std::nullopt, errors, result};
  // With empty labels ignored, a lone soft hyphen maps to nothing and reaches this line without
  // errors; it still has to count as a failure.
  if (result.empty()) return {};
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return {};
  }
  return {result, 0, result};
}

// --- Intended differences -------------------------------------------------------------------

struct Difference {
  // Also the key under which Comparison counts the difference.
  const char* name;
  const char* reason;
  // Called only when the two results differ. It should be as narrow as the reason allows, because
  // whatever it accepts is no longer reported as a mismatch.
  std::function<bool(std::string_view domain, bool strict, const Result& ours, const IcuAnswer& icu)> applies;
};

// Tests the raw input for a final full stop or one of the three code points that UTS #46 maps to
// one.
bool ends_with_a_dot(std::string_view domain) {
  for (std::string_view dot : {".", "\u3002", "\uFF0E", "\uFF61"}) {
    if (domain.ends_with(dot)) return true;
  }
  return false;
}

// Tried in order, and the first entry that applies takes the mismatch.
const std::vector<Difference>& intended_differences() {
  static const std::vector<Difference> differences = {
      {"Bidi rule on right-to-left labels only",
       "ICU 72 applies RFC 5893's Bidi rule to every label of a domain that has a right-to-left "
       "label, which rejects names such as \"1.\u064A\" that current UTS #46 and toascii.json "
       "accept; the library applies it to the labels holding R, AL or AN code points only.",
       [](std::string_view domain, bool strict, const Result& ours, const IcuAnswer& icu) {
         if (!ours || icu.errors != UIDNA_ERROR_BIDI || *ours != icu.written) return false;
         // The right-to-left labels are then checked on ICU's Unicode form, so a label that breaks
         // the rule itself is still reported if the library accepts it.
         const auto unicode = icu_to_unicode(uts46(strict), domain);
         return unicode && right_to_left_labels_pass_bidi_rule(*unicode);
       }},
      {"root label after ignored code points",
       "UTS #46 maps the whole name before it splits it, so \"ab.\u00AD\" becomes \"ab.\", whose "
       "last label is the root label, which VerifyDnsLength allows. ICU 72's strict form agrees when an "
       "earlier label is not plain ASCII, but its ASCII fast path hands a last label of ignored code "
       "points over on its own and then counts it as an empty label.",
       [](std::string_view domain, bool strict, const Result& ours, const IcuAnswer& icu) {
         // The result ends in a dot although the input does not, so something after the last dot
         // was mapped away. A plain "ab." that ICU refused would not match and would be reported.
         return strict && !icu.ascii && ours && ours->ends_with('.') && !ends_with_a_dot(domain);
       }},
  };
  return differences;
}

// --- Comparing ---------------------------------------------------------------------------------

std::string printable(std::string_view text) {
  // Escapes everything outside ASCII, so invisible joiners and marks can be read in the log, and
  // replaces invalid UTF-8, on which dump would otherwise throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string shown(const std::optional<std::string>& result) {
  return result ? printable(*result) : "failure";
}

// Collects the outcome over many hosts. A test calls check for each host, then expects `differing`
// to be 0; the destructor prints the totals.
struct Comparison {
  // Goes up by two per host, once for each form.
  std::size_t compared = 0;
  std::size_t accepted = 0;  // by both
  std::size_t differing = 0;
  // Mismatches put down to an intended difference, by its name; they are not part of `differing`.
  std::map<std::string, std::size_t> explained;

  void check(std::string_view domain) {
    for (const bool strict : {false, true}) {
      ++compared;
      const auto ours = taluvex::url::domain_to_ascii(domain, strict);
      const auto icu = icu_domain_to_ascii(domain, strict);
      // Two failures also count as agreement, whatever the reasons; only a shared success adds to
      // `accepted`.
      if (ours == icu.ascii) {
        if (ours) ++accepted;
        continue;
      }
      bool intended = false;
      for (const auto& difference : intended_differences()) {
        if (difference.applies(domain, strict, ours, icu)) {
          ++explained[difference.name];
          intended = true;
          break;
        }
      }
      if (intended) continue;
      // Reports the first 25 mismatches in full and goes on counting the rest, so a broad failure
      // does not flood the log but still shows its size.
      if (++differing <= 25) {
        ADD_FAILURE() << printable(domain) << (strict ? " (strict)" : "") << ": ours " << shown(ours)
                      << ", ICU " << shown(icu.ascii);
      }
    }
  }

  // Printed on success as well, so that a sudden rise in an intended difference, or a fall in
  // accepted hosts, can be noticed.
  ~Comparison() {
    std::cout << compared << " compared, " << accepted << " accepted by both\n";
    for (const auto& [name, count] : explained)
      std::cout << "intended difference " << name << ": " << count << '\n';
  }
};

// --- The conformance files' hosts ------------------------------------------------------------

nlohmann::json load(const std::string& name) {
  const std::string path = std::string(TALUVEX_SHARED_TESTDATA) + "/wpt-url/" + name;
  std::ifstream file(path, std::ios::binary);
  // Throwing makes a missing file fail the test instead of leaving it with nothing to compare.
  if (!file) throw std::runtime_error("cannot open " + path);
  return nlohmann::json::parse(file);
}

// The host part of an input with an authority, as the host parser receives it (percent-
// decoded): rough, but it reaches every host the files hold, and more.
std::optional<std::string> host_of(std::string_view input) {
  const auto slashes = input.find("//");
  if (slashes == std::string_view::npos) return std::nullopt;
  auto rest = input.substr(slashes + 2);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  // The last '@' ends the user info, so "a@b@c" yields "c".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // A bracketed host is an IPv6 literal, not a domain.
  if (!rest.empty() && rest.front() == '[') return std::nullopt;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
  return taluvex::url::to_valid_utf8(taluvex::url::percent_decode(rest));
}

TEST(IdnaAgainstIcu, AgreesOnEveryHostOfTheConformanceFiles) {
  // A set, so a host that occurs in several entries is compared once.
  std::set<std::string> hosts;
  for (const auto& entry : load("toascii.json")) {
    // Entries that are not objects are skipped; they hold no test input.
    if (entry.is_object()) hosts.insert(entry.at("input").get<std::string>());
  }
  for (const auto& entry : load("urltestdata.json")) {
    if (!entry.is_object()) continue;
    if (const auto host = host_of(entry.at("input").get<std::string>())) hosts.insert(*host);
    // The expected hostname goes in too, which feeds already converted names back through both
    // implementations.
    if (entry.contains("hostname")) hosts.insert(entry.at("hostname").get<std::string>());
  }
  // Guards against a pass on files that hold next to nothing.
  ASSERT_GT(hosts.size(), 300U);
  Comparison comparison;
  for (const auto& host : hosts) comparison.check(host);
  EXPECT_EQ(comparison.differing, 0U) << "of " << comparison.compared;
}

// Lengths and sizes the generator seldom reaches.
TEST(IdnaAgainstIcu, AgreesOnLongLabelsAndNames) {
  std::vector<std::string> hosts;
  // The A-label is count + 8 octets here: "xn--", the letters, a delimiter and three digits. So 55
  // gives 63 and 56 gives 64, and the prefixed name reaches 191 + 62 = 253 at 54.
  for (std::size_t count = 50; count <= 62; ++count) {
    const std::string label = "\u00E9" + std::string(count, 'a');
    hosts.push_back(label);                                      // its A-label around 63 octets
    hosts.push_back(std::string(190, 'b') + "." + label);        // names around 253 octets
    hosts.push_back(std::string(190, 'b') + "." + label + ".");  // and with the root label
  }
  // Runs of combining marks longer than short-run sorting handles, in every order.
  for (const std::string_view marks : {"\u0301\u0323", "\u0323\u0301", "\u0301\u031B\u0323\u05B4"}) {
    std::string label = "a";
    // Forty repeats give runs of 80 or 160 marks whose combining classes keep going up and down,
    // so the whole run has to be reordered.
    for (int count = 0; count < 40; ++count) label += marks;
    hosts.push_back(label);
    hosts.push_back("x." + label);
  }
  // Long labels in both directions: ICU encodes at most 1000 code points and decodes at most
  // 2000 Punycode characters.
  hosts.push_back(std::string(11000, 'a') + "\U0003134A");
  // With the final é these labels hold 999, 1000 and 1001 code points, on both sides of ICU's
  // encoding limit.
  for (std::size_t count : {998U, 999U, 1000U}) {
    hosts.push_back(std::string(count, 'a') + "\u00E9");
    hosts.push_back(std::string(count, 'a') + "\u00E9." + std::string(count, 'a') + "\u00E9");
  }
  // Encoded, each is count letters, a delimiter and four digits: 1999, 2000 and 2001 characters,
  // around the decoding limit.
  for (std::size_t count : {1994U, 1995U, 1996U}) {
    std::u32string label(count, U'a');
    label.push_back(U'\u00E9');
    hosts.push_back("xn--" + *taluvex::url::detail::punycode_encode(label));
  }
  std::string wide;
  for (int count = 0; count < 2000; ++count) wide += "\u4E2D\u00E9";
  hosts.push_back(wide);
  // A 9 is the digit 35, above the largest threshold of 26, so the integer never terminates and
  // has to be stopped by the overflow check.
  hosts.push_back("xn--" + std::string(2000, '9'));
  Comparison comparison;
  for (const auto& host : hosts) comparison.check(host);
  EXPECT_EQ(comparison.differing, 0U) << "of " << comparison.compared;
}

// --- Generated hosts ------------------------------------------------------------------------------

std::string utf8(char32_t code_point) {
  std::string out;
  // Picks the sequence length by range: U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
  // Surrogates are not refused here, so callers must keep them out.
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6U)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3FU)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12U)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18U)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3FU)));
  }
  return out;
}

// Code points chosen for what they exercise.
const std::vector<std::vector<char32_t>>& families() {
  // A group is drawn first and then a member of it, so small groups weigh as much as large ones,
  // and a member listed twice, such as the hyphen, comes up twice as often.
  static const std::vector<std::vector<char32_t>> groups = {
      // ASCII letters, digits, hyphen, upper case, and the STD3-only ones.
      {'a', 'b', 'x', 'n', 'z', 'A', 'X', 'N', '0', '1', '9', '-', '-', '_', '=', '+', '!', '~', '*', '$'},
      // Latin with precomposed and combining marks, deviations, case mappings.
      {0xE9,   0xC9,   0x65,   0x301, 0x300, 0x308, 0x327,  0x323,  0x31B,  0xDF,
       0x1E9E, 0x3C2,  0x3A3,  0x130, 0x131, 0x149, 0x1C4,  0x212B, 0x2126, 0xFB01,
       0x2474, 0x2260, 0x226E, 0x338, 0x3D2, 0x3D3, 0x1E0B, 0x1E63, 0x307},
      // Hebrew: letters (R), points (NSM), punctuation.
      {0x5D0, 0x5D1, 0x5E9, 0x5EA, 0x5B4, 0x5B7, 0x5C1, 0x5F3, 0x5BE, 0xFB1D, 0xFB2A},
      // Arabic: letters of every joining type, marks (T), digits (AN and EN), tatweel (C).
      {0x627, 0x628, 0x62A, 0x644, 0x645, 0x621, 0x629,  0x64B,   0x650,  0x651, 0x670, 0x660,
       0x661, 0x669, 0x6F0, 0x6F5, 0x640, 0x6D5, 0xA872, 0x10AC0, 0xFEFB, 0x6DD, 0x600, 0x61C},
      // Joiners and viramas (Devanagari, Kannada, Malayalam, Sinhala), Indic letters.
      {0x200C, 0x200D, 0x200C, 0x200D, 0x94D, 0xCCD, 0xD4D, 0xDCA, 0x915, 0x937, 0xC95, 0xD15, 0x93C, 0x1BAB},
      // Dots of every kind.
      {'.', 0x3002, 0xFF0E, 0xFF61, 0x2488, 0xFE52},
      // Fullwidth and compatibility forms, ignored and disallowed code points.
      {0xFF21, 0xFF41, 0xFF10, 0xFF0D, 0xAD, 0x200B, 0xFE0F, 0x34F, 0x180B, 0xFFFD, 0x0, 0x7F, 0x80, 0x2028,
       0xE000, 0xFFFF, 0x1D400, 0x3000, 0xFF3F},
      // Hangul syllables and conjoining jamo, CJK, emoji, supplementary planes, unassigned.
      {0xAC00, 0xAC01, 0xD7A3, 0x1100, 0x1161, 0x11A8, 0x11A7, 0x3131, 0x4E00, 0x6F22, 0x20000, 0x1F600,
       0x1F1E6, 0x10FFFD, 0x50000, 0x378, 0x1E900, 0x1E922, 0x16E40},
      // Greek, Cyrillic, Thai, Tamil, Ethiopic, Mongolian.
      {0x3B1, 0x391, 0x386, 0x3AC, 0x430, 0x410, 0x451, 0xE01, 0xE31, 0xBA4, 0xBCD, 0x1200, 0x1820, 0x1885}};
  return groups;
}

// Builds hosts from weighted random choices. Every choice draws from the one engine, so adding,
// removing or reordering a draw changes all the hosts after it.
class HostGenerator {
 public:
  explicit HostGenerator(std::uint32_t seed) : random_(seed) {}

  std::string host() {
    // A lower bound on the real number of labels, since a generated label may contain dots itself;
    // it may also be empty, which gives two dots in a row.
    const auto labels = pick(1, 5);
    std::string host;
    for (std::uint32_t index = 0; index < labels; ++index) {
      if (index > 0) host += dot();
      host += label();
    }
    if (pick(0, 9) == 0) host += dot();
    return host;
  }

 private:
  // Both ends are included, hence the "size - 1" at the call sites.
  std::uint32_t pick(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random_);
  }

  std::string dot() {
    // The plain dot is listed four times in seven to keep it the most common.
    static const char32_t dots[] = {'.', '.', '.', '.', 0x3002, 0xFF0E, 0xFF61};
    return utf8(dots[pick(0, std::size(dots) - 1)]);
  }

  std::u32string text(std::uint32_t length, bool one_family) {
    std::u32string out;
    const auto& all = families();
    std::size_t family = pick(0, static_cast<std::uint32_t>(all.size() - 1));
    for (std::uint32_t index = 0; index < length; ++index) {
      // When mixing, one draw in three picks a family anew, so short runs of one script still
      // occur.
      if (!one_family && pick(0, 2) == 0) family = pick(0, static_cast<std::uint32_t>(all.size() - 1));
      // Of 30 rolls, one takes any code point, six a lower-case ASCII letter and 23 a member of
      // the family.
      const auto roll = pick(0, 29);
      if (roll == 0) {
        out.push_back(pick(0x80, 0x2FFFF));  // anywhere, surrogates aside
        if (out.back() >= 0xD800 && out.back() <= 0xDFFF) out.back() = 0xFFFD;
      } else if (roll <= 6) {
        out.push_back(pick('a', 'z'));
      } else {
        const auto& members = all[family];
        out.push_back(members[pick(0, static_cast<std::uint32_t>(members.size() - 1))]);
      }
    }
    return out;
  }

  std::string label() {
    // Half of the labels are raw text, four in twenty are A-labels, and Punycode edge cases, label
    // lengths and name lengths get two in twenty each.
    const auto shape = pick(0, 19);
    std::string out;
    if (shape <= 9) {
      for (char32_t code_point : text(pick(0, 8), shape <= 6)) out += utf8(code_point);
    } else if (shape <= 13) {
      // A valid or nearly valid A-label, sometimes spelt in capitals or damaged.
      std::u32string unicode = text(pick(1, 8), true);
      std::u32string lowered;
      for (char32_t code_point : unicode)
        lowered.push_back(code_point >= 'A' && code_point <= 'Z' ? code_point + 32 : code_point);
      // The library's own lenient conversion makes the label. Plain ASCII text comes back without
      // "xn--", and a failure or a result with a dot is replaced by a made-up label.
      const auto encoded = taluvex::url::domain_to_ascii([&] {
        std::string form;
        for (char32_t code_point : lowered) form += utf8(code_point);
        return form;
      }());
      out = encoded && encoded->find('.') == std::string::npos ? *encoded
                                                               : "xn--" + std::string(pick(0, 6), 'a');
      if (pick(0, 3) == 0) {
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      // Starts at index 4 so that the "xn--" prefix stays and the damage falls on the Punycode.
      if (pick(0, 3) == 0 && out.size() > 4) {
        static const char damage[] = "-a09z_.";
        // sizeof counts the terminating NUL: 8 - 2 = 6 is the index of the last character, the
        // dot, which splits the label.
        out[pick(4, static_cast<std::uint32_t>(out.size() - 1))] = damage[pick(0, sizeof damage - 2)];
      }
      if (pick(0, 5) == 0) out += pick(0, 1) == 0 ? "-" : "--";
    } else if (shape <= 15) {
      // Punycode edge cases: empty, huge deltas, lone digits, wrong delimiters.
      static const char* const edges[] = {"xn--",
                                          "xn---",
                                          "xn--a-",
                                          "xn---a",
                                          "xn--abc-",
                                          "xn--99999999999",
                                          "xn--zzzzzzzzzzzzz",
                                          "xn--0",
                                          "xn--a-9999999",
                                          "xn--ls8h",
                                          "xn--a-ecp",
                                          "xn--xn--a-ecp",
                                          "XN--MNCHEN-3YA",
                                          "xn--mnchen-3ya",
                                          "xn--tda",
                                          "xn--zca",
                                          "xn--1ug",
                                          "xn--0ug",
                                          "xn--ss-",
                                          "xn--a.b",
                                          "xn--ab-",
                                          "xn--53h",
                                          "xn--4gb",
                                          "xn--dfd"};
      out = edges[pick(0, std::size(edges) - 1)];
      if (pick(0, 1) == 0) {
        for (char32_t code_point : text(pick(0, 3), false)) out += utf8(code_point);
      }
    } else if (shape <= 17) {
      // Around the 63-octet label limit.
      out = std::string(pick(60, 66), static_cast<char>(pick('a', 'c')));
      // Overwrites two letters with the two bytes of é, so the input keeps its length while its
      // A-label becomes longer than the plain label was.
      if (pick(0, 1) == 0) out.replace(pick(0, 50), 2, utf8(0xE9));
    } else {
      // Long names around 253 octets, in many short labels.
      std::string name;
      const auto target = pick(245, 258);
      while (name.size() + 2 < target) name += name.empty() ? "a" : ".a";
      // The loop stops one or two characters short, and the b's fill the gap. For a target of 253
      // it stops at 251 and "bb" is added.
      if (name.size() < target) name += std::string(target - name.size(), 'b');
      out = name;
    }
    return out;
  }

  std::mt19937 random_;
};

std::uint32_t generated_count() {
  // Set by the build, so the run can be made longer without touching the test.
  return TALUVEX_IDNA_DIFFERENTIAL_COUNT;
}

TEST(IdnaAgainstIcu, AgreesOnGeneratedHosts) {
  // A fixed seed repeats the same hosts on each run with the same standard library; the
  // distributions may differ between libraries.
  HostGenerator generator(20251215);
  Comparison comparison;
  for (std::uint32_t index = 0; index < generated_count(); ++index) comparison.check(generator.host());
  EXPECT_EQ(comparison.differing, 0U) << "of " << comparison.compared;
}

}  // namespace
