// Domain to ASCII: Punycode, normalisation and the UTS #46 checks, each shown on the inputs
// that tell a right implementation from a plausible wrong one.
#include "url/idna.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using taluvex::url::domain_to_ascii;
using taluvex::url::detail::punycode_decode;
using taluvex::url::detail::punycode_encode;

// RFC 3492's sample strings, mixed-case annotation included.
TEST(Punycode, EncodesAndDecodesTheRfcSamples) {
  struct Sample {
    std::u32string_view unicode;
    std::string_view punycode;
  };
  const Sample samples[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A"
       U"\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"m\u00FCnchen", "mnchen-3ya"},
      {U"", ""},
  };
  for (const auto& [unicode, punycode] : samples) {
    EXPECT_EQ(punycode_encode(unicode), std::optional<std::string>(punycode)) << punycode;
    EXPECT_EQ(punycode_decode(punycode), std::optional<std::u32string>(unicode)) << punycode;
  }
}

TEST(Punycode, RejectsMalformedAndOverflowingText) {
  for (const std::string_view text : {
           "\xC3\xBC-abc",          // a non-basic code point before the delimiter
           "-abc",                  // a leading delimiter leaves "-" to read as a digit
           "ab_c",                  // not a digit
           "b",                     // a variable-length integer cut short
           "99999999999",           // the integer overflows
           "a-zzzzzzzzzzzzzzzzzz",  // so does the insertion index
           "0000h",                 // beyond U+10FFFF
       }) {
    EXPECT_FALSE(punycode_decode(text).has_value()) << text;
  }
  // Deltas past 2^31 - 1 while encoding.
  std::u32string many(11000, U'a');
  many.push_back(U'\U0003134A');
  EXPECT_FALSE(punycode_encode(many).has_value());
}

TEST(Punycode, RoundTripsArbitraryScalarValues) {
  std::mt19937 random(3492);
  std::uniform_int_distribution<std::uint32_t> length(0, 40);
  std::uniform_int_distribution<std::uint32_t> code_point(0, 0x10FFFF - 0x800);
  for (int round = 0; round < 2000; ++round) {
    std::u32string text;
    for (auto count = length(random); count > 0; --count) {
      auto value = code_point(random);
      if (value >= 0xD800) value += 0x800;  // no surrogates
      text.push_back(round % 2 == 0 ? value : value % 0x300);
    }
    const auto encoded = punycode_encode(text);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(punycode_decode(*encoded), std::optional<std::u32string>(text)) << *encoded;
  }
}

struct Case {
  std::string_view input;
  std::optional<std::string_view> ascii;  // absent: the domain fails
};

void expect_cases(const std::vector<Case>& cases, bool strict) {
  for (const auto& [input, ascii] : cases) {
    const auto result = domain_to_ascii(input, strict);
    if (ascii) {
      EXPECT_EQ(result, std::optional<std::string>(*ascii)) << input;
    } else {
      EXPECT_FALSE(result.has_value()) << input << " gave " << *result;
    }
  }
}

