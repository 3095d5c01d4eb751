// generate_idna_tables UCD_DIR MAPPING_JSON OUTPUT_CPP: writes the URL library's IDNA tables
// (desktop/src/url/idna_tables.hpp) from one version of the Unicode Character Database and the
// IDNA mapping table of the same version, given as JSON ranges [code point or [first, last],
// status, mapping?] with statuses 1 mapped, 2 valid, 3 disallowed, 4 disallowed_STD3_valid,
// 5 disallowed_STD3_mapped, 6 deviation, 7 ignored.
//
// Every table is a sorted array searched by binary search: a few hundred kilobytes in all.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "url/idna_tables.hpp"

namespace {

using taluvex::url::detail::idna::BidiClass;
using taluvex::url::detail::idna::JoiningType;
using taluvex::url::detail::idna::Status;

constexpr std::uint32_t code_point_count = 0x110000;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream stream(text);
  while (std::getline(stream, field, separator)) fields.push_back(trim(field));
  if (!text.empty() && text.back() == separator) fields.emplace_back();
  return fields;
}

std::uint32_t hex(const std::string& text) {
  std::size_t used = 0;
  const auto value = std::stoul(text, &used, 16);
  if (used != text.size() || value >= code_point_count) throw std::runtime_error("bad code point: " + text);
  return static_cast<std::uint32_t>(value);
}

std::pair<std::uint32_t, std::uint32_t> range(const std::string& text) {
  const auto dots = text.find("..");
  if (dots == std::string::npos) return {hex(text), hex(text)};
  return {hex(text.substr(0, dots)), hex(text.substr(dots + 2))};
}

std::ifstream open(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  return file;
}

// The version in the first line of a UCD file ("# Name-15.0.0.txt"); all must agree.
std::string file_version(const std::string& path) {
  auto file = open(path);
  std::string line;
  std::getline(file, line);
  const auto dash = line.rfind('-');
  const auto dot = line.rfind(".txt");
  if (dash == std::string::npos || dot == std::string::npos || dot < dash) {
    throw std::runtime_error("no version in the first line of " + path);
  }
  return line.substr(dash + 1, dot - dash - 1);
}

// Reads "range ; value" lines; "# @missing:" lines give defaults and come first in the file.
template <typename Apply>
void read_property_file(const std::string& path, Apply apply) {
  auto file = open(path);
  std::string line;
  while (std::getline(file, line)) {
    constexpr std::string_view missing = "# @missing:";
    if (line.rfind(missing, 0) == 0) {
      line = line.substr(missing.size());
    } else {
      line = line.substr(0, line.find('#'));
    }
    const auto fields = split(line, ';');
    if (fields.size() < 2 || fields[0].empty()) continue;
    const auto [first, last] = range(fields[0]);
    for (auto code_point = first; code_point <= last; ++code_point) apply(code_point, fields[1]);
  }
}

const std::map<std::string, BidiClass>& bidi_names() {
  static const std::map<std::string, BidiClass> names = {
      {"L", BidiClass::L},
      {"Left_To_Right", BidiClass::L},
      {"R", BidiClass::R},
      {"Right_To_Left", BidiClass::R},
      {"AL", BidiClass::AL},
      {"Arabic_Letter", BidiClass::AL},
      {"EN", BidiClass::EN},
      {"ES", BidiClass::ES},
      {"ET", BidiClass::ET},
      {"European_Terminator", BidiClass::ET},
      {"AN", BidiClass::AN},
      {"CS", BidiClass::CS},
      {"NSM", BidiClass::NSM},
      {"BN", BidiClass::BN},
      {"Boundary_Neutral", BidiClass::BN},
      {"B", BidiClass::B},
      {"S", BidiClass::S},
      {"WS", BidiClass::WS},
      {"ON", BidiClass::ON},
      {"LRE", BidiClass::LRE},
      {"LRO", BidiClass::LRO},
      {"RLE", BidiClass::RLE},
      {"RLO", BidiClass::RLO},
      {"PDF", BidiClass::PDF},
      {"LRI", BidiClass::LRI},
      {"RLI", BidiClass::RLI},
      {"FSI", BidiClass::FSI},
      {"PDI", BidiClass::PDI},
  };
  return names;
}

const std::map<std::string, JoiningType>& joining_names() {
  static const std::map<std::string, JoiningType> names = {
      {"U", JoiningType::U}, {"Non_Joining", JoiningType::U}, {"C", JoiningType::C}, {"D", JoiningType::D},
      {"L", JoiningType::L}, {"R", JoiningType::R},           {"T", JoiningType::T},
  };
  return names;
}

struct Mapping {
  Status status = Status::valid;
  std::u32string to;
  bool operator==(const Mapping&) const = default;
};

