/*
 * Converts between UTF-8 and UTF-16 with a defined result for ill-formed input. The way from UTF-8
 * is a small state machine that reads byte by byte and puts U+FFFD where a sequence breaks. Both
 * ways back share one walk over the UTF-16 units and differ only in what an unpaired surrogate
 * does: one gives up, the other writes U+FFFD. Empty text gives empty text.
 */
#include "platform/windows/text.hpp"

#include <cstdint>

namespace taluvex::platform::windows {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Expects at most 0x10FFFF. U+1F600 has offset 0xF600, which gives 0xD800 + 0x3D = 0xD83D and
// 0xDC00 + 0x200 = 0xDE00.
void append_utf16(std::wstring& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<wchar_t>(code_point));
  } else {
    const char32_t offset = code_point - 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
  }
}

// U+20AC takes the three-byte branch and gives E2 82 AC. Surrogate values are not checked here;
// walk_utf16 keeps them out.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Walks UTF-16 text; `on_unpaired` decides what an unpaired surrogate gives (false stops).
template <typename OnUnpaired>
bool walk_utf16(std::wstring_view text, std::string& out, OnUnpaired on_unpaired) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    // A high surrogate at the end, or before anything but a low one, falls through to the unpaired
    // case; the unit after it is then read in its own right.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // On a stop `out` still holds the part converted so far, which the caller must discard.
      if (!on_unpaired(out)) return false;
      continue;
    }
    append_utf8(out, unit);
  }
  return true;
}

}  // namespace

std::wstring utf8_to_wide(std::string_view text) {
  std::wstring out;
  // Enough for any input: a unit of output uses up at least one byte, and a four-byte sequence
  // gives only two units.
  out.reserve(text.size());
  char32_t code_point = 0;
  int needed = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it, for the second
  // byte of the sequence only.
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needed == 0) {
      if (byte < 0x80) {
        out.push_back(static_cast<wchar_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1Fu;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // After E0, bytes below A0 would be an overlong form; after ED, bytes above 9F would
        // encode a surrogate.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0Fu;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // After F0, bytes below 90 would be overlong; after F4, bytes above 8F would pass
        // U+10FFFF.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07u;
      } else {
        // Stray continuation bytes end here, as do C0, C1 and F5 to FF, which begin no valid
        // sequence.
        out.push_back(static_cast<wchar_t>(replacement));
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence so far is one replacement; this byte starts afresh.
      code_point = 0;
      needed = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(static_cast<wchar_t>(replacement));
      // Undoes the loop's step so that the byte is read again as a possible start. It cannot
      // repeat for ever, since `needed` is now 0. E2 82 41 gives U+FFFD and "A".
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3Fu);
    if (--needed == 0) append_utf16(out, code_point);
  }
  // The text ended inside a sequence, which counts as one replacement however many bytes were
  // read.
  if (needed != 0) out.push_back(static_cast<wchar_t>(replacement));
  return out;
}

std::optional<std::string> wide_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  if (!walk_utf16(text, out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::string wide_to_utf8_replacing(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf16(text, out, [](std::string& partial) {
    append_utf8(partial, replacement);
    return true;
  });
  return out;
}

}  // namespace taluvex::platform::windows