TEST(DomainToAscii, MapsAndNormalisesBeforeEncoding) {
  expect_cases(
      {
          {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBD\x83\xEF\xBC\x8E"
           "com",
           "abc.com"},  // fullwidth letters and dot
          {"a\xE3\x80\x82"
           "b\xEF\xBD\xA1"
           "c",
           "a.b.c"},                           // ideographic and halfwidth dots
          {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // ß stays: non-transitional
          {"\xCF\x82", "xn--3xa"},             // so does final sigma
          {"a\xC2\xAD"
           "b",
           "ab"},                                                // a soft hyphen is ignored
          {"e\xCC\x81", "xn--9ca"},                              // e + acute composes to é
          {"a\xCC\x82\xCC\xA3", "xn--zkg"},                      // reordered, then composed: ậ
          {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "xn--p39a"},  // conjoining jamo compose: 각
          {"\xE0\xA5\x98", "xn--11b2f"},  // qa stays decomposed: a composition exclusion
          {"a\xEF\xBF\xBD"
           "b",
           std::nullopt},  // U+FFFD is disallowed
          {"a\xFF"
           "b",
           std::nullopt},  // invalid UTF-8 counts as U+FFFD
      },
      false);
}

TEST(DomainToAscii, ChecksEachLabel) {
  expect_cases(
      {
          {"\xCC\x81"
           "a",
           std::nullopt},  // starts with a combining mark
          {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C\xE0\xA4\xB7", "xn--11b2ezcs70k"},  // ZWNJ after a virama
          {"\xD8\xA8\xE2\x80\x8C\xD8\xA8", "xn--ngba799q"},  // ZWNJ between dual-joining letters
          {"\xD8\xA8\xD9\x8B\xE2\x80\x8C\xD9\x8B\xD8\xA7", "xn--mgbb9ha8704a"},  // with transparent marks
          {"\xD8\xA7\xE2\x80\x8C\xD8\xA8", std::nullopt},  // alef does not join to the left
          {"a\xE2\x80\x8C"
           "b",
           std::nullopt},                                             // ZWNJ out of context
          {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e"},  // ZWJ after a virama
          {"a\xE2\x80\x8D", std::nullopt},                            // ZWJ anywhere else
          {"\xD7\x90\xD7\x91", "xn--4dbc"},                           // a right-to-left label
          {"1.\xD9\x8A", "1.xn--mhb"},                                // left-to-right labels are not checked
          {"\xD7\x90"
           "a",
           std::nullopt},               // L in a right-to-left label
          {"1\xD7\x90", std::nullopt},  // starts with a number
          {"\xD7\x90"
           "1\xD9\xA1",
           std::nullopt},                     // European and Arabic digits
          {"\xD7\x90\xD6\xB4", "xn--cdb9c"},  // ends with a mark after a letter
          {"\xD7\x90-", std::nullopt},        // ends with a neutral
      },
      false);
}

TEST(DomainToAscii, DecodesAndChecksAceLabels) {
  expect_cases(
      {
          {"xn--mnchen-3ya", "xn--mnchen-3ya"},
          {"XN--MNCHEN-3YA.de", "xn--mnchen-3ya.de"},  // lower-cased, then decoded
          {"xn--", std::nullopt},                      // encodes nothing
          {"xn--abc-", std::nullopt},                  // encodes only ASCII
          {"xn--a", std::nullopt},                     // not Punycode
          {"xn--m\xC3\xBCnchen", std::nullopt},        // non-ASCII in an ACE label
          {"xn--tda", "xn--tda"},                      // ü
          {"xn--zca", "xn--zca"},                      // ß, a deviation, is valid
          {"xn--ls8h", "xn--ls8h"},                    // an emoji is valid
          {"xn--dca", std::nullopt},                   // É, which maps to é
          {"xn--a-ecp", std::nullopt},                 // U+2488, which maps to "1."
          {"xn--a-xbb", std::nullopt},                 // a + U+0301: not NFC
          {"xn--1ug", std::nullopt},                   // a lone ZWJ
      },
      false);
}

TEST(DomainToAscii, StrictFormAppliesStd3AndDnsLengths) {
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
  expect_cases(
      {
          {"a_b", std::nullopt},
          {"\xE2\x89\xA0", std::nullopt},  // ≠ is valid only without STD3 rules
          {label63 + ".com", label63 + ".com"},
          {label63 + "a.com", std::nullopt},
          {name253, name253},
          {name253 + ".", name253 + "."},  // the root label does not count
          {name253 + "a", std::nullopt},
          {"a.", "a."},
          {"", std::nullopt},
          {".", std::nullopt},
          {"a..b", std::nullopt},
      },
      true);
  // Without them, the same names pass.
  EXPECT_EQ(domain_to_ascii("\xE2\x89\xA0"), std::optional<std::string>("xn--1ch"));
  EXPECT_EQ(domain_to_ascii(name253 + "a"), std::optional<std::string>(name253 + "a"));
  EXPECT_EQ(domain_to_ascii("a..b"), std::optional<std::string>("a..b"));
}

}  // namespace
