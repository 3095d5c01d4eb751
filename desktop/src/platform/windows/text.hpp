// UTF-8 (the program's text) and UTF-16 (the Windows API's) converted into each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace taluvex::platform::windows {

// Every ill-formed sequence becomes U+FFFD, one per maximal ill-formed subpart (as the WHATWG
// Encoding Standard's UTF-8 decoder does).
std::wstring utf8_to_wide(std::string_view text);

// Absent when the text holds an unpaired surrogate.
std::optional<std::string> wide_to_utf8(std::wstring_view text);

// Unpaired surrogates become U+FFFD.
std::string wide_to_utf8_replacing(std::wstring_view text);

}  // namespace taluvex::platform::windows