std::u32string utf32(const std::string& utf8) {
  std::u32string result;
  for (std::size_t index = 0; index < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[index]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code_point = length == 1   ? lead
                          : length == 2 ? lead & 0x1FU
                          : length == 3 ? lead & 0x0FU
                                        : lead & 0x07U;
    for (std::size_t next = 1; next < length; ++next) {
      code_point = (code_point << 6U) | (static_cast<unsigned char>(utf8.at(index + next)) & 0x3FU);
    }
    result.push_back(code_point);
    index += length;
  }
  return result;
}

std::vector<Mapping> read_mapping(const std::string& path) {
  auto file = open(path);
  const auto document = nlohmann::json::parse(file);
  // The JSON's status numbers, in the library's order.
  constexpr std::array<Status, 8> status_of = {Status::disallowed,
                                               Status::mapped,
                                               Status::valid,
                                               Status::disallowed,
                                               Status::disallowed_std3_valid,
                                               Status::disallowed_std3_mapped,
                                               Status::deviation,
                                               Status::ignored};
  std::vector<Mapping> mapping(code_point_count);
  std::uint32_t expected = 0;
  for (const auto& entry : document) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (entry.at(0).is_array()) {
      first = entry.at(0).at(0).get<std::uint32_t>();
      last = entry.at(0).at(1).get<std::uint32_t>();
    } else {
      first = last = entry.at(0).get<std::uint32_t>();
    }
    if (first != expected || last < first || last >= code_point_count) {
      throw std::runtime_error("mapping ranges are not contiguous at " + std::to_string(first));
    }
    expected = last + 1;
    const auto status = entry.at(1).get<std::size_t>();
    if (status == 0 || status >= status_of.size()) throw std::runtime_error("unknown mapping status");
    Mapping value{status_of[status], {}};
    // A deviation's mapping is the transitional one, which the URL Standard never uses.
    if ((value.status == Status::mapped || value.status == Status::disallowed_std3_mapped) &&
        entry.size() > 2) {
      value.to = utf32(entry.at(2).get<std::string>());
    }
    for (auto code_point = first; code_point <= last; ++code_point) mapping[code_point] = value;
  }
  if (expected != code_point_count) throw std::runtime_error("mapping does not reach U+10FFFF");
  return mapping;
}

