// UTS #46 processing: mapping, NFC, Punycode, and the validity, joiner and Bidi checks.
#include "url/idna.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/idna_tables.hpp"

namespace taluvex::url::detail {
namespace {

using idna::BidiClass;
using idna::JoiningType;
using idna::Status;

// Turns a UTF-8 domain name into its ASCII form or rejects it, and also offers NFC and Punycode on
// their own. Decoded code points stream through the mapping step into one UTF-32 buffer, which is
// normalised as a whole and then cut at dots. A label that starts with "xn--" is decoded and
// checked in its Unicode form, while other labels are checked first and encoded if they hold
// non-ASCII code points. Mapping has to come first, since it can produce the lowercase prefix and
// the dots that the later steps look for.
constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t zero_width_non_joiner = 0x200C;
constexpr char32_t zero_width_joiner = 0x200D;
// Canonical combining class 9 is the one Unicode gives to viramas; joiners_in_context() compares
// it with the class of the code point before a joiner.
constexpr std::uint32_t virama = 9;
// ICU's limits, kept so that names parse as they always have here; they also bound the
// quadratic work of Punycode on a label.
constexpr std::size_t max_code_points_to_encode = 1000;
// Counts the characters after "xn--", so the longest ACE label let through to the decoder has 2004
// characters.
constexpr std::size_t max_punycode_to_decode = 2000;

// Finds the last range that starts at or before the code point. With ranges starting at 0, 0x41
// and 0x5B, a search for 0x45 stops at 0x5B, and the entry before it supplies the data.
std::uint32_t lookup(std::span<const idna::Range> ranges, char32_t code_point) {
  // The first range starts at U+0000, so there is always one at or before the code point.
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), code_point,
                       [](char32_t value, const idna::Range& range) { return value < range.first; });
  return std::prev(after)->data;
}

std::uint32_t properties(char32_t code_point) {
  return lookup(idna::property_ranges, code_point);
}

std::uint32_t combining_class(char32_t code_point) {
  // Nothing below U+0300 is reordered or combines with what precedes it.
  return code_point < 0x300 ? 0 : idna::combining_class_of(properties(code_point));
}

// UTF-8 decoding that turns each maximal invalid subpart into U+FFFD, calling `emit` per code
// point.
template <typename Emit>
bool decode_utf8(std::string_view text, Emit emit) {
  // A false from `emit` stops the decoding at once and becomes the result; malformed bytes alone
  // do not make it fail.
  std::size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
      ++index;
      if (!emit(char32_t{lead})) return false;
      continue;
    }
    std::size_t needed = 0;
    char32_t code_point = 0;
    // Range allowed for the next continuation byte. Only the first one after the lead can be
    // narrower than 0x80 to 0xBF, which is how overlong forms, surrogates and values above
    // U+10FFFF are refused.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code_point = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code_point = lead & 0x0FU;
      // E0 followed by less than A0 would encode a value below U+0800, which has a shorter form;
      // ED followed by more than 9F would encode a surrogate.
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code_point = lead & 0x07U;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      ++index;
      if (!emit(replacement_character)) return false;
      continue;
    }
    ++index;
    bool complete = true;
    for (std::size_t seen = 0; seen < needed; ++seen) {
      const unsigned char byte = index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
      // The offending byte is not consumed but read again as a lead. E2 82 41 thus gives one
      // U+FFFD for the first two bytes and then 'A'.
      if (index >= text.size() || byte < lower || byte > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      code_point = (code_point << 6U) | (byte & 0x3FU);
      ++index;
    }
    if (!emit(complete ? code_point : replacement_character)) return false;
  }
  return true;
}

// --- Mapping ---------------------------------------------------------------------------------

