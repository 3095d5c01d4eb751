// Unicode data for UTS #46, generated at build time by desktop/tools/generate_idna_tables from
// one version of the Unicode Character Database. Every table is sorted by code point.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace taluvex::url::detail::idna {

// A run of code points from `first` up to the next entry's, sharing `data`.
struct Range {
  char32_t first;
  std::uint32_t data;
};

struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

// IDNA mapping status, bits 0-2 of a mapping range's data; bits 3-7 hold the length and bits
// 8-31 the offset of the mapping in `mapping_pool`.
enum class Status : std::uint8_t {
  valid,
  mapped,
  deviation,
  ignored,
  disallowed,
  disallowed_std3_valid,
  disallowed_std3_mapped,
};

enum class BidiClass : std::uint8_t {
  L,
  R,
  AL,
  EN,
  ES,
  ET,
  AN,
  CS,
  NSM,
  BN,
  B,
  S,
  WS,
  ON,
  LRE,
  LRO,
  RLE,
  RLO,
  PDF,
  LRI,
  RLI,
  FSI,
  PDI
};

enum class JoiningType : std::uint8_t { U, C, D, L, R, T };

// Property ranges' data: canonical combining class in bits 0-7, Bidi class in bits 8-12,
// joining type in bits 13-15, General_Category Mark in bit 16.
constexpr std::uint32_t combining_class_of(std::uint32_t data) {
  return data & 0xFFU;
}
constexpr BidiClass bidi_class_of(std::uint32_t data) {
  return static_cast<BidiClass>((data >> 8U) & 0x1FU);
}
constexpr JoiningType joining_type_of(std::uint32_t data) {
  return static_cast<JoiningType>((data >> 13U) & 0x7U);
}
constexpr bool is_mark(std::uint32_t data) {
  return ((data >> 16U) & 1U) != 0;
}

extern const std::string_view unicode_version;
extern const std::span<const Range> mapping_ranges;
extern const char32_t* const mapping_pool;
extern const std::span<const Range> property_ranges;
// Full canonical decompositions (Hangul syllables excluded): length in bits 0-4 of the data,
// offset in `decomposition_pool` above.
extern const std::span<const Range> decompositions;
extern const char32_t* const decomposition_pool;
// Primary composites by their two-code-point decomposition.
extern const std::span<const Composition> compositions;

}  // namespace taluvex::url::detail::idna
