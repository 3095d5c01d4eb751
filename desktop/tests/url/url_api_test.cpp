// What the shared conformance data does not cover: the setters, origins, the record
// accessors, strict domain mapping, form serialization, repaired UTF-8 and long inputs.
#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

using taluvex::url::Origin;
using taluvex::url::Url;

Url parsed(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) throw std::runtime_error("does not parse: " + std::string(text));
  return *url;
}

struct SetterCase {
  const char* href;
  const char* value;
  const char* expected;
};

class SetPathname : public testing::TestWithParam<SetterCase> {};
TEST_P(SetPathname, ReplacesThePath) {
  auto url = parsed(GetParam().href);
  url.set_pathname(GetParam().value);
  EXPECT_EQ(url.href(), GetParam().expected) << "value " << GetParam().value;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, SetPathname,
    testing::Values(SetterCase{"https://h/a?q#f", "/x/../y", "https://h/y?q#f"},
                    SetterCase{"https://h/a", "b c", "https://h/b%20c"},
                    // "?" and "#" are data here, not delimiters.
                    SetterCase{"https://h/a", "/a?b#c", "https://h/a%3Fb%23c"},
                    SetterCase{"https://h/a", "\\x\\y", "https://h/x/y"},
                    SetterCase{"sc://h/a", "\\x", "sc://h/\\x"}, SetterCase{"sc:/a", "", "sc:/"},
                    SetterCase{"sc://h/a", "", "sc://h"},
                    // A host-less path that starts with "//" keeps "/." so it is no authority.
                    SetterCase{"sc:/a", "//p", "sc:/.//p"}, SetterCase{"file:///C:/a", "/../..", "file:///"},
                    // An opaque path cannot be replaced.
                    SetterCase{"mailto:a@b", "/x", "mailto:a@b"},
                    SetterCase{"https://h/", "\t/a\n/b", "https://h/a/b"}));

class SetSearch : public testing::TestWithParam<SetterCase> {};
TEST_P(SetSearch, ReplacesTheQuery) {
  auto url = parsed(GetParam().href);
  url.set_search(GetParam().value);
  EXPECT_EQ(url.href(), GetParam().expected) << "value " << GetParam().value;
}
INSTANTIATE_TEST_SUITE_P(Cases, SetSearch,
                         testing::Values(SetterCase{"https://h/p?old#f", "?a=b", "https://h/p?a=b#f"},
                                         SetterCase{"https://h/p?old#f", "a=b", "https://h/p?a=b#f"},
                                         SetterCase{"https://h/p?old#f", "", "https://h/p#f"},
                                         SetterCase{"https://h/p", "?", "https://h/p?"},
                                         SetterCase{"https://h/p", "a b'#c", "https://h/p?a%20b%27%23c"},
                                         SetterCase{"sc://h/p", "a'", "sc://h/p?a'"},
                                         SetterCase{"https://h/p", " a ", "https://h/p?%20a%20"},
                                         SetterCase{"mailto:x", "y", "mailto:x?y"}));

class SetHash : public testing::TestWithParam<SetterCase> {};
TEST_P(SetHash, ReplacesTheFragment) {
  auto url = parsed(GetParam().href);
  url.set_hash(GetParam().value);
  EXPECT_EQ(url.href(), GetParam().expected) << "value " << GetParam().value;
}
INSTANTIATE_TEST_SUITE_P(Cases, SetHash,
                         testing::Values(SetterCase{"https://h/p?q#old", "#new", "https://h/p?q#new"},
                                         SetterCase{"https://h/p#old", "", "https://h/p"},
                                         SetterCase{"https://h/p", "#", "https://h/p#"},
                                         SetterCase{"https://h/p", "a#b `", "https://h/p#a#b%20%60"},
                                         SetterCase{"data:x", "y", "data:x#y"}));

TEST(UrlRecord, TellsAbsentFromEmpty) {
  const auto empty = parsed("https://h/p?#");
  ASSERT_TRUE(empty.query().has_value());
  EXPECT_EQ(*empty.query(), "");
  EXPECT_EQ(empty.search(), "");
  ASSERT_TRUE(empty.fragment().has_value());
  EXPECT_EQ(empty.hash(), "");

  const auto none = parsed("https://h/p");
  EXPECT_FALSE(none.query().has_value());
  EXPECT_FALSE(none.fragment().has_value());

  EXPECT_FALSE(parsed("mailto:x").has_host());
  EXPECT_TRUE(parsed("mailto:x").has_opaque_path());
  EXPECT_TRUE(parsed("file:///x").has_host());
  EXPECT_EQ(parsed("file:///x").serialized_host(), std::optional<std::string>(""));
}