bool map_code_point(char32_t code_point, bool strict, std::u32string& output) {
  // ASCII is settled without a table search. Outside strict mode every ASCII code point passes
  // this step, spaces and symbols included.
  if (code_point < 0x80) {
    if (code_point >= 'A' && code_point <= 'Z') {
      output.push_back(code_point + ('a' - 'A'));
      return true;
    }
    const bool letter_digit_hyphen_dot = (code_point >= 'a' && code_point <= 'z') ||
                                         (code_point >= '0' && code_point <= '9') || code_point == '-' ||
                                         code_point == '.';
    if (strict && !letter_digit_hyphen_dot) return false;
    output.push_back(code_point);
    return true;
  }
  // Status, length and offset share one word: 0x0A11 means status 1 (`mapped`) with 2 code points
  // at offset 10 in the pool.
  const auto data = lookup(idna::mapping_ranges, code_point);
  const auto status = static_cast<Status>(data & 0x7U);
  const auto mapping = std::u32string_view(idna::mapping_pool + (data >> 8U), (data >> 3U) & 0x1FU);
  switch (status) {
    case Status::valid:
    // Deviation characters are kept rather than mapped, which is the non-transitional choice.
    case Status::deviation:
      output.push_back(code_point);
      return true;
    case Status::mapped:
      output += mapping;
      return true;
    // An ignored code point is dropped but counts as success, so input made up only of these
    // leaves the output empty.
    case Status::ignored:
      return true;
    case Status::disallowed_std3_valid:
      if (strict) return false;
      output.push_back(code_point);
      return true;
    case Status::disallowed_std3_mapped:
      if (strict) return false;
      output += mapping;
      return true;
    case Status::disallowed:
      return false;
  }
  return false;
}

// Whether a decoded Punycode label holds only code points that map to themselves.
bool all_valid(std::u32string_view label, bool strict) {
  // Mapped and ignored code points fail here although map_code_point() accepts them. The ACE text
  // is output as written, so it could not reflect a mapping of its decoded form.
  for (const char32_t code_point : label) {
    if (code_point < 0x80) {
      const bool letter_digit_hyphen = (code_point >= 'a' && code_point <= 'z') ||
                                       (code_point >= '0' && code_point <= '9') || code_point == '-';
      if (code_point >= 'A' && code_point <= 'Z') return false;
      if (strict && !letter_digit_hyphen) return false;
      continue;
    }
    const auto status = static_cast<Status>(lookup(idna::mapping_ranges, code_point) & 0x7U);
    if (status == Status::valid || status == Status::deviation) continue;
    if (status == Status::disallowed_std3_valid && !strict) continue;
    return false;
  }
  return true;
}

// --- NFC ---------------------------------------------------------------------------------------

constexpr char32_t hangul_s_base = 0xAC00;
constexpr char32_t hangul_l_base = 0x1100;
constexpr char32_t hangul_v_base = 0x1161;
// One below the first trailing consonant, U+11A8, so that a trailing index of 0 means the syllable
// has none.
constexpr char32_t hangul_t_base = 0x11A7;
constexpr char32_t hangul_l_count = 19;
constexpr char32_t hangul_v_count = 21;
constexpr char32_t hangul_t_count = 28;
constexpr char32_t hangul_n_count = hangul_v_count * hangul_t_count;
// 19 * 588 = 11172 syllables, the last of them U+D7A3.
constexpr char32_t hangul_s_count = hangul_l_count * hangul_n_count;

// While normalising, each code point carries its combining class in bits 24-31.
constexpr char32_t code_point_mask = 0x1FFFFF;

// Appends the full decomposition of one code point. The table holds final forms, so nothing is
// decomposed twice, and the class goes into the top byte so that sorting and composing need no
// more lookups.
void append_decomposed(char32_t code_point, std::u32string& output) {
  auto push = [&output](char32_t value) { output.push_back(value | (combining_class(value) << 24U)); };
  if (code_point >= hangul_s_base && code_point < hangul_s_base + hangul_s_count) {
    const char32_t index = code_point - hangul_s_base;
    // Jamo are pushed without a class, which amounts to class 0 and makes them starters. U+AC01
    // has index 1 and gives U+1100, U+1161 and U+11A8.
    output.push_back(hangul_l_base + index / hangul_n_count);
    output.push_back(hangul_v_base + (index % hangul_n_count) / hangul_t_count);
    if (index % hangul_t_count != 0) output.push_back(hangul_t_base + index % hangul_t_count);
    return;
  }
  if (code_point >= 0xC0) {
    const auto found =
        std::lower_bound(idna::decompositions.begin(), idna::decompositions.end(), code_point,
                         [](const idna::Range& entry, char32_t value) { return entry.first < value; });
    if (found != idna::decompositions.end() && found->first == code_point) {
      const auto* parts = idna::decomposition_pool + (found->data >> 5U);
      for (std::uint32_t index = 0; index < (found->data & 0x1FU); ++index) push(parts[index]);
      return;
    }
  }
  push(code_point);
}

