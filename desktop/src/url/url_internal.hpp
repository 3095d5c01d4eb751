// Pieces shared by the parser, the host parser and the form encoding; not part of the API.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace taluvex::url::detail {

// Percent-encode sets, one bit each. Every set contains the C0 controls and all bytes above
// 0x7E, so encoding UTF-8 byte by byte gives the same result as encoding code points.
enum EncodeSet : std::uint8_t {
  c0_control_set = 1U << 0U,
  fragment_set = 1U << 1U,
  query_set = 1U << 2U,
  special_query_set = 1U << 3U,
  path_set = 1U << 4U,
  userinfo_set = 1U << 5U,
  component_set = 1U << 6U,
  form_set = 1U << 7U,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  auto add = [&table](std::string_view bytes, unsigned sets) {
    for (char byte : bytes) {
      auto& entry = table[static_cast<unsigned char>(byte)];
      entry = static_cast<std::uint8_t>(entry | sets);
    }
  };
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (byte < 0x20 || byte > 0x7E) table[byte] = 0xFF;
  }
  // Each set adds to the ones below it.
  constexpr unsigned from_fragment = 0xFF & ~unsigned{c0_control_set};
  constexpr unsigned from_query = 0xFF & ~unsigned{c0_control_set} & ~unsigned{fragment_set};
  constexpr unsigned from_path = userinfo_set | component_set | form_set | path_set;
  constexpr unsigned from_userinfo = userinfo_set | component_set | form_set;
  constexpr unsigned from_component = component_set | form_set;
  add(" \"<>", from_fragment);
  add("`", fragment_set | from_path);
  add("#", from_query);
  add("'", special_query_set | form_set);
  add("?^{}", from_path);
  add("/:;=@[\\]|", from_userinfo);
  add("$%&+,", from_component);
  add("!()~", form_set);
  return table;
}

inline constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();

inline void append_percent_encoded(std::string& output, char byte, EncodeSet set) {
  const auto value = static_cast<unsigned char>(byte);
  if ((encode_table[value] & set) == 0) {
    output.push_back(byte);
    return;
  }
  constexpr std::string_view hex = "0123456789ABCDEF";
  output.push_back('%');
  output.push_back(hex[value >> 4U]);
  output.push_back(hex[value & 0x0FU]);
}

inline void append_percent_encoded(std::string& output, std::string_view input, EncodeSet set) {
  for (char byte : input) append_percent_encoded(output, byte, set);
}

constexpr int hex_value(int c) {
  if (ascii::is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_valid_utf8(std::string_view input);
// UTF-8 decode without BOM, then encode again: invalid sequences become U+FFFD.
std::string utf8_replace_invalid(std::string_view input);

// The host parser; returns the serialized host ("[...]" for IPv6).
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace taluvex::url::detail
