// Build step: packs the local pages folder into a C++ source holding the Brotli-compressed
// asset table and the script hash sources.
//
//   pack_assets <pages folder> <output .cpp>
//
// Fails (exit status 1, message on stderr) when the folder does not hold exactly the
// expected files, or when an HTML page holds inline script or inline style, which the
// pages' content security policy would block at run time.

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 13> expected_files = {"index.html",
                                                             "depart.js",
                                                             "depart.css",
                                                             "symbole.svg",
                                                             "accueil.html",
                                                             "accueil/accueil.js",
                                                             "accueil/accueil.css",
                                                             "accueil/logo.svg",
                                                             "accueil/ciel.webp",
                                                             "accueil/montagne.webp",
                                                             "accueil/inter-tight.woff2",
                                                             "accueil/figtree.woff2",
                                                             "accueil/dm-mono.woff2"};

// The scripts whose digests go into every page's script-src, in this order.
constexpr std::array<std::string_view, 2> hashed_scripts = {"depart.js", "accueil/accueil.js"};

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) throw BuildError("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

std::string lf_line_ends(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string sha256_source(std::string_view script_text) {
  const std::string text = lf_line_ends(script_text);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      base64{};
  sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64.data()) + "'";
}

std::vector<unsigned char> brotli(std::string_view content) {
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  if (size == 0) size = content.size() + 1024;
  std::vector<unsigned char> output(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const uint8_t*>(content.data()), &size, output.data())) {
    throw BuildError("Brotli compression failed");
  }
  output.resize(size);
  return output;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A tag scanner sufficient for hand-written pages: reports script elements without "src",
// inline handlers and inline styles.
std::vector<std::string> scan_page(std::string_view html) {
  std::vector<std::string> problems;
  std::size_t position = 0;
  while ((position = html.find('<', position)) != std::string_view::npos) {
    if (html.substr(position, 4) == "<!--") {
      const std::size_t end = html.find("-->", position + 4);
      position = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::size_t cursor = position + 1;
    if (cursor >= html.size() || !taluvex::ascii::is_alpha(html[cursor])) {
      position = cursor;
      continue;
    }
    const std::size_t name_start = cursor;
    while (cursor < html.size() && !is_space(html[cursor]) && html[cursor] != '>' && html[cursor] != '/')
      ++cursor;
    const std::string tag = taluvex::ascii::to_lower(html.substr(name_start, cursor - name_start));

    bool has_src = false;
    while (cursor < html.size() && html[cursor] != '>') {
      if (is_space(html[cursor]) || html[cursor] == '/') {
        ++cursor;
        continue;
      }
      const std::size_t attribute_start = cursor;
      while (cursor < html.size() && !is_space(html[cursor]) && html[cursor] != '=' && html[cursor] != '>' &&
             html[cursor] != '/') {
        ++cursor;
      }
      const std::string attribute =
          taluvex::ascii::to_lower(html.substr(attribute_start, cursor - attribute_start));
      while (cursor < html.size() && is_space(html[cursor])) ++cursor;
      if (cursor < html.size() && html[cursor] == '=') {
        ++cursor;
        while (cursor < html.size() && is_space(html[cursor])) ++cursor;
        if (cursor < html.size() && (html[cursor] == '"' || html[cursor] == '\'')) {
          const std::size_t close = html.find(html[cursor], cursor + 1);
          cursor = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (cursor < html.size() && !is_space(html[cursor]) && html[cursor] != '>') ++cursor;
        }
      }
      if (attribute == "src") has_src = true;
      if (attribute.size() > 2 && attribute.starts_with("on")) {
        problems.push_back(std::string("inline event handler \"")
                               .append(attribute)
                               .append("\" on <")
                               .append(tag)
                               .append(">"));
      }
      if (attribute == "style") problems.push_back("style attribute on <" + tag + ">");
    }
    const std::size_t content_start = cursor < html.size() ? cursor + 1 : html.size();
    position = content_start;
    if (tag == "script" || tag == "style") {
      const std::string lowered = taluvex::ascii::to_lower(html.substr(content_start));
      const std::size_t end = lowered.find("</" + tag);
      const std::size_t content_end = end == std::string::npos ? html.size() : content_start + end;
      if (tag == "style") problems.push_back("<style> element");
      if (tag == "script" && !has_src) problems.push_back("inline <script> element");
      position = content_end;
    }
  }
  return problems;
}

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    files.insert(entry.path().lexically_relative(folder).generic_string());
  }
  return files;
}