// Returns the composite of a pair, or 0 when there is none. Hangul is worked out by arithmetic
// before the table is searched.
char32_t compose(char32_t first, char32_t second) {
  if (first >= hangul_l_base && first < hangul_l_base + hangul_l_count && second >= hangul_v_base &&
      second < hangul_v_base + hangul_v_count) {
    // U+1112 and U+1161 have indexes 18 and 0, so the result is 0xAC00 + 18 * 21 * 28 = U+D558.
    return hangul_s_base +
           ((first - hangul_l_base) * hangul_v_count + second - hangul_v_base) * hangul_t_count;
  }
  // Only a syllable without a trailing consonant, at a multiple of 28, can take one. `second` must
  // lie above hangul_t_base, because that value itself stands for no consonant.
  if (first >= hangul_s_base && first < hangul_s_base + hangul_s_count &&
      (first - hangul_s_base) % hangul_t_count == 0 && second > hangul_t_base &&
      second < hangul_t_base + hangul_t_count) {
    return first + (second - hangul_t_base);
  }
  const auto found =
      std::lower_bound(idna::compositions.begin(), idna::compositions.end(), first,
                       [](const idna::Composition& entry, char32_t value) { return entry.first < value; });
  for (auto entry = found; entry != idna::compositions.end() && entry->first == first; ++entry) {
    if (entry->second == second) return entry->composite;
  }
  return 0;
}

// Canonical decomposition, canonical ordering and canonical composition, in place.
void normalize_nfc(std::u32string& text, std::u32string& scratch) {
  // Text wholly below U+0300 has no combining marks and is already in NFC, so it is left
  // untouched.
  if (std::all_of(text.begin(), text.end(), [](char32_t code_point) { return code_point < 0x300; })) return;
  scratch.clear();
  for (const char32_t code_point : text) append_decomposed(code_point, scratch);

  // Each run of non-starters is sorted by combining class, keeping the order of equal ones.
  auto by_class = [](char32_t left, char32_t right) { return (left >> 24U) < (right >> 24U); };
  for (std::size_t start = 0; start < scratch.size();) {
    if ((scratch[start] >> 24U) == 0) {
      ++start;
      continue;
    }
    std::size_t end = start + 1;
    while (end < scratch.size() && (scratch[end] >> 24U) != 0) ++end;
    if (end - start > 1) {
      // Short runs use insertion sort, which swaps only on a strictly lower class and so keeps
      // equal ones in order. Longer runs go to stable_sort, so that a long string of marks does
      // not cost quadratic time.
      if (end - start <= 16) {
        for (std::size_t index = start + 1; index < end; ++index) {
          for (std::size_t back = index; back > start && by_class(scratch[back], scratch[back - 1]); --back) {
            std::swap(scratch[back], scratch[back - 1]);
          }
        }
      } else {
        std::stable_sort(scratch.begin() + static_cast<std::ptrdiff_t>(start),
                         scratch.begin() + static_cast<std::ptrdiff_t>(end), by_class);
      }
    }
    start = end;
  }

  // From here `text` is rebuilt from `scratch`. `starter` is the position in `text` of the latest
  // starter and means something only while have_starter is true.
  text.clear();
  std::size_t starter = 0;
  bool have_starter = false;
  std::uint32_t last_class = 0;
  for (const char32_t packed : scratch) {
    const char32_t code_point = packed & code_point_mask;
    const std::uint32_t current_class = packed >> 24U;
    if (have_starter && (last_class < current_class || last_class == 0)) {
      // Not blocked: the last code point after the starter has a lower class, or is the starter.
      const char32_t composite = compose(text[starter], code_point);
      if (composite != 0) {
        // The mark merges into the starter and is not appended, so it blocks nothing and
        // last_class stays as it was. 'e', U+0323, U+0302 becomes U+1EB9 and then U+1EC7.
        text[starter] = composite;
        continue;
      }
    }
    if (current_class == 0) {
      starter = text.size();
      have_starter = true;
      last_class = 0;
    } else {
      last_class = current_class;
    }
    text.push_back(code_point);
  }
}

