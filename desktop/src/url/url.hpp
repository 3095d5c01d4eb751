// URLs as the WHATWG URL Standard defines them: parsing, serialization, hosts, origins and
// the application/x-www-form-urlencoded format. The API follows the JavaScript URL interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace taluvex::url {

// A tuple origin (scheme, host, port) or an opaque one, which equals no origin.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialized host
  std::optional<std::uint16_t> port;

  std::string serialize() const;  // "null" when opaque
  friend bool operator==(const Origin& left, const Origin& right);
};

class Url {
 public:
  // The basic URL parser: `input` against an optional base. Absent on failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // Getters of the JavaScript URL interface.
  std::string href() const;
  std::string origin() const;
  std::string protocol() const;  // scheme followed by ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // host and ":port" when a port is explicit
  std::string hostname() const;  // serialized host
  std::string port() const;      // explicit port as text, empty when absent
  std::string pathname() const;
  std::string search() const;  // "?" and the query, empty when the query is absent or empty
  std::string hash() const;    // "#" and the fragment, empty when absent or empty

  // The record itself, for rules that must tell "absent" from "empty".
  const std::string& scheme() const { return scheme_; }
  bool has_host() const { return host_.has_value(); }
  const std::optional<std::string>& serialized_host() const { return host_; }
  std::optional<std::uint16_t> explicit_port() const { return port_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
  bool is_special() const;
  Origin origin_tuple() const;

  // Setters the application needs, with the JavaScript setters' semantics.
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  friend bool operator==(const Url& left, const Url& right) { return left.href() == right.href(); }

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::variant<std::vector<std::string>, std::string> path_;  // segments, or an opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser's domain to ASCII: UTS #46 with the URL Standard's flags, strict or not.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Percent-decoding of bytes: "%" and two hex digits become that byte; the rest stays.
std::string percent_decode(std::string_view input);

// UTF-8 decoding as the Encoding Standard does it, encoded again: each maximal invalid
// subpart becomes one U+FFFD.
std::string to_valid_utf8(std::string_view input);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded. Parsing replaces invalid UTF-8 with U+FFFD.
QueryPairs parse_urlencoded(std::string_view input);
std::string serialize_urlencoded(const QueryPairs& pairs);

}  // namespace taluvex::url
