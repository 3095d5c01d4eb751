// Percent-decoding, UTF-8 repair and the application/x-www-form-urlencoded format.
#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.hpp"
#include "url/url_internal.hpp"

namespace taluvex::url {

namespace detail {
namespace {

// One step of UTF-8 decoding: the length of the well-formed sequence at `index`, or 0 when
// the bytes there are not one. `maximal_subpart` receives how many bytes an error swallows
// (the longest prefix of a valid sequence, at least one), as the WHATWG decoder does.
std::size_t utf8_sequence(std::string_view input, std::size_t index, std::size_t& maximal_subpart) {
  const auto lead = static_cast<unsigned char>(input[index]);
  maximal_subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t needed = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  // Continuation bytes, 0xC0, 0xC1 and bytes above 0xF4 cannot start a sequence; they fall to the
  // last branch and count as an error of one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // The narrowed bounds apply to the second byte: after 0xE0 and 0xF0 they exclude overlong
    // forms, after 0xED surrogates, and after 0xF4 values above U+10FFFF.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t seen = 1; seen <= needed; ++seen) {
    if (index + seen >= input.size()) {
      maximal_subpart = seen;
      return 0;
    }
    const auto next = static_cast<unsigned char>(input[index + seen]);
    if (next < lower || next > upper) {
      // The offending byte is not swallowed, so decoding resumes on it. For E2 82 41, the third
      // byte fails with two seen: those two become one replacement character and 41 is still read
      // as "A".
      maximal_subpart = seen;
      return 0;
    }
    // Bytes after the second have the full continuation range again.
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
  std::size_t index = 0;
  while (index < input.size()) {
    if (static_cast<unsigned char>(input[index]) < 0x80) {
      ++index;
      continue;
    }
    std::size_t subpart = 0;
    const std::size_t length = utf8_sequence(input, index, subpart);
    if (length == 0) return false;
    index += length;
  }
  return true;
}

std::string utf8_replace_invalid(std::string_view input) {
  std::string output;
  output.reserve(input.size() + 8);
  std::size_t index = 0;
  while (index < input.size()) {
    std::size_t subpart = 0;
    const std::size_t length = utf8_sequence(input, index, subpart);
    if (length == 0) {
      output += "\xEF\xBF\xBD";
      index += subpart;
    } else {
      output.append(input.substr(index, length));
      index += length;
    }
  }
  return output;
}

}  // namespace detail

std::string to_valid_utf8(std::string_view input) {
  return detail::is_valid_utf8(input) ? std::string(input) : detail::utf8_replace_invalid(input);
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t index = 0; index < input.size(); ++index) {
    const char c = input[index];
    // A percent sign without two hex digits behind it is kept as it stands, so "100%" and "%zz"
    // come out unchanged.
    if (c == '%' && index + 2 < input.size() && ascii::is_hex_digit(input[index + 1]) &&
        ascii::is_hex_digit(input[index + 2])) {
      output.push_back(
          static_cast<char>(detail::hex_value(input[index + 1]) * 16 + detail::hex_value(input[index + 2])));
      index += 2;
    } else {
      output.push_back(c);
    }
  }
  return output;
}

QueryPairs parse_urlencoded(std::string_view input) {
  QueryPairs pairs;
  auto decode = [](std::string_view bytes) {
    std::string replaced(bytes);
    // Plus signs become spaces before the escapes are decoded; the other way round, the plus
    // produced by "%2B" would turn into a space too.
    for (char& c : replaced) {
      if (c == '+') c = ' ';
    }
    std::string decoded = percent_decode(replaced);
    // UTF-8 is checked after decoding, since one character may be spread over several escapes, as
    // in "%C3%A9".
    if (!detail::is_valid_utf8(decoded)) decoded = detail::utf8_replace_invalid(decoded);
    return decoded;
  };
  std::size_t start = 0;
  // The last sequence sets the start to one past the size, which ends the loop. Equality is still
  // allowed, and the empty sequence it gives, as after a final "&", is skipped.
  while (start <= input.size()) {
    auto end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const auto sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    // Only the first equals sign separates: "a=b=c" gives the name "a" and the value "b=c".
    // Without one, the value is empty.
    const auto equals = sequence.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(decode(sequence), std::string());
    } else {
      pairs.emplace_back(decode(sequence.substr(0, equals)), decode(sequence.substr(equals + 1)));
    }
  }
  return pairs;
}

std::string serialize_urlencoded(const QueryPairs& pairs) {
  std::string output;
  auto append = [&output](std::string_view text) {
    for (char c : text) {
      if (c == ' ') {
        output.push_back('+');
      } else {
        detail::append_percent_encoded(output, c, detail::form_set);
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least its equals sign, so the output is empty only before the first
    // pair, even when names and values are empty.
    if (!output.empty()) output.push_back('&');
    append(name);
    output.push_back('=');
    append(value);
  }
  return output;
}

}  // namespace taluvex::url