void check_file_set(const fs::path& folder) {
  const std::set<std::string> expected(expected_files.begin(), expected_files.end());
  const std::set<std::string> present = files_in(folder);
  std::string missing;
  std::string unexpected;
  for (const std::string& file : expected) {
    if (!present.contains(file)) missing += " " + file;
  }
  for (const std::string& file : present) {
    if (!expected.contains(file)) unexpected += " " + file;
  }
  if (missing.empty() && unexpected.empty()) return;
  std::string message = "the pages folder " + folder.string() + " must hold exactly the " +
                        std::to_string(expected.size()) + " page files.";
  if (!missing.empty()) message += "\n  missing:" + missing;
  if (!unexpected.empty()) message += "\n  not expected:" + unexpected;
  throw BuildError(message);
}

std::string cpp_string(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + "\"";
}

std::string generate(const fs::path& folder) {
  check_file_set(folder);

  std::ostringstream out;
  out << "// Generated by pack_assets from the pages folder. Do not edit.\n"
      << "#include \"ressources_embarquees.hpp\"\n\n"
      << "#include <array>\n\n"
      << "namespace taluvex::ressources {\nnamespace {\n\n";

  std::vector<std::string> keys;
  std::vector<std::size_t> sizes;
  std::string problems;
  for (std::size_t index = 0; index < expected_files.size(); ++index) {
    const std::string_view file = expected_files[index];
    const std::string content = read_file(folder / fs::path(std::string(file)));
    const std::vector<unsigned char> compressed = brotli(content);
    keys.push_back("/" + std::string(file));
    sizes.push_back(content.size());
    std::printf("%-28s %8zu bytes, %8zu compressed\n", keys.back().c_str(), content.size(),
                compressed.size());

    out << "constexpr unsigned char contenu_" << index << "[] = {";
    for (std::size_t i = 0; i < compressed.size(); ++i) {
      out << (i % 20 == 0 ? "\n" : "") << static_cast<unsigned>(compressed[i]) << ',';
    }
    out << "\n};\n\n";

    if (file.ends_with(".html")) {
      for (const std::string& problem : scan_page(content)) {
        problems += "\n  " + std::string(file) + ": " + problem;
      }
    }
  }
  if (!problems.empty()) {
    throw BuildError("the pages may hold no inline script or style (their policy blocks it):" + problems);
  }

  out << "constexpr std::array<Entree, " << keys.size() << "> table = {{\n";
  for (std::size_t index = 0; index < keys.size(); ++index) {
    out << "    {" << cpp_string(keys[index]) << ", contenu_" << index << ", " << sizes[index] << "},\n";
  }
  out << "}};\n\n";

  out << "constexpr std::array<std::string_view, " << hashed_scripts.size() << "> hachages = {\n";
  for (const std::string_view script : hashed_scripts) {
    const std::string source = sha256_source(read_file(folder / fs::path(std::string(script))));
    std::printf("script-src %s for %.*s\n", source.c_str(), static_cast<int>(script.size()), script.data());
    out << "    " << cpp_string(source) << ",\n";
  }
  out << "};\n\n";

  out << "}  // namespace\n\n"
      << "std::span<const Entree> table_des_ressources() { return table; }\n"
      << "std::span<const std::string_view> sources_de_hachage_des_scripts() { return hachages; }\n\n"
      << "}  // namespace taluvex::ressources\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: pack_assets <pages folder> <output .cpp>\n", stderr);
    return 2;
  }
  try {
    if (sodium_init() < 0) throw BuildError("libsodium could not start");
    const std::string generated = generate(argv[1]);
    const fs::path output = argv[2];
    const fs::path temporary = output.string() + ".tmp";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << generated;
      if (!file.flush()) throw BuildError("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pack_assets: %s\n", error.what());
    return 1;
  }
  return 0;
}
