// Parses arbitrary bytes as a URL, alone and against a few bases, and checks that what comes
// out is stable: the serialization parses again to itself, and so do the setters' results
// and the form encoding. Any crash, sanitizer report or instability stops the run.
//
// The input "BASE\nINPUT" also parses INPUT against BASE (tabs and newlines never matter to
// the parser, so the split loses nothing).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using taluvex::url::Url;

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, first.c_str(), second.c_str());
  std::abort();
}

void check_stable(const Url& url) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  if (!again) fail("the serialization does not parse", href, "");
  if (again->href() != href) fail("the serialization is not stable", href, again->href());
  // Every getter must be callable; the origin of a URL must be stable too.
  const std::string all = url.origin() + url.protocol() + url.username() + url.password() + url.host() +
                          url.hostname() + url.port() + url.pathname() + url.search() + url.hash();
  if (again->origin() != url.origin()) fail("the origin is not stable", href, again->origin());
  (void)all;
}

void check(std::string_view input, const Url* base) {
  auto url = Url::parse(input, base);
  if (!url) return;
  check_stable(*url);

  // The setters, fed a piece of the input, must leave a stable URL as well.
  const auto middle = input.substr(input.size() / 2);
  Url path = *url;
  path.set_pathname(middle);
  check_stable(path);
  Url query = *url;
  query.set_search(middle);
  check_stable(query);
  Url fragment = *url;
  fragment.set_hash(middle);
  check_stable(fragment);
  fragment.set_hash("");
  query.set_search("");
  check_stable(fragment);
  check_stable(query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url bases[] = {
      *Url::parse("https://user:pass@example.com:8080/a/b/c?q#f"),
      *Url::parse("file:///C:/dir/file"),
      *Url::parse("sc://host/path/"),
      *Url::parse("sc:opaque?q"),
  };
  check(input, nullptr);
  for (const auto& base : bases) check(input, &base);

  const auto newline = input.find('\n');
  if (newline != std::string_view::npos) {
    const auto base = Url::parse(input.substr(0, newline));
    if (base) check(input.substr(newline + 1), &*base);
  }

  const auto pairs = taluvex::url::parse_urlencoded(input);
  const auto serialized = taluvex::url::serialize_urlencoded(pairs);
  if (taluvex::url::parse_urlencoded(serialized) != pairs) {
    fail("form encoding does not round-trip", std::string(input), serialized);
  }
  (void)taluvex::url::percent_decode(input);
  return 0;
}