void write_array_start(std::ostream& out, const char* type, const char* name, std::size_t count) {
  out << "constexpr " << type << " " << name << "_data[" << count << "] = {\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: generate_idna_tables UCD_DIR MAPPING_JSON OUTPUT_CPP\n";
    return 2;
  }
  try {
    const std::string ucd = argv[1];
    const std::string unicode_data_path = ucd + "/UnicodeData.txt";
    const std::string bidi_path = ucd + "/extracted/DerivedBidiClass.txt";
    const std::string joining_path = ucd + "/extracted/DerivedJoiningType.txt";
    const std::string normalization_path = ucd + "/DerivedNormalizationProps.txt";
    const std::string version = file_version(bidi_path);
    for (const auto& path : {joining_path, normalization_path}) {
      if (file_version(path) != version) {
        std::string message = path;
        message += " is not Unicode ";
        message += version;
        throw std::runtime_error(message);
      }
    }

    // Properties of every code point: ccc (bits 0-7), Bidi class (8-12), joining type (13-15),
    // General_Category Mark (16).
    std::vector<std::uint32_t> properties(code_point_count, 0);
    std::map<std::uint32_t, std::u32string> decompositions;  // canonical, one level
    {
      auto file = open(unicode_data_path);
      std::string line;
      while (std::getline(file, line)) {
        const auto fields = split(line, ';');
        if (fields.size() < 6) continue;
        const auto code_point = hex(fields[0]);
        const auto combining_class = std::stoul(fields[3]);
        if (combining_class > 0xFF) throw std::runtime_error("bad combining class");
        properties[code_point] |= static_cast<std::uint32_t>(combining_class);
        if (fields[2].starts_with("M")) properties[code_point] |= 1U << 16U;
        if (!fields[5].empty() && fields[5][0] != '<') {
          std::u32string decomposition;
          for (const auto& part : split(fields[5], ' ')) decomposition.push_back(hex(part));
          decompositions[code_point] = decomposition;
        }
      }
    }
    std::vector<std::uint32_t> bidi(code_point_count, 0);
    read_property_file(bidi_path, [&](std::uint32_t code_point, const std::string& value) {
      const auto found = bidi_names().find(value);
      if (found == bidi_names().end()) throw std::runtime_error("unknown Bidi class " + value);
      bidi[code_point] = static_cast<std::uint32_t>(found->second);
    });
    std::vector<std::uint32_t> joining(code_point_count, 0);
    read_property_file(joining_path, [&](std::uint32_t code_point, const std::string& value) {
      const auto found = joining_names().find(value);
      if (found == joining_names().end()) throw std::runtime_error("unknown joining type " + value);
      joining[code_point] = static_cast<std::uint32_t>(found->second);
    });
    std::set<std::uint32_t> composition_excluded;
    read_property_file(normalization_path, [&](std::uint32_t code_point, const std::string& value) {
      if (value == "Full_Composition_Exclusion") composition_excluded.insert(code_point);
    });
    for (std::uint32_t code_point = 0; code_point < code_point_count; ++code_point) {
      properties[code_point] |= bidi[code_point] << 8U | joining[code_point] << 13U;
    }
    const auto mapping = read_mapping(argv[2]);

    // Full canonical decompositions; the primary composites are the pairs not excluded.
    auto decompose = [&](auto& self, std::uint32_t code_point, std::u32string& out) -> void {
      const auto found = decompositions.find(code_point);
      if (found == decompositions.end()) {
        out.push_back(code_point);
        return;
      }
      for (const auto part : found->second) self(self, part, out);
    };

    std::ofstream out(argv[3]);
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
    out << "// Generated by desktop/tools/generate_idna_tables from Unicode " << version
        << " data. Do not edit.\n"
        << "#include \"url/idna_tables.hpp\"\n\nnamespace taluvex::url::detail::idna {\nnamespace {\n\n";

    std::vector<std::pair<std::uint32_t, std::uint32_t>> mapping_ranges;
    std::u32string mapping_pool;
    std::map<std::u32string, std::size_t> pooled;
    for (std::uint32_t code_point = 0; code_point < code_point_count; ++code_point) {
      if (code_point != 0 && mapping[code_point] == mapping[code_point - 1]) continue;
      const auto& value = mapping[code_point];
      std::size_t offset = 0;
      if (!value.to.empty()) {
        const auto found = pooled.find(value.to);
        if (found != pooled.end()) {
          offset = found->second;
        } else {
          offset = mapping_pool.size();
          pooled.emplace(value.to, offset);
          mapping_pool += value.to;
        }
      }
      if (value.to.size() > 31 || offset >= (1U << 24U)) throw std::runtime_error("mapping too long");
      mapping_ranges.emplace_back(code_point, static_cast<std::uint32_t>(value.status) |
                                                  static_cast<std::uint32_t>(value.to.size()) << 3U |
                                                  static_cast<std::uint32_t>(offset) << 8U);
    }
    write_array_start(out, "Range", "mapping_ranges", mapping_ranges.size());
    for (const auto& [first, data] : mapping_ranges) out << "{" << first << "," << data << "},\n";
    out << "};\n";
    write_array_start(out, "char32_t", "mapping_pool", mapping_pool.size() + 1);
    for (const auto code_point : mapping_pool) out << static_cast<std::uint32_t>(code_point) << ",\n";
    out << "0};\n";

    std::vector<std::pair<std::uint32_t, std::uint32_t>> property_ranges;
    for (std::uint32_t code_point = 0; code_point < code_point_count; ++code_point) {
      if (code_point == 0 || properties[code_point] != properties[code_point - 1]) {
        property_ranges.emplace_back(code_point, properties[code_point]);
      }
    }
    write_array_start(out, "Range", "property_ranges", property_ranges.size());
    for (const auto& [first, data] : property_ranges) out << "{" << first << "," << data << "},\n";
    out << "};\n";

    std::u32string decomposition_pool;
    write_array_start(out, "Range", "decompositions", decompositions.size());
    for (const auto& [code_point, unused] : decompositions) {
      std::u32string full;
      decompose(decompose, code_point, full);
      out << "{" << code_point << "," << (decomposition_pool.size() << 5U | full.size()) << "},\n";
      decomposition_pool += full;
    }
    out << "};\n";
    write_array_start(out, "char32_t", "decomposition_pool", decomposition_pool.size());
    for (const auto code_point : decomposition_pool) out << static_cast<std::uint32_t>(code_point) << ",\n";
    out << "};\n";

    std::vector<std::array<std::uint32_t, 3>> compositions;
    for (const auto& [code_point, parts] : decompositions) {
      if (parts.size() == 2 && !composition_excluded.contains(code_point)) {
        compositions.push_back({parts[0], parts[1], code_point});
      }
    }
    std::sort(compositions.begin(), compositions.end());
    write_array_start(out, "Composition", "compositions", compositions.size());
    for (const auto& [first, second, composite] : compositions) {
      out << "{" << first << "," << second << "," << composite << "},\n";
    }
    out << "};\n\n}  // namespace\n\n";

    out << "const std::string_view unicode_version = \"" << version << "\";\n"
        << "const std::span<const Range> mapping_ranges{mapping_ranges_data};\n"
        << "const char32_t* const mapping_pool = mapping_pool_data;\n"
        << "const std::span<const Range> property_ranges{property_ranges_data};\n"
        << "const std::span<const Range> decompositions{decompositions_data};\n"
        << "const char32_t* const decomposition_pool = decomposition_pool_data;\n"
        << "const std::span<const Composition> compositions{compositions_data};\n\n"
        << "}  // namespace taluvex::url::detail::idna\n";
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& error) {
    std::cerr << "generate_idna_tables: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
