// The URL library's NFC against Unicode's own conformance file for the same version, which the
// unicode-data package ships compressed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "url/idna.hpp"
#include "url/idna_tables.hpp"

namespace {

using taluvex::url::detail::to_nfc;

// Reads space-separated hexadecimal, so "0044 0307" becomes two code points. std::stoul throws on
// an item that does not start with a number.
std::u32string code_points(const std::string& field) {
  std::u32string text;
  std::istringstream stream(field);
  std::string item;
  while (stream >> item) text.push_back(static_cast<char32_t>(std::stoul(item, nullptr, 16)));
  return text;
}

std::string shown(const std::u32string& text) {
  std::string out;
  char buffer[16];
  for (const char32_t code_point : text) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(code_point));
    out += buffer;
  }
  return out;
}

std::vector<std::string> lines_of_normalization_test() {
  const std::string command = "bzcat '" + std::string(TALUVEX_UCD_DIR) + "/NormalizationTest.txt.bz2'";
  // The unique_ptr closes the pipe on each way out and skips pclose when popen returned null. A
  // failing bzcat simply yields no lines, which the test's first assertion catches.
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  std::string line;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c = 0;
  while ((c = std::fgetc(pipe.get())) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  return lines;
}

TEST(Normalization, MatchesTheConformanceFileOfItsUnicodeVersion) {
  const auto lines = lines_of_normalization_test();
  ASSERT_FALSE(lines.empty()) << "NormalizationTest.txt.bz2 unreadable";
  // The tables and the file must be of one Unicode version, or correct results would show up as
  // mismatches.
  ASSERT_NE(lines.front().find(std::string(taluvex::url::detail::idna::unicode_version)), std::string::npos)
      << lines.front();
  std::set<char32_t> listed;  // part 1: code points with a decomposition or a combining class
  bool in_part1 = false;
  int failures = 0;
  for (const auto& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      in_part1 = line.starts_with("@Part1");
      continue;
    }
    std::vector<std::u32string> columns;
    std::istringstream stream(line.substr(0, line.find('#')));
    std::string field;
    while (columns.size() < 5 && std::getline(stream, field, ';')) columns.push_back(code_points(field));
    ASSERT_EQ(columns.size(), 5U) << line;
    // Remembers the single source code point of a part 1 line, so that the sweep at the end can
    // leave it out.
    if (in_part1) listed.insert(columns[0].front());
    // c2 == NFC(c1) == NFC(c2) == NFC(c3); c4 == NFC(c4) == NFC(c5).
    const std::pair<int, int> checks[] = {{1, 0}, {1, 1}, {1, 2}, {3, 3}, {3, 4}};
    // The pairs are zero-based column indexes, expected first: {1, 2} checks that NFC of the third
    // column equals the second.
    for (const auto& [expected, input] : checks) {
      const auto result = to_nfc(columns[static_cast<std::size_t>(input)]);
      // The comparison comes first, so `failures` grows on mismatches only; 20 are shown and all
      // are counted.
      if (result != columns[static_cast<std::size_t>(expected)] && ++failures <= 20) {
        ADD_FAILURE() << "NFC(" << shown(columns[static_cast<std::size_t>(input)]) << ") = " << shown(result)
                      << ", expected " << shown(columns[static_cast<std::size_t>(expected)]);
      }
    }
  }
  // If the part 1 heading were not recognised, the sweep would wrongly expect decomposable code
  // points to stay unchanged.
  ASSERT_GT(listed.size(), 1000U);
  // Every other code point is its own NFC.
  for (char32_t code_point = 0; code_point < 0x110000; ++code_point) {
    // Surrogates are not scalar values, and the listed code points were checked by their own
    // lines.
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || listed.contains(code_point)) continue;
    const std::u32string alone(1, code_point);
    if (to_nfc(alone) != alone && ++failures <= 20) ADD_FAILURE() << "NFC changes " << shown(alone);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