// --- Punycode (RFC 3492) ---------------------------------------------------------------------------

constexpr std::uint32_t base = 36;
constexpr std::uint32_t t_min = 1;
constexpr std::uint32_t t_max = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 128;
// Values are kept within 31 bits although the arithmetic has 32, and each limit is tested before
// the addition or product it protects.
constexpr std::uint32_t max_int = 0x7FFFFFFF;

// Recomputes the bias after each delta, so that the thresholds suit the size of the next one.
// `points` counts the new code point too, so it is at least 1 and the division is defined.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  // The limit is 35 * 26 / 2 = 455, and each division by 35 stands for one more digit, so k grows
  // by a full base.
  while (delta > ((base - t_min) * t_max) / 2) {
    delta /= base - t_min;
    k += base;
  }
  return k + (base - t_min + 1) * delta / (delta + skew);
}

// Threshold for the digit at position k, held between 1 and 26. With the initial bias of 72,
// positions 36 and 72 give 1 and position 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return t_min;
  if (k >= bias + t_max) return t_max;
  return k - bias;
}

// Copies the characters before the last hyphen, then reads numbers that each tell both the next
// code point and where to insert it. After a failure `output` may hold part of a result, so it
// counts only when this returns true.
bool decode_punycode(std::string_view input, std::u32string& output) {
  output.clear();
  const auto delimiter = input.rfind('-');
  std::size_t in = 0;
  // A hyphen at position 0 has nothing before it to copy and is not a delimiter; it is then read
  // as a digit and fails.
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t index = 0; index < delimiter; ++index) {
      const auto c = static_cast<unsigned char>(input[index]);
      if (c >= 0x80) return false;
      output.push_back(c);
    }
    in = delimiter + 1;
  }
  std::uint32_t n = initial_n;
  std::uint32_t i = 0;
  std::uint32_t bias = initial_bias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    // Reads one number, least significant digit first. A digit below its threshold ends it, and
    // input that runs out before that is malformed.
    for (std::uint32_t k = base;; k += base) {
      if (in >= input.size()) return false;
      const char c = input[in++];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0') + 26;
      } else if (c >= 'a' && c <= 'z') {
        digit = static_cast<std::uint32_t>(c - 'a');
      } else if (c >= 'A' && c <= 'Z') {
        digit = static_cast<std::uint32_t>(c - 'A');
      } else {
        return false;
      }
      if (digit > (max_int - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > max_int / (base - t)) return false;
      w *= base - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size()) + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > max_int - n) return false;
    // The quotient moves n forward and the remainder is the position. For "mnchen-3ya" i is 869
    // and the length 7: 869 / 7 = 124 gives 128 + 124 = U+00FC, and 869 % 7 = 1 puts it after the
    // 'm'.
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    output.insert(output.begin() + i, n);
    // Steps past the code point just inserted, so that a delta of 0 places the same one again
    // right behind it.
    ++i;
  }
  return true;
}

