/*
 * Checks the parsing, writing and ordering of semantic versions. The helper `v` turns text into a
 * `Version` for the tests that expect valid input, while the refusal test calls `parse` directly.
 * Two orderings are covered: `compare` also ranks build metadata, and `compare_precedence` leaves
 * it out. Code that changes one must keep the difference between them.
 */
#include "semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taluvex::semver {
namespace {

// A failed parse is recorded without stopping the test, and a default `Version` is returned so
// that an empty result is never read.
Version v(const std::string& text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

TEST(Semver, ParsesAndWritesBackEveryPart) {
  const Version version = v("1.20.300-rc.1.x-y+build.007.z");
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 20u);
  EXPECT_EQ(version.patch, 300u);
  EXPECT_EQ(version.prerelease, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(version.build, (std::vector<std::string>{"build", "007", "z"}));
  EXPECT_EQ(version.to_string(), "1.20.300-rc.1.x-y+build.007.z");
  // 2^64 - 1, the largest value a component can hold. One more is refused below in each of the
  // three positions, not wrapped round to 0.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(Semver, RefusesWhatIsNotASemanticVersion) {
  // A leading "v" is refused too, so a caller that accepts "v0.4.0" must remove it before parsing.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-01",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-a..b",
                           "1.2.3+a..b",
                           "1.2.3-é",
                           "1.2.3+a+b",
                           " 1.2.3",
                           "1.2.3 ",
                           "v1.2.3",
                           "1.2.-3",
                           "-1.2.3",
                           "1.2.3-a_b",
                           "18446744073709551616.0.0",
                           "0.99999999999999999999.0",
                           "0.0.18446744073709551616"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
  // Leading zeros are allowed in build metadata, and in alphanumeric pre-release parts.
  EXPECT_TRUE(parse("1.2.3+001"));
  EXPECT_TRUE(parse("1.2.3-0a"));
}

// Each version ranks strictly below the next one.
TEST(Semver, OrdersVersionsFromLowestToHighest) {
  // Numeric parts rank by value, so -2 comes before -11, and below alphanumeric ones. With an
  // equal start, fewer parts rank lower. Build metadata counts here: none ranks below some, and
  // +01 falls between +1 and +2.
  const std::vector<std::string> ascending = {"0.3.2",         "0.3.3",
                                              "0.3.3+1",       "0.3.3+2",
                                              "0.3.4",         "0.4.0-2",
                                              "0.4.0-11",      "0.4.0-alpha",
                                              "0.4.0-alpha.1", "0.4.0-alpha.beta",
                                              "0.4.0-beta",    "0.4.0-beta.1",
                                              "0.4.0-beta.2",  "0.4.0-beta.11",
                                              "0.4.0-rc",      "0.4.0-rc+1",
                                              "0.4.0",         "0.4.0+1",
                                              "0.4.0+01",      "0.4.0+2",
                                              "0.4.0+2.0",     "0.4.0+a",
                                              "0.4.0+b",       "0.10.0",
                                              "1.0.0",         "18446744073709551615.0.0"};
  // Neighbours are compared in both directions, so an ordering that is not symmetric fails as
  // well.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const Version lower = v(ascending[i]);
    const Version higher = v(ascending[i + 1]);
    EXPECT_LT(compare(lower, higher), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(higher, lower), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare(v("0.4.0+a.1"), v("0.4.0+a.1")), 0);
}

TEST(Semver, PrecedenceIgnoresBuildMetadata) {
  // `compare` ranks these two apart in the list above; here they are equal.
  EXPECT_EQ(compare_precedence(v("0.3.3+1"), v("0.3.3")), 0);
  EXPECT_EQ(compare_precedence(v("0.3.3+2"), v("0.3.3+1")), 0);
  EXPECT_LT(compare_precedence(v("0.4.0-beta.1"), v("0.4.0")), 0);
  // Numeric identifiers compare by value, however long they are.
  EXPECT_LT(compare_precedence(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000")), 0);
}

}  // namespace
}  // namespace taluvex::semver
