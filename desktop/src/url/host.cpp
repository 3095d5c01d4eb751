// Hosts: domains through UTS #46, IPv4 in every number form, IPv6, opaque hosts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url/idna.hpp"
#include "url/url.hpp"
#include "url/url_internal.hpp"

namespace taluvex::url {
namespace {

using detail::hex_value;

using Ipv6Address = std::array<std::uint16_t, 8>;

// Opaque hosts are held to this list alone. A percent sign is absent from it, so escapes in them
// are accepted, whereas the domain list below refuses one.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Numbers past 2^32 only need to be known as "too large": saturate instead of overflowing.
constexpr std::uint64_t ipv4_number_limit = std::uint64_t{1} << 40U;

// The prefix picks the radix: "0x" is hexadecimal, another leading zero octal, so "010" is 8 and
// "08" is refused. A bare "0x" has no digits left and counts as 0, and a lone "0" stays decimal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && ascii::is_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (ascii::is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // The cap times 16 plus a digit still fits 64 bits, and it lies above the largest bound
    // parse_ipv4 tests, 2^32, so a capped number is still refused there.
    if (value > ipv4_number_limit) value = ipv4_number_limit;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && ascii::is_digit(c);
    // All digits is enough even if the number itself is invalid: "a.09" must reach parse_ipv4 and
    // fail there instead of passing as a domain name.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const auto part = input.substr(start, dot == std::string_view::npos ? input.npos : dot - start);
    // Checked before the store below, which a fifth part would otherwise make past the end of the
    // array.
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t index = 0; index + 1 < count; ++index) {
    if (numbers[index] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the earlier ones leave: below 2^32 when alone, below 2^24
  // after one part, below 256 after three. "127.1" is thus 127 shifted by 24 plus 1, or 127.0.0.1.
  if (last >= (std::uint64_t{1} << (8U * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t index = 0; index + 1 < count; ++index) {
    address += numbers[index] << (8U * (3 - index));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  output.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> static_cast<unsigned>(shift)) & 0xFFU);
    if (shift != 0) output.push_back('.');
  }
  return output;
}

// Fills the pieces from left to right. Where "::" stands, it notes the index of the piece that
// follows and goes on; the pieces written after it are moved to the end once the text is read.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&input](std::size_t index) -> int {
    // Reading past the end gives -1, which matches no character, so the code below can look ahead
    // without checking the length.
    return index < input.size() ? static_cast<unsigned char>(input[index]) : -1;
  };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    // The colon after a piece is consumed further down, so one found here is the second of a "::".
    // A second "::" would leave the number of zeros undecided and is refused.
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && ascii::is_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal but belong to an IPv4 tail, so they are read again as
      // decimal. That tail takes two pieces, hence the limit of 6 on the index.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!ascii::is_digit(at(pointer))) return std::nullopt;
        while (ascii::is_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers share one piece: 192 then 168 gives 192 * 256 + 168, or 0xC0A8. The index
        // therefore moves on after the second and fourth.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100U + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the end is refused, while in "1::" another colon follows and the loop
      // handles it.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros behind. For "1::2" the
    // mark is 2 and the index 3, so one swap exchanges pieces 2 and 7 and gives 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t index = 0; index < 8;) {
    if (address[index] != 0) {
      ++index;
      continue;
    }
    std::size_t end = index;
    while (end < 8 && address[end] == 0) ++end;
    if (end - index > best_length) {
      best_length = end - index;
      compress = index;
    }
    index = end;
  }
  std::string output;
  output.reserve(41);
  constexpr std::string_view hex = "0123456789abcdef";
  for (std::size_t index = 0; index < 8; ++index) {
    if (compress && index == *compress) {
      // After an earlier piece one colon is already written, so one more completes the "::"; only
      // a run at the very start needs both.
      output += index == 0 ? "::" : ":";
      index += best_length - 1;
      continue;
    }
    const unsigned piece = address[index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> static_cast<unsigned>(shift)) & 0xFU;
      // Leading zeros are dropped, but the last digit is always written so that a zero piece shows
      // as "0".
      if (digit != 0 || started || shift == 0) {
        output.push_back(hex[digit]);
        started = true;
      }
    }
    if (index != 7) output.push_back(':');
  }
  return output;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string output;
  output.reserve(input.size());
  detail::append_percent_encoded(output, input, detail::c0_control_set);
  return output;
}

// Without "xn--" labels or non-ASCII code points, UTS #46 ToASCII only lower-cases.
bool needs_uts46(std::string_view domain) {
  bool label_start = true;
  for (std::size_t index = 0; index < domain.size(); ++index) {
    const char c = domain[index];
    if (static_cast<unsigned char>(c) >= 0x80) return true;
    // The prefix counts only at the start of a label: "a.xn--b" needs the full mapping, "axn--b"
    // does not.
    if (label_start && index + 3 < domain.size() && (c == 'x' || c == 'X') &&
        (domain[index + 1] == 'n' || domain[index + 1] == 'N') && domain[index + 2] == '-' &&
        domain[index + 3] == '-') {
      return true;
    }
    label_start = c == '.';
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && !needs_uts46(domain)) {
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii::to_lower(c));
  } else {
    auto ascii = detail::uts46_to_ascii(domain, be_strict);
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  if (result.empty()) return std::nullopt;
  // Checked on the mapped result because parse_host decodes escapes first: "a%2Fb" arrives as
  // "a/b" and must not be accepted with its slash.
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

namespace detail {

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    std::string output = "[";
    output += serialize_ipv6(*address);
    output.push_back(']');
    return output;
  }
  if (is_opaque) return parse_opaque_host(input);
  // Bracketed and opaque hosts have returned by now, so only domains are decoded and repaired.
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) domain = utf8_replace_invalid(domain);
  auto ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) return std::nullopt;
  // Looked at after mapping, so numbers written with escapes or capitals are recognised: "0X7F.1"
  // is lower-cased and becomes 127.0.0.1. A name ending in a number that is no valid address fails
  // instead of staying a domain.
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace detail
}  // namespace taluvex::url
