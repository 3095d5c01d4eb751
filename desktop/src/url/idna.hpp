// UTS #46 as the URL Standard's domain to ASCII uses it, and Punycode (RFC 3492); not part of
// the API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace taluvex::url::detail {

// UTS #46 ToASCII: non-transitional, CheckHyphens off, CheckBidi and CheckJoiners on;
// UseSTD3ASCIIRules and VerifyDnsLength when `strict`. Invalid UTF-8 counts as U+FFFD.
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool strict);

// Punycode of a label's code points, without the "xn--" prefix; absent on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);
// The code points of Punycode text; absent when it is malformed, overflows or decodes to a
// code point outside Unicode scalar values.
std::optional<std::u32string> punycode_decode(std::string_view text);

// Unicode Normalization Form C.
std::u32string to_nfc(std::u32string text);

}  // namespace taluvex::url::detail