// Appends to `output`, so the caller can write "xn--" there first. On failure the text written so
// far stays in it. An ASCII-only label comes out with a trailing hyphen.
bool encode_punycode(std::u32string_view input, std::string& output) {
  constexpr std::string_view digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint32_t handled = 0;
  for (const char32_t code_point : input) {
    if (code_point < 0x80) {
      output.push_back(static_cast<char>(code_point));
      ++handled;
    }
  }
  const std::uint32_t basic = handled;
  if (basic > 0) output.push_back('-');
  std::uint32_t n = initial_n;
  std::uint32_t delta = 0;
  std::uint32_t bias = initial_bias;
  while (handled < input.size()) {
    // Becomes the smallest code point in the input at or above n; it starts one past U+10FFFF so
    // that any valid code point is lower.
    char32_t m = 0x10FFFF + 1;
    for (const char32_t code_point : input) {
      if (code_point >= n && code_point < m) m = code_point;
    }
    if ((m - n) > (max_int - delta) / (handled + 1)) return false;
    // Each code point value passed over costs one step per insertion position. For "münchen" this
    // adds (252 - 128) * 7 = 868, and passing the 'm' below makes it the 869 that
    // decode_punycode() reads back.
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t code_point : input) {
      if (code_point < n && ++delta == max_int) return false;
      if (code_point != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        // With bias 72, 869 first gives 1 + 868 % 35 = 29, which is '3', and leaves 24. That gives
        // 'y' and leaves 0, which is written after the loop as 'a'.
        output.push_back(digits[t + (q - t) % (base - t)]);
        q = (q - t) / (base - t);
      }
      output.push_back(digits[q]);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return true;
}

// --- Validity ------------------------------------------------------------------------------------

// RFC 5892, appendix A.1 and A.2.
bool joiners_in_context(std::u32string_view label) {
  // A joiner right after a virama passes. Otherwise U+200D fails, and U+200C needs a joining
  // letter on each side, with transparent code points (type T) skipped.
  for (std::size_t index = 0; index < label.size(); ++index) {
    const char32_t code_point = label[index];
    if (code_point != zero_width_non_joiner && code_point != zero_width_joiner) continue;
    if (index > 0 && combining_class(label[index - 1]) == virama) continue;
    if (code_point == zero_width_joiner) return false;
    auto joining = [](char32_t value) { return idna::joining_type_of(properties(value)); };
    std::size_t before = index;
    while (before > 0 && joining(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    const auto left = joining(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = index + 1;
    while (after < label.size() && joining(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const auto right = joining(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

// RFC 5893's Bidi rule for the labels that hold right-to-left code points (R, AL or AN); other
// labels are left alone even in a domain that has such labels, so that names like "1.ي" pass.
bool passes_bidi_rule(std::u32string_view label) {
  auto bidi = [](char32_t code_point) { return idna::bidi_class_of(properties(code_point)); };
  bool right_to_left = false;
  for (const char32_t code_point : label) {
    if (code_point < 0x80) continue;
    const auto direction = bidi(code_point);
    if (direction == BidiClass::R || direction == BidiClass::AL || direction == BidiClass::AN) {
      right_to_left = true;
      break;
    }
  }
  if (!right_to_left) return true;
  // A label with right-to-left code points has to begin with R or AL, so one that starts with a
  // digit of either kind or a Latin letter fails.
  const auto first = bidi(label.front());
  if (first != BidiClass::R && first != BidiClass::AL) return false;
  bool european_number = false;
  bool arabic_number = false;
  std::optional<BidiClass> last;
  for (const char32_t code_point : label) {
    const auto direction = bidi(code_point);
    switch (direction) {
      case BidiClass::R:
      case BidiClass::AL:
      case BidiClass::CS:
      case BidiClass::ES:
      case BidiClass::ET:
      case BidiClass::ON:
      case BidiClass::BN:
        break;
      case BidiClass::EN:
        european_number = true;
        break;
      case BidiClass::AN:
        arabic_number = true;
        break;
      case BidiClass::NSM:
        // This continues the loop, so `last` keeps the class before any trailing non-spacing marks
        // and the final test looks past them.
        continue;
      default:
        return false;
    }
    last = direction;
  }
  if (european_number && arabic_number) return false;
  return last == BidiClass::R || last == BidiClass::AL || last == BidiClass::EN || last == BidiClass::AN;
}

// Checks the Unicode form of a label, whether plain or decoded. An empty one passes, because its
// length is judged in uts46_to_ascii(); returning early also keeps front() from being called on an
// empty view.
bool label_is_valid(std::u32string_view label) {
  if (label.empty()) return true;
  if (label.front() >= 0x300 && idna::is_mark(properties(label.front()))) return false;
  if (label.find_first_of(std::u32string_view(U"\u200C\u200D")) != std::u32string_view::npos &&
      !joiners_in_context(label)) {
    return false;
  }
  return passes_bidi_rule(label);
}

}  // namespace

// Writes each label as soon as it passes, but any failure drops the whole output. Without
// `strict`, empty labels and an empty domain come through as they are.
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool strict) {
  std::u32string text;
  text.reserve(domain.size() + 16);
  if (!decode_utf8(domain, [&](char32_t code_point) { return map_code_point(code_point, strict, text); })) {
    return std::nullopt;
  }
  std::u32string scratch;
  normalize_nfc(text, scratch);

  std::string output;
  output.reserve(text.size() + 16);
  std::u32string decoded;
  const std::u32string_view all(text);
  std::size_t start = 0;
  while (true) {
    const auto dot = all.find(U'.', start);
    const auto label =
        all.substr(start, dot == std::u32string_view::npos ? std::u32string_view::npos : dot - start);
    const bool last_label = dot == std::u32string_view::npos;
    const bool ascii = std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
    const std::size_t label_output_start = output.size();
    if (label.size() >= 4 && label.substr(0, 4) == U"xn--") {
      // An ACE label stays as written once its Unicode form passes every check. "xn--" alone and
      // labels ending in "-" only restate ASCII labels (or nothing), which IDNA2008 forbids.
      if (!ascii || label.size() == 4 || (label.size() > 5 && label.back() == U'-') ||
          label.size() - 4 > max_punycode_to_decode) {
        return std::nullopt;
      }
      std::string punycode;
      for (std::size_t index = 4; index < label.size(); ++index)
        punycode.push_back(static_cast<char>(label[index]));
      if (!decode_punycode(punycode, decoded)) return std::nullopt;
      if (!all_valid(decoded, strict) || decoded.find(U'.') != std::u32string::npos) return std::nullopt;
      // The earlier normalisation saw only the ACE text, so the decoded form needs its own test.
      // It is compared and not corrected, because the label is output as written.
      std::u32string normalizing = decoded;
      normalize_nfc(normalizing, scratch);
      if (normalizing != decoded) return std::nullopt;
      if (!label_is_valid(decoded)) return std::nullopt;
      output += "xn--";
      output += punycode;
    } else {
      if (!label_is_valid(label)) return std::nullopt;
      if (ascii) {
        for (const char32_t c : label) output.push_back(static_cast<char>(c));
      } else {
        output += "xn--";
        if (label.size() > max_code_points_to_encode || !encode_punycode(label, output)) return std::nullopt;
      }
    }
    if (strict) {
      const std::size_t length = output.size() - label_output_start;
      // An empty label passes only after a final dot, as in "a.b."; an empty domain has start 0
      // and fails, and "a..b" fails at its middle label.
      const bool root = last_label && start > 0;
      // The length is measured on the output, so it includes "xn--" and the Punycode.
      if (length > 63 || (length == 0 && !root)) return std::nullopt;
    }
    if (last_label) break;
    output.push_back('.');
    start = dot + 1;
  }
  // The 254th character is allowed only when it is the dot of the root.
  if (strict && output.size() > 253 && !(output.size() == 254 && output.back() == '.')) return std::nullopt;
  return output;
}

std::u32string to_nfc(std::u32string text) {
  std::u32string scratch;
  normalize_nfc(text, scratch);
  return text;
}

// Applies neither the length limits nor the validity checks of uts46_to_ascii().
std::optional<std::string> punycode_encode(std::u32string_view label) {
  std::string output;
  if (!encode_punycode(label, output)) return std::nullopt;
  return output;
}

// Accepts uppercase digits as well as lowercase, and likewise skips the length limit and the
// checks on the decoded label.
std::optional<std::u32string> punycode_decode(std::string_view text) {
  std::u32string output;
  if (!decode_punycode(text, output)) return std::nullopt;
  return output;
}

}  // namespace taluvex::url::detail