TEST(UrlRecord, DropsTheDefaultPort) {
  EXPECT_FALSE(parsed("https://h:443/").explicit_port().has_value());
  EXPECT_FALSE(parsed("ws://h:80/").explicit_port().has_value());
  EXPECT_EQ(parsed("https://h:8443/").explicit_port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(parsed("http://h:443/").explicit_port(), std::optional<std::uint16_t>(443));
  EXPECT_EQ(parsed("sc://h:0/").explicit_port(), std::optional<std::uint16_t>(0));
  EXPECT_EQ(taluvex::url::default_port("ftp"), std::optional<std::uint16_t>(21));
  EXPECT_FALSE(taluvex::url::default_port("file").has_value());
  EXPECT_FALSE(Url::parse("https://h:65536/").has_value());
}

TEST(UrlOrigin, ComparesTuplesAndNeverOpaqueOnes) {
  const auto site = parsed("https://Example.com:443/a").origin_tuple();
  EXPECT_FALSE(site.opaque);
  EXPECT_EQ(site, parsed("https://example.com/b?c").origin_tuple());
  EXPECT_FALSE(site == parsed("https://example.com:8443/").origin_tuple());
  EXPECT_FALSE(site == parsed("http://example.com/").origin_tuple());
  EXPECT_FALSE(site == parsed("https://www.example.com/").origin_tuple());
  // Userinfo is no part of the origin.
  EXPECT_EQ(site, parsed("https://user:pass@example.com/").origin_tuple());

  const auto opaque = parsed("data:text/plain,x").origin_tuple();
  EXPECT_TRUE(opaque.opaque);
  const auto same = opaque;
  EXPECT_FALSE(opaque == same);
  EXPECT_EQ(opaque.serialize(), "null");
  EXPECT_TRUE(parsed("file:///x").origin_tuple().opaque);

  EXPECT_EQ(parsed("https://h:8443/").origin(), "https://h:8443");
  EXPECT_EQ(parsed("blob:https://h:8443/id").origin(), "https://h:8443");
  EXPECT_EQ(parsed("blob:ftp://h/id").origin(), "null");
  EXPECT_EQ(parsed("http://[::1]:80/").origin(), "http://[::1]");
}

TEST(UrlParse, TakesABaseAsText) {
  EXPECT_EQ(Url::parse("../c", std::string_view("https://h/a/b/"))->href(), "https://h/a/c");
  EXPECT_FALSE(Url::parse("c", std::string_view("not a url")).has_value());
  EXPECT_FALSE(Url::parse("c").has_value());
}

TEST(UrlParse, RepairsInvalidUtf8) {
  // A lone continuation byte and a truncated sequence each become one U+FFFD.
  const auto url =
      parsed(std::string("https://h/a\x80"
                         "b\xE2\x82"));
  EXPECT_EQ(url.pathname(), "/a%EF%BF%BDb%EF%BF%BD");
  EXPECT_FALSE(Url::parse(std::string("https://h\xFF/")).has_value());
}

TEST(UrlParse, HandlesMegabyteInputs) {
  std::string dots = "https://h";
  while (dots.size() < (1U << 20U)) dots += "/a/b/../..";
  EXPECT_EQ(parsed(dots).href(), "https://h/");

  std::string segments = "sc://h";
  for (int index = 0; index < 200000; ++index) segments += "/x";
  EXPECT_EQ(parsed(segments).pathname().size(), 400000U);

  std::string userinfo = "https://";
  while (userinfo.size() < (1U << 20U)) userinfo += "u@";
  userinfo += "h/";
  const auto url = parsed(userinfo);
  EXPECT_EQ(url.hostname(), "h");
  // Every "@" but the last stays in the username, encoded.
  const std::size_t at_signs = (userinfo.size() - 8 - 2) / 2;
  EXPECT_EQ(url.username().size(), 1 + 4 * (at_signs - 1));
}

TEST(DomainToAscii, AppliesStrictRulesOnlyWhenAsked) {
  using taluvex::url::domain_to_ascii;
  EXPECT_EQ(domain_to_ascii("EXAMPLE.com"), std::optional<std::string>("example.com"));
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.de"),
            std::optional<std::string>("xn--bcher-kva.de"));
  EXPECT_EQ(domain_to_ascii("a_b"), std::optional<std::string>("a_b"));
  EXPECT_FALSE(domain_to_ascii("a_b", true).has_value());
  const std::string long_label(64, 'a');
  EXPECT_TRUE(domain_to_ascii(long_label + ".com").has_value());
  EXPECT_FALSE(domain_to_ascii(long_label + ".com", true).has_value());
  EXPECT_FALSE(domain_to_ascii("").has_value());
  EXPECT_FALSE(domain_to_ascii("a%b").has_value());
  EXPECT_FALSE(domain_to_ascii("xn--a").has_value());
}

TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  EXPECT_EQ(taluvex::url::percent_decode("%41%zz%4%"), "A%zz%4%");
  EXPECT_EQ(taluvex::url::percent_decode("%c3%A9+"), "\xC3\xA9+");
  EXPECT_EQ(taluvex::url::percent_decode("%ff"), "\xFF");
}

TEST(Urlencoded, SerializesLikeForms) {
  using taluvex::url::serialize_urlencoded;
  EXPECT_EQ(serialize_urlencoded({{"a b", "c&d=e"}, {"\xC3\xA9", "*-._~!"}}),
            "a+b=c%26d%3De&%C3%A9=*-._%7E%21");
  EXPECT_EQ(serialize_urlencoded({}), "");
  EXPECT_EQ(serialize_urlencoded({{"", ""}, {"", ""}}), "=&=");
}

}  // namespace
